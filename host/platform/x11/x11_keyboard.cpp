#include "host/platform/x11/x11_keyboard.h"

#include <algorithm>
#include <thread>

// Last: Xlib's macros (None, Bool, Status...) would clash with the headers above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace host::platform {

X11Keyboard::X11Keyboard(_XDisplay* display) : display_(display) {
  int opcode = 0;
  int eventBase = 0;
  int errorBase = 0;
  int major = XkbMajorVersion;
  int minor = XkbMinorVersion;
  if (XkbQueryExtension(display_, &opcode, &eventBase, &errorBase, &major, &minor)) {
    // Another layout loaded (a new keyboard) or keys changed by any client.
    constexpr unsigned long kNotices = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
    if (XkbSelectEvents(display_, XkbUseCoreKbd, kNotices, kNotices)) xkbEventType_ = eventBase;
  }
}

X11Keyboard::~X11Keyboard() {
  // A keymap loaded meanwhile may have given a spare a meaning of its own: that one stays.
  if (keymapChanged()) readLayout();
  // The last characters typed may still be on their way through a slow client:
  // their keycodes keep them until they are old enough.
  Clock::time_point youngest;
  for (const SpareKey& spare : spares_) {
    if (spare.keysym != NoSymbol) youngest = std::max(youngest, spare.lastUsed);
  }
  const auto rest = youngest + kMinimumAge - Clock::now();
  if (rest > Clock::duration::zero()) std::this_thread::sleep_for(rest);
  for (SpareKey& spare : spares_) restore(spare);
  XSync(display_, True);
}

void X11Keyboard::readLayoutWhenChanged() {
  const Clock::time_point now = Clock::now();
  // Our own spares' changes are noticed too: reading the layout again then costs
  // one request per character lent, and keeps the reasoning in one place.
  const bool changed = keymapChanged();
  if (!layoutRead_ || changed || now - lastActivity_ >= kLayoutRest) readLayout();
  lastActivity_ = now;
}

bool X11Keyboard::keymapChanged() {
  // Both kinds of notice are taken, so none piles up on this connection.
  bool changed = false;
  XEvent event;
  while (XCheckTypedEvent(display_, MappingNotify, &event)) changed = true;
  while (xkbEventType_ >= 0 && XCheckTypedEvent(display_, xkbEventType_, &event)) changed = true;
  return changed;
}

bool X11Keyboard::isSpare(int keycode) const {
  return std::any_of(spares_.begin(), spares_.end(), [&](const SpareKey& spare) { return spare.keycode == keycode; });
}

void X11Keyboard::readLayout() {
  int minKeycode = 0;
  int maxKeycode = 0;
  XDisplayKeycodes(display_, &minKeycode, &maxKeycode);
  int perKeycode = 0;
  KeySym* map =
      XGetKeyboardMapping(display_, static_cast<KeyCode>(minKeycode), maxKeycode - minKeycode + 1, &perKeycode);
  if (!map) return;
  layoutRead_ = true;
  const auto symbol = [&](int keycode, int level) {
    return level < perKeycode ? map[(keycode - minKeycode) * perKeycode + level] : NoSymbol;
  };
  const auto isEmpty = [&](int keycode) {
    for (int level = 0; level < perKeycode; ++level) {
      if (symbol(keycode, level) != NoSymbol) return false;
    }
    return true;
  };

  // A spare that the keymap gave a meaning of its own (a new layout) is no longer ours.
  std::erase_if(spares_, [&](const SpareKey& spare) {
    if (spare.keycode < minKeycode || spare.keycode > maxKeycode) return true;
    for (int level = 0; level < perKeycode; ++level) {
      const KeySym found = symbol(spare.keycode, level);
      if (found != NoSymbol && found != spare.keysym) return true;
    }
    return false;
  });
  // One a new keymap left empty no longer types its character: it is lent again when next used.
  for (SpareKey& spare : spares_) {
    if (isEmpty(spare.keycode)) spare.keysym = NoSymbol;
  }
  if (spares_.empty()) {
    // The highest keycodes without any keysym are lent.
    for (int keycode = maxKeycode; keycode >= minKeycode && spares_.size() < kMaximumSpares; --keycode) {
      if (isEmpty(keycode)) spares_.push_back({static_cast<unsigned char>(keycode), NoSymbol, {}});
    }
  }

  layout_.clear();
  for (int keycode = minKeycode; keycode <= maxKeycode; ++keycode) {
    if (isSpare(keycode)) continue;
    KeySym first = symbol(keycode, 0);
    KeySym second = symbol(keycode, 1);
    KeySym lower = NoSymbol;
    KeySym upper = NoSymbol;
    XConvertCase(first, &lower, &upper);
    const bool letter = first != NoSymbol && first == lower && lower != upper;
    // A lone lower-case letter has its upper case on the second level, as the core protocol says.
    if (second == NoSymbol && letter) second = upper;
    const bool cased = letter && second == upper;
    const auto code = static_cast<unsigned char>(keycode);
    // The lowest keycode wins, and an unshifted key over a shifted one.
    if (first != NoSymbol) {
      const auto [it, added] = layout_.try_emplace(first, LayoutKey{code, false, cased});
      if (!added && it->second.shifted) it->second = {code, false, cased};
    }
    if (second != NoSymbol && second != first) layout_.try_emplace(second, LayoutKey{code, true, cased});
  }
  XFree(map);
}

