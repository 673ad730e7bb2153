#include "host/input/keyboard_injector.h"

#include <QThread>

#include "host/input/grapheme_clusters.h"
#include "host/input/key_names.h"

namespace host {

using platform::EventType;
using platform::InputEvent;

KeyboardInjector::KeyboardInjector(platform::InputEventPoster& events, KeyboardState& state,
                                   std::shared_ptr<InputTiming> timing)
    : events_(events), state_(state), timing_(std::move(timing)) {}

void KeyboardInjector::postKey(EventType type, std::uint16_t code) {
  InputEvent event;
  event.type = type;
  event.keyCode = code;
  // Replaces every flag, so a key posted without held modifiers carries none.
  event.flags = state_.activeModifiers;
  events_.post(event);
}

void KeyboardInjector::tapKey(const QString& name) {
  const std::uint16_t code = keyCodeForName(name);
  if (code == kNoKeyCode) return;
  postKey(EventType::KeyDown, code);
  timing_->pause(kTapGap);
  postKey(EventType::KeyUp, code);
}

void KeyboardInjector::pressKey(const QString& name) {
  if (const auto flag = modifierFlagForName(name)) state_.activeModifiers |= *flag;
  const std::uint16_t code = keyCodeForName(name);
  if (code == kNoKeyCode) return;
  postKey(EventType::KeyDown, code);
}

void KeyboardInjector::releaseKey(const QString& name) {
  if (const auto flag = modifierFlagForName(name)) state_.activeModifiers &= ~*flag;
  const std::uint16_t code = keyCodeForName(name);
  if (code == kNoKeyCode) return;
  postKey(EventType::KeyUp, code);
}

void KeyboardInjector::typeUnicodeText(const QString& text) {
  for (const QString& character : graphemeClusters(text)) {
    // The program is ending: the rest is dropped between characters, never
    // between a key's press and its release.
    if (QThread::currentThread()->isInterruptionRequested()) return;
    // Virtual key 0 with the character's own UTF-16 units; the held modifiers
    // are neither applied nor changed.
    InputEvent down;
    down.type = EventType::KeyDown;
    down.hasSource = true;
    down.keyCode = 0;
    down.unicodeString = character;
    InputEvent up = down;
    up.type = EventType::KeyUp;
    events_.post(down);
    timing_->pause(kCharacterGap);
    events_.post(up);
  }
}

}  // namespace host
