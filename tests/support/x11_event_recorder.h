#pragma once

#include <QString>
#include <optional>
#include <vector>

struct _XDisplay;

namespace glidex::test {

// One input event as an X client receives it.
struct RecordedXEvent {
  enum class Kind { Motion, ButtonDown, ButtonUp, KeyDown, KeyUp };
  Kind kind = Kind::Motion;
  int x = 0;  // root coordinates
  int y = 0;
  unsigned int button = 0;
  // Keys: the keysym the client looks up (after any keyboard remapping), the
  // character it types (none for keys without one) and the held modifiers.
  unsigned long keysym = 0;
  std::optional<char32_t> character;
  bool shift = false;
  bool control = false;
  bool alt = false;
  bool super = false;
  bool capsLock = false;
  unsigned int keycode = 0;
};

// A window over the whole screen of an X server that keeps the keyboard focus
// and records the pointer and key events it receives, as a user's application would.
class X11EventRecorder {
 public:
  X11EventRecorder() = default;
  ~X11EventRecorder();
  X11EventRecorder(const X11EventRecorder&) = delete;
  X11EventRecorder& operator=(const X11EventRecorder&) = delete;

  // Maps the window and waits until it is viewable and focused.
  bool open(const QString& displayName);
  // Reads what the server has sent so far, translating each key as a prompt
  // client does: with the keymap of the moment the key came.
  void drain();
  // Reads what the server has sent so far as a client that lags behind does:
  // every key translated with the keymap as it is now, at read time.
  void drainLate();
  const std::vector<RecordedXEvent>& events() const { return events_; }
  void clear() { events_.clear(); }
  // The characters of the key presses received, in order.
  QString typedText() const;
  // The pointer in root coordinates.
  std::optional<std::pair<int, int>> pointer() const;

 private:
  void read(bool late);

  _XDisplay* display_ = nullptr;
  unsigned long window_ = 0;
  std::vector<RecordedXEvent> events_;
};

}  // namespace glidex::test
