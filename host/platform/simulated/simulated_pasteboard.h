#pragma once

#include <mutex>
#include <nlohmann/json.hpp>

#include "host/platform/pasteboard.h"

namespace host::platform {

class EffectTrace;

// The general pasteboard: an optional plain-text string and whether something
// else (an image) is on it. Its contents never reach the trace.
class SimulatedPasteboard final : public Pasteboard {
 public:
  explicit SimulatedPasteboard(EffectTrace& trace);

  std::optional<QString> plainText() const override;
  void clearContents() override;
  bool setPlainText(const QString& text) override;

  // Puts a picture alone on the pasteboard, as copying an image does.
  void setImageOnly();
  bool holdsImage() const;
  int changeCount() const;

  // {"pasteboard": {"text": "...", "image": true}}
  void configure(const nlohmann::json& config);

 private:
  EffectTrace& trace_;
  mutable std::mutex mutex_;
  std::optional<QString> text_;
  bool image_ = false;
  int changeCount_ = 0;
};

}  // namespace host::platform
