/*
 * Keeps optional text, an image flag and a change counter under one mutex. Clearing and writing
 * text bump the counter and trace only the kind of change, never the text itself. setImageOnly and
 * configure change the contents without tracing.
 */
#include "host/platform/simulated/simulated_pasteboard.h"

#include <stdexcept>

#include "host/platform/simulated/effect_trace.h"

namespace host::platform {

SimulatedPasteboard::SimulatedPasteboard(EffectTrace& trace) : trace_(trace) {}

std::optional<QString> SimulatedPasteboard::plainText() const {
  const std::lock_guard lock(mutex_);
  return text_;
}

void SimulatedPasteboard::clearContents() {
  {
    const std::lock_guard lock(mutex_);
    text_.reset();
    // Clearing removes both the text and the image.
    image_ = false;
    ++changeCount_;
  }
  trace_.record("pasteboardCleared");
}

bool SimulatedPasteboard::setPlainText(const QString& text) {
  {
    const std::lock_guard lock(mutex_);
    // Writing text leaves image_ as it was, so holdsImage can stay true alongside text.
    text_ = text;
    ++changeCount_;
  }
  trace_.record("pasteboardWritten", {{"type", "public.utf8-plain-text"}});
  // Always reports success.
  return true;
}

// Bumps the counter like the other writes but records no trace entry.
void SimulatedPasteboard::setImageOnly() {
  const std::lock_guard lock(mutex_);
  text_.reset();
  image_ = true;
  ++changeCount_;
}

bool SimulatedPasteboard::holdsImage() const {
  const std::lock_guard lock(mutex_);
  return image_;
}

int SimulatedPasteboard::changeCount() const {
  const std::lock_guard lock(mutex_);
  return changeCount_;
}

void SimulatedPasteboard::configure(const nlohmann::json& config) {
  const auto section = config.find("pasteboard");
  if (section == config.end()) return;
  if (!section->is_object()) throw std::runtime_error("\"pasteboard\" must be an object");
  std::optional<QString> text;
  if (const auto t = section->find("text"); t != section->end() && !t->is_null()) {
    if (!t->is_string()) throw std::runtime_error("pasteboard \"text\" must be text");
    text = QString::fromStdString(t->get<std::string>());
  }
  // value() throws if "image" is present but not a boolean; configure changes neither the change
  // count nor the trace.
  const bool image = section->value("image", false);
  const std::lock_guard lock(mutex_);
  text_ = std::move(text);
  image_ = image;
}

}  // namespace host::platform
