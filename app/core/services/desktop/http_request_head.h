#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <optional>

namespace glidex {

// The head of one HTTP/1.1 request (request line and header fields), read by the
// control port's front step before a WebSocket upgrade is handed on.
class HttpRequestHead {
 public:
  enum class Parse { Incomplete, Complete, Malformed };

  // Heads longer than this are refused instead of buffered.
  static constexpr qsizetype kMaxHeadBytes = 16 * 1024;

  // Parses the bytes received so far; Incomplete until the empty line has arrived.
  static Parse parse(QByteArrayView received, HttpRequestHead& head);

  const QByteArray& method() const { return method_; }
  // The value of a header field, matched without regard to case; fields that
  // repeat are joined with ", ".
  std::optional<QByteArray> header(QByteArrayView name) const;

  // An RFC 6455 opening handshake: GET with "Upgrade: websocket" and "Connection: upgrade".
  bool isWebSocketUpgrade() const;
  // Browsers send an Origin header on every WebSocket upgrade (web pages, local
  // files as "null", extensions); phones send none.
  bool hasOrigin() const;

 private:
  QByteArray method_;
  QList<QPair<QByteArray, QByteArray>> fields_;  // names lower-cased
};

}  // namespace glidex
