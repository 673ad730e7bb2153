#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

#include "engine/channels/value.h"

namespace glidex {

// One capture as the library sees it, in exactly one of three shapes: an error,
// unchanged (no bytes), or a frame (JPEG bytes with a positive size).
class ScreenFrameResult {
 public:
  static ScreenFrameResult error(QString text);
  static ScreenFrameResult unchangedFrame(int w, int h);
  static ScreenFrameResult frame(QByteArray jpeg, int w, int h);
  // The value for a capture that cannot be read at all: error "capture_failed".
  static const ScreenFrameResult& captureFailed();

  // Parses one capture reply of the host; throws std::runtime_error for a size
  // of the wrong type (callers turn any failure into captureFailed()).
  static ScreenFrameResult fromChannel(const engine::Value& reply);

  bool unchanged() const { return unchanged_; }
  const std::optional<QString>& errorText() const { return error_; }
  const QByteArray& jpeg() const { return jpeg_; }
  int w() const { return w_; }
  int h() const { return h_; }
  bool hasFrame() const { return !jpeg_.isEmpty(); }

 private:
  ScreenFrameResult() = default;

  bool unchanged_ = false;
  std::optional<QString> error_;
  QByteArray jpeg_;
  int w_ = 0;
  int h_ = 0;
};

}  // namespace glidex
