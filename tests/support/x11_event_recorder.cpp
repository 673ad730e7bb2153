/*
 * Records the input an ordinary X client would get. open maps a full-screen override-redirect
 * window, waits until it is viewable and gives it the focus. read, behind drain and drainLate,
 * turns each pending pointer and key event into a RecordedXEvent appended to events_. drain
 * translates keys with XLookupString as they are read, following each keyboard remapping in order.
 * drainLate translates them all after reading, with the keymap held at that moment. typedText
 * reads this list, pointer queries the server directly, and the destructor closes the connection.
 */
#include "tests/support/x11_event_recorder.h"

#include <chrono>
#include <thread>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace glidex::test {
namespace {

std::optional<char32_t> characterOf(KeySym keysym) {
  // Latin-1 keysyms equal their code points, so 0x41 is 'A'. Keysyms with the 0x01000000 prefix
  // carry a Unicode code point in their low 24 bits, so 0x010020AC gives U+20AC.
  if ((keysym >= 0x20 && keysym <= 0x7e) || (keysym >= 0xa0 && keysym <= 0xff)) return static_cast<char32_t>(keysym);
  if ((keysym & 0xff000000UL) == 0x01000000UL) return static_cast<char32_t>(keysym & 0x00ffffffUL);
  return std::nullopt;
}

void translate(XKeyEvent& key, RecordedXEvent& recorded) {
  // As applications do: Xlib's lookup, with the event's modifiers and locks.
  char buffer[16];
  KeySym keysym = NoSymbol;
  // Only the keysym is kept; the text written to buffer is not used.
  XLookupString(&key, buffer, sizeof buffer, &keysym, nullptr);
  recorded.keysym = keysym;
  recorded.character = characterOf(keysym);
}

}  // namespace

X11EventRecorder::~X11EventRecorder() {
  if (display_) XCloseDisplay(display_);
}

bool X11EventRecorder::open(const QString& displayName) {
  display_ = XOpenDisplay(displayName.toLocal8Bit().constData());
  if (!display_) return false;
  const int screen = DefaultScreen(display_);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                          StructureNotifyMask | ExposureMask;
  window_ = XCreateWindow(display_, RootWindow(display_, screen), 0, 0, static_cast<unsigned>(DisplayWidth(display_, screen)),
                          static_cast<unsigned>(DisplayHeight(display_, screen)), 0, CopyFromParent, InputOutput,
                          CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
  XMapRaised(display_, window_);
  XSync(display_, False);
  // Up to 200 polls 10 ms apart (about two seconds) for the window to become viewable, since focus
  // can only go to a viewable window.
  for (int attempt = 0; attempt < 200; ++attempt) {
    XWindowAttributes state{};
    XGetWindowAttributes(display_, window_, &state);
    if (state.map_state == IsViewable) {
      XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
      XSync(display_, False);
      // Events caused by mapping and focusing are read and dropped, so recording starts empty.
      drain();
      events_.clear();
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void X11EventRecorder::drain() { read(false); }

void X11EventRecorder::drainLate() { read(true); }

void X11EventRecorder::read(bool late) {
  if (!display_) return;
  // Syncing first makes each event the server has sent this client so far visible to XPending.
  XSync(display_, False);
  // Keys translated once everything was read: Xlib then looks them up with the
  // keymap it fetches at that moment, the one the server holds now.
  std::vector<std::pair<std::size_t, XKeyEvent>> lateKeys;
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    RecordedXEvent recorded;
    switch (event.type) {
      case MappingNotify:
        // Updates Xlib's keymap so later lookups use the new mapping; the notification itself is
        // not recorded.
        XRefreshKeyboardMapping(&event.xmapping);
        continue;
      case MotionNotify:
        recorded.kind = RecordedXEvent::Kind::Motion;
        recorded.x = event.xmotion.x_root;
        recorded.y = event.xmotion.y_root;
        break;
      case ButtonPress:
      case ButtonRelease:
        recorded.kind = event.type == ButtonPress ? RecordedXEvent::Kind::ButtonDown : RecordedXEvent::Kind::ButtonUp;
        recorded.x = event.xbutton.x_root;
        recorded.y = event.xbutton.y_root;
        recorded.button = event.xbutton.button;
        break;
      case KeyPress:
      case KeyRelease: {
        recorded.kind = event.type == KeyPress ? RecordedXEvent::Kind::KeyDown : RecordedXEvent::Kind::KeyUp;
        recorded.shift = (event.xkey.state & ShiftMask) != 0;
        recorded.control = (event.xkey.state & ControlMask) != 0;
        recorded.alt = (event.xkey.state & Mod1Mask) != 0;
        recorded.super = (event.xkey.state & Mod4Mask) != 0;
        recorded.capsLock = (event.xkey.state & LockMask) != 0;
        recorded.keycode = event.xkey.keycode;
        if (late) {
          // events_.size() is the index this event gets at the push below, so the later
          // translation fills in that same entry.
          lateKeys.emplace_back(events_.size(), event.xkey);
        } else {
          translate(event.xkey, recorded);
        }
        break;
      }
      default:
        continue;
    }
    events_.push_back(recorded);
  }
  // Runs after every MappingNotify in the batch has been handled, so all late keys use the final
  // keymap.
  for (auto& [index, key] : lateKeys) translate(key, events_[index]);
}

QString X11EventRecorder::typedText() const {
  QString text;
  for (const RecordedXEvent& event : events_) {
    // Only presses count, so a key's release does not add its character twice.
    if (event.kind != RecordedXEvent::Kind::KeyDown || !event.character) continue;
    const char32_t character = *event.character;
    text += QString::fromUcs4(&character, 1);
  }
  return text;
}

std::optional<std::pair<int, int>> X11EventRecorder::pointer() const {
  if (!display_) return std::nullopt;
  Window root = 0;
  Window child = 0;
  int rootX = 0;
  int rootY = 0;
  int x = 0;
  int y = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rootX, &rootY, &x, &y, &mask)) {
    return std::nullopt;
  }
  return std::pair{rootX, rootY};
}

}  // namespace glidex::test
