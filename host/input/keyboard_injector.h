#pragma once

#include <chrono>
#include <memory>

#include "host/areas/keyboard_injection.h"
#include "host/host_window_state.h"
#include "host/input/input_timing.h"
#include "host/platform/input_event_poster.h"

namespace host {

// Keyboard events at the event tap: taps, held keys that keep the modifier
// flags of the main window, and text typed as Unicode key events. The pauses
// block the host thread: a long text holds back the calls behind it.
class KeyboardInjector final : public KeyboardInjection {
 public:
  static constexpr std::chrono::microseconds kTapGap{10'000};
  static constexpr std::chrono::microseconds kCharacterGap{5'000};

  KeyboardInjector(platform::InputEventPoster& events, KeyboardState& state,
                   std::shared_ptr<InputTiming> timing = std::make_shared<SystemInputTiming>());

  // Down, 10 ms, up; both carry the held modifiers, which it leaves as they are.
  void tapKey(const QString& name) override;
  // A modifier name adds its flag before its own key-down is posted.
  void pressKey(const QString& name) override;
  // A modifier name drops its flag before its own key-up is posted.
  void releaseKey(const QString& name) override;
  // One down/up pair per user-perceived character, 5 ms apart, without flags.
  void typeUnicodeText(const QString& text) override;

 private:
  void postKey(platform::EventType type, std::uint16_t code);

  platform::InputEventPoster& events_;
  KeyboardState& state_;
  std::shared_ptr<InputTiming> timing_;
};

}  // namespace host