unsigned char X11Keyboard::keycodeFor(unsigned long keysym) {
  readLayoutWhenChanged();
  const auto it = layout_.find(keysym);
  return it != layout_.end() && !it->second.shifted ? it->second.keycode : 0;
}

void X11Keyboard::tap(unsigned char keycode) {
  XTestFakeKeyEvent(display_, keycode, True, CurrentTime);
  XTestFakeKeyEvent(display_, keycode, False, CurrentTime);
}

void X11Keyboard::type(unsigned long keysym) {
  readLayoutWhenChanged();
  if (const auto it = layout_.find(keysym); it != layout_.end()) {
    const LayoutKey key = it->second;
    const auto shift = layout_.find(XK_Shift_L);
    const bool shifted = key.cased && capsLocked() ? !key.shifted : key.shifted;
    if (!shifted) {
      tap(key.keycode);
    } else if (shift != layout_.end() && !shift->second.shifted) {
      XTestFakeKeyEvent(display_, shift->second.keycode, True, CurrentTime);
      tap(key.keycode);
      XTestFakeKeyEvent(display_, shift->second.keycode, False, CurrentTime);
    }
    return;
  }
  SpareKey* spare = spareFor(keysym);
  if (!spare) return;
  // Clients apply Caps Lock to a spare's keysym themselves ("ö" would arrive as
  // "Ö"). A key type that takes the lock in keeps Xlib from it but not GTK, so
  // the lock is let go of for this one key.
  const bool locked = capsLocked();
  if (locked) XkbLockModifiers(display_, XkbUseCoreKbd, LockMask, 0);
  tap(spare->keycode);
  if (locked) XkbLockModifiers(display_, XkbUseCoreKbd, LockMask, LockMask);
  spare->lastUsed = Clock::now();
}

bool X11Keyboard::capsLocked() const {
  XkbStateRec state{};
  return XkbGetState(display_, XkbUseCoreKbd, &state) == Success && (state.locked_mods & LockMask) != 0;
}

X11Keyboard::SpareKey* X11Keyboard::spareFor(unsigned long keysym) {
  if (spares_.empty()) return nullptr;
  for (SpareKey& spare : spares_) {
    if (spare.keysym == keysym) return &spare;
  }
  SpareKey& oldest = *std::min_element(spares_.begin(), spares_.end(),
                                       [](const SpareKey& a, const SpareKey& b) { return a.lastUsed < b.lastUsed; });
  // Every spare typed a character moments ago: wait until the oldest may change.
  const auto rest = oldest.lastUsed + kMinimumAge - Clock::now();
  if (oldest.keysym != NoSymbol && rest > Clock::duration::zero()) std::this_thread::sleep_for(rest);
  KeySym both[2] = {keysym, keysym};
  // Requests of one connection are served in order: clients hear of the new
  // meaning before the key that uses it.
  XChangeKeyboardMapping(display_, oldest.keycode, 2, both, 1);
  oldest.keysym = keysym;
  return &oldest;
}

void X11Keyboard::restore(SpareKey& spare) {
  if (spare.keysym == NoSymbol) return;
  KeySym none = NoSymbol;
  XChangeKeyboardMapping(display_, spare.keycode, 1, &none, 1);
  spare.keysym = NoSymbol;
}

void X11Keyboard::restoreRestedSpares() {
  // Never over a meaning a keymap loaded meanwhile gave the keycode.
  if (keymapChanged()) readLayout();
  const Clock::time_point now = Clock::now();
  for (SpareKey& spare : spares_) {
    if (spare.keysym != NoSymbol && now - spare.lastUsed >= kRestoreAfter) restore(spare);
  }
}

}  // namespace host::platform
