#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/host_window_state.h"
#include "host/input/keyboard_injector.h"
#include "host/input/pointer_injector.h"
#include "host/media/media_keys.h"
#include "host/permissions.h"
#include "host/platform/x11/x11_desktop.h"
#include "tests/support/event_loop.h"
#include "tests/support/x11_event_recorder.h"
#include "tests/support/xvfb_server.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace host::testing {
namespace {

using glidex::test::processEventsUntil;
using glidex::test::RecordedXEvent;
using glidex::test::X11EventRecorder;
using glidex::test::XvfbServer;
using Kind = RecordedXEvent::Kind;

bool isModifierKeysym(unsigned long keysym) { return IsModifierKey(keysym); }

// Each key event as "down c +ctrl": direction, keysym name, and for keys other
// than the modifiers the modifiers held.
std::vector<std::string> keyEvents(const std::vector<RecordedXEvent>& events) {
  std::vector<std::string> out;
  for (const RecordedXEvent& e : events) {
    if (e.kind != Kind::KeyDown && e.kind != Kind::KeyUp) continue;
    const char* name = XKeysymToString(e.keysym);
    std::string line = std::string(e.kind == Kind::KeyDown ? "down " : "up ") + (name ? name : "?");
    if (!isModifierKeysym(e.keysym)) {
      if (e.shift) line += " +shift";
      if (e.control) line += " +ctrl";
      if (e.alt) line += " +alt";
      if (e.super) line += " +super";
    }
    out.push_back(line);
  }
  return out;
}

std::vector<std::string> buttonEvents(const std::vector<RecordedXEvent>& events) {
  std::vector<std::string> out;
  for (const RecordedXEvent& e : events) {
    if (e.kind != Kind::ButtonDown && e.kind != Kind::ButtonUp) continue;
    out.push_back((e.kind == Kind::ButtonDown ? "press " : "release ") + std::to_string(e.button) + " " +
                  std::to_string(e.x) + "," + std::to_string(e.y));
  }
  return out;
}

// The text a client makes of the key presses it received: characters, with
// Return as a line feed and Tab as a tab.
QString typedText(const std::vector<RecordedXEvent>& events) {
  QString text;
  for (const RecordedXEvent& e : events) {
    if (e.kind != Kind::KeyDown) continue;
    if (e.keysym == 0xff0d) {
      text += QLatin1Char('\n');
    } else if (e.keysym == 0xff09) {
      text += QLatin1Char('\t');
    } else if (e.character) {
      const char32_t character = *e.character;
      text += QString::fromUcs4(&character, 1);
    }
  }
  return text;
}

// One X server for the suite with two monitors of different heights: the
// primary 1280 x 1024 at the origin and a 1024 x 768 monitor to its right,
// 200 pixels lower. The program's X11 desktop posts into it, a full-screen
// client records what arrives.
class X11InputTest : public ::testing::Test {
 protected:
  static constexpr int kPrimaryWidth = 1280;
  static constexpr int kPrimaryHeight = 1024;
  static constexpr int kSecondWidth = 1024;
  static constexpr int kSecondHeight = 768;
  static constexpr int kSecondTop = 200;

  static void SetUpTestSuite() {
    if (!XvfbServer::isInstalled()) {
      skipReason = "Xvfb is not installed";
      return;
    }
    xvfb = std::make_unique<XvfbServer>();
    if (!xvfb->start(kPrimaryWidth + kSecondWidth, kPrimaryHeight) ||
        !xvfb->run(QStringLiteral("xrandr"),
                   {QStringLiteral("--setmonitor"), QStringLiteral("primary"),
                    QStringLiteral("%1/338x%2/270+0+0").arg(kPrimaryWidth).arg(kPrimaryHeight), QStringLiteral("screen")}) ||
        !xvfb->run(QStringLiteral("xrandr"), {QStringLiteral("--setmonitor"), QStringLiteral("second"),
                                              QStringLiteral("%1/270x%2/203+%3+%4")
                                                  .arg(kSecondWidth)
                                                  .arg(kSecondHeight)
                                                  .arg(kPrimaryWidth)
                                                  .arg(kSecondTop),
                                              QStringLiteral("none")})) {
      setUpFailure = "the X server did not start with its monitors";
      return;
    }
    recorder = std::make_unique<X11EventRecorder>();
    desktop = platform::X11Desktop::open(xvfb->displayName());
    if (!recorder->open(xvfb->displayName()) || !desktop) {
      setUpFailure = "the recorder or the desktop could not open the display";
      return;
    }
    permissions = std::make_unique<Permissions>(desktop->permissions(), desktop->workspace());
  }

  static void TearDownTestSuite() {
    permissions.reset();
    desktop.reset();
    recorder.reset();
    xvfb.reset();
  }

  void SetUp() override {
    if (!skipReason.empty()) GTEST_SKIP() << skipReason;
    ASSERT_TRUE(setUpFailure.empty()) << setUpFailure;
    pointer = std::make_unique<PointerInjector>(*desktop, *permissions, pointerState);
    keyboard = std::make_unique<KeyboardInjector>(desktop->inputEvents(), keyboardState);
    recorder->drain();
    recorder->clear();
  }

  void TearDown() override {
    // Nothing stays held for the next test.
    if (keyboard) {
      for (const char* name : {"shift", "control", "option", "command"}) keyboard->releaseKey(QString::fromLatin1(name));
    }
  }

  // The recorded events once `count` of the kinds have come.
  std::vector<RecordedXEvent> waitForEvents(std::initializer_list<Kind> kinds, std::size_t count) {
    std::vector<RecordedXEvent> matching;
    processEventsUntil(
        [&] {
          recorder->drain();
          matching.clear();
          for (const RecordedXEvent& e : recorder->events()) {
            if (std::find(kinds.begin(), kinds.end(), e.kind) != kinds.end()) matching.push_back(e);
          }
          return matching.size() >= count;
        },
        10000);
    return matching;
  }

  static inline std::string skipReason;
  static inline std::string setUpFailure;
  static inline std::unique_ptr<XvfbServer> xvfb;
  static inline std::unique_ptr<X11EventRecorder> recorder;
  static inline std::shared_ptr<platform::X11Desktop> desktop;
  static inline std::unique_ptr<Permissions> permissions;

  PointerState pointerState;
  KeyboardState keyboardState;
  std::unique_ptr<PointerInjector> pointer;
  std::unique_ptr<KeyboardInjector> keyboard;
};

TEST_F(X11InputTest, TextArrivesExactlyInAClientThatTranslatesKeysLate) {
  // The client reads nothing until the whole text was sent, and then
  // translates every key with the keymap as it is at that moment.
  const std::pair<const char*, const char*> cases[] = {
      {"Hello, World!", "Hello, World!"},
      {"Grüße aus Köln", "Grüße aus Köln"},
      {"àéîõü ñ ç", "àéîõü ñ ç"},
      {"日本語テキスト", "日本語テキスト"},
      {"naïve façade — 😀👍", "naïve façade — 😀👍"},
      // A line end written as CR LF is one Return; a lone LF or CR is one too.
      {"one\r\ntwo\nthree\rfour\tfive", "one\ntwo\nthree\nfour\tfive"},
  };
  for (const auto& [text, expected] : cases) {
    recorder->drain();
    recorder->clear();
    keyboard->typeUnicodeText(QString::fromUtf8(text));
    // A client this far behind the last key, and further behind the first.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    recorder->drainLate();
    EXPECT_EQ(typedText(recorder->events()).toStdString(), expected) << text;
    if (text == cases[0].first) {
      // All on the layout: the shifted characters come through their own keys with Shift.
      std::string shifted;
      for (const RecordedXEvent& e : recorder->events()) {
        if (e.kind == Kind::KeyDown && e.character && e.shift) shifted += static_cast<char>(*e.character);
      }
      EXPECT_EQ(shifted, "HW!");
    }
  }

  // Caps Lock on: letters keep their case, the rest is untouched.
  keyboard->tapKey(QStringLiteral("capslock"));
  recorder->drain();
  recorder->clear();
  keyboard->typeUnicodeText(QStringLiteral("Hello, Wörld! 42"));
  keyboard->tapKey(QStringLiteral("capslock"));
  recorder->drainLate();
  EXPECT_EQ(typedText(recorder->events()).toStdString(), "Hello, Wörld! 42");
}

TEST_F(X11InputTest, TextArrivesExactlyAcrossALayoutChange) {
  // Another layout loaded between two texts, as a user's layout switch does: the
  // spare keycodes the first text was lent are empty in the new keymap, and "@"
  // moved to another key.
  // The client reads each half before the keymap changes under it.
  QString typed;
  const auto arrives = [&](const QString& expected) {
    processEventsUntil(
        [&] {
          recorder->drain();
          typed = typedText(recorder->events());
          return typed.size() >= expected.size();
        },
        10000);
    EXPECT_EQ(typed.toStdString(), expected.toStdString());
  };
  keyboard->typeUnicodeText(QStringLiteral("ö é @ "));
  arrives(QStringLiteral("ö é @ "));
  ASSERT_TRUE(xvfb->run(QStringLiteral("setxkbmap"), {QStringLiteral("gb")}));
  keyboard->typeUnicodeText(QStringLiteral("ö é @ ñ"));
  arrives(QStringLiteral("ö é @ ö é @ ñ"));
  EXPECT_TRUE(xvfb->run(QStringLiteral("setxkbmap"), {QStringLiteral("us")}));
}

TEST_F(X11InputTest, ModifiersAloneChordsAndTheirKeysArriveAsKeys) {
  struct Case {
    const char* what;
    std::function<void(KeyboardInjector&)> press;
    std::vector<std::string> expected;
  };
  const auto chord = [](std::vector<const char*> modifiers, const char* key) {
    return [=](KeyboardInjector& k) {
      for (const char* modifier : modifiers) k.pressKey(QString::fromLatin1(modifier));
      k.tapKey(QString::fromLatin1(key));
      for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) k.releaseKey(QString::fromLatin1(*it));
    };
  };
  const Case cases[] = {
      {"shift alone", [](KeyboardInjector& k) { k.tapKey(QStringLiteral("shift")); }, {"down Shift_L", "up Shift_L"}},
      {"command alone", [](KeyboardInjector& k) { k.tapKey(QStringLiteral("cmd")); }, {"down Control_R", "up Control_R"}},
      {"command+c copies", chord({"command"}, "c"), {"down Control_R", "down c +ctrl", "up c +ctrl", "up Control_R"}},
      {"command+a selects all", chord({"cmd"}, "a"), {"down Control_R", "down a +ctrl", "up a +ctrl", "up Control_R"}},
      {"shift+a", chord({"shift"}, "a"), {"down Shift_L", "down A +shift", "up A +shift", "up Shift_L"}},
      {"control+option+x",
       chord({"control", "option"}, "x"),
       {"down Control_L", "down Alt_L", "down x +ctrl +alt", "up x +ctrl +alt", "up Alt_L", "up Control_L"}},
      // The slide show starts with F5 alone: the held keys are let go of first.
      {"command+option+p starts the presentation",
       chord({"command", "option"}, "p"),
       {"down Control_R", "down Alt_L", "up Alt_L", "up Control_R", "down F5", "up F5"}},
  };
  for (const Case& c : cases) {
    recorder->drain();
    recorder->clear();
    c.press(*keyboard);
    // A plain key after each case: nothing stayed held.
    keyboard->tapKey(QStringLiteral("z"));
    std::vector<std::string> expected = c.expected;
    expected.insert(expected.end(), {"down z", "up z"});
    const auto events = waitForEvents({Kind::KeyDown, Kind::KeyUp}, expected.size());
    EXPECT_EQ(keyEvents(events), expected) << c.what;
  }
}

TEST_F(X11InputTest, MediaKeysArriveAsAudioKeysAndLeaveThePointerWhereItWas) {
  pointer->moveMouseTo(0.25, 0.75, QStringLiteral("1"));
  const auto before = recorder->pointer();
  ASSERT_EQ(before, (std::pair{320, 768}));
  recorder->drain();
  recorder->clear();
  for (const auto key : {media::MediaKey::PlayPause, media::MediaKey::Next, media::MediaKey::Previous}) {
    media::postMediaKey(desktop->inputEvents(), key);
  }
  const auto events = waitForEvents({Kind::KeyDown, Kind::KeyUp}, 6);
  EXPECT_EQ(keyEvents(events), (std::vector<std::string>{"down XF86AudioPlay", "up XF86AudioPlay", "down XF86AudioNext",
                                                         "up XF86AudioNext", "down XF86AudioPrev", "up XF86AudioPrev"}));
  EXPECT_EQ(recorder->pointer(), before);
  for (const RecordedXEvent& e : recorder->events()) EXPECT_NE(e.kind, Kind::Motion) << e.x << "," << e.y;
}

TEST_F(X11InputTest, MonitorsOfDifferentHeightsAreFlippedAroundThePrimary) {
  // Bottom-left frames, y upwards from the primary's bottom edge.
  const auto screens = desktop->displays().screens();
  ASSERT_EQ(screens.size(), 2u);
  EXPECT_EQ(screens[0].frame, (platform::Rect{0, 0, kPrimaryWidth, kPrimaryHeight}));
  EXPECT_EQ(screens[1].frame,
            (platform::Rect{kPrimaryWidth, kPrimaryHeight - kSecondTop - kSecondHeight, kSecondWidth, kSecondHeight}));

  // Absolute moves onto the second monitor, and the location read back flipped.
  const std::pair<std::pair<double, double>, std::pair<int, int>> moves[] = {
      {{0.5, 0.5}, {kPrimaryWidth + kSecondWidth / 2, kSecondTop + kSecondHeight / 2}},
      {{0.0, 0.0}, {kPrimaryWidth, kSecondTop}},
      {{1.0, 1.0}, {kPrimaryWidth + kSecondWidth - 1, kSecondTop + kSecondHeight - 1}},
  };
  for (const auto& [to, root] : moves) {
    pointer->moveMouseTo(to.first, to.second, QStringLiteral("2"));
    EXPECT_EQ(recorder->pointer(), root) << to.first << "," << to.second;
    const platform::Point location = desktop->cursor().mouseLocation();
    EXPECT_EQ(location.x, root.first);
    EXPECT_EQ(location.y, kPrimaryHeight - root.second);
  }
}

TEST_F(X11InputTest, RelativeMovesAndDragsLandWhereTheyWereMoved) {
  pointer->moveMouseTo(0.5, 0.5, QStringLiteral("2"));
  const int startX = kPrimaryWidth + kSecondWidth / 2;
  const int startY = kSecondTop + kSecondHeight / 2;
  ASSERT_EQ(recorder->pointer(), (std::pair{startX, startY}));
  // Each move starts from where the one before it left the pointer.
  for (int i = 0; i < 150; ++i) pointer->moveMouseBy(1, -1);
  EXPECT_EQ(recorder->pointer(), (std::pair{startX + 150, startY - 150}));

  // A drag down past the second monitor's bottom edge stops on that edge,
  // though the primary reaches further down.
  recorder->drain();
  recorder->clear();
  pointerState.heldMouseButton = QStringLiteral("left");
  pointer->pressMouseButton(QStringLiteral("left"));
  for (int i = 0; i < 10; ++i) pointer->moveMouseBy(-3, 60);
  pointer->releaseMouseButton(QStringLiteral("left"));
  pointerState.heldMouseButton.reset();
  const auto drag = waitForEvents({Kind::ButtonDown, Kind::ButtonUp}, 2);
  const int endX = startX + 150 - 30;
  const int bottom = kSecondTop + kSecondHeight - 1;
  EXPECT_EQ(buttonEvents(drag), (std::vector<std::string>{
                                    "press 1 " + std::to_string(startX + 150) + "," + std::to_string(startY - 150),
                                    "release 1 " + std::to_string(endX) + "," + std::to_string(bottom)}));
}

TEST_F(X11InputTest, ButtonsAndWheelClicksAreTheirXButtons) {
  pointer->moveMouseTo(0.5, 0.5, QStringLiteral("1"));
  struct Case {
    const char* what;
    std::function<void(PointerInjector&)> act;
    std::vector<unsigned int> pressed;
  };
  const Case cases[] = {
      {"left click", [](PointerInjector& p) { p.clickButton(QStringLiteral("left")); }, {1}},
      {"right click", [](PointerInjector& p) { p.clickButton(QStringLiteral("right")); }, {3}},
      {"center click", [](PointerInjector& p) { p.clickButton(QStringLiteral("center")); }, {2}},
      // A click of "middle" is a left click; pressing "middle" holds the middle button.
      {"middle click", [](PointerInjector& p) { p.clickButton(QStringLiteral("middle")); }, {1}},
      {"middle press",
       [](PointerInjector& p) {
         p.pressMouseButton(QStringLiteral("middle"));
         p.releaseMouseButton(QStringLiteral("middle"));
       },
       {2}},
      // Three pixels make a wheel click: up 4, down 5, left 6, right 7.
      {"scroll up", [](PointerInjector& p) { p.postVerticalScroll(6, 1); }, {4, 4}},
      {"scroll down", [](PointerInjector& p) { p.postVerticalScroll(6, -1); }, {5, 5}},
      {"scroll left", [](PointerInjector& p) { p.postHorizontalScroll(6, 1); }, {6, 6}},
      {"scroll right", [](PointerInjector& p) { p.postHorizontalScroll(6, -1); }, {7, 7}},
      // A turn drops the two pixels left over from the other way: one up and two up make a click.
      {"scroll down then up",
       [](PointerInjector& p) {
         p.postVerticalScroll(2, -1);
         p.postVerticalScroll(1, 1);
         p.postVerticalScroll(2, 1);
       },
       {4}},
      {"scroll right then left",
       [](PointerInjector& p) {
         p.postHorizontalScroll(2, -1);
         p.postHorizontalScroll(1, 1);
         p.postHorizontalScroll(2, 1);
       },
       {6}},
  };
  for (const Case& c : cases) {
    recorder->drain();
    recorder->clear();
    c.act(*pointer);
    const auto events = waitForEvents({Kind::ButtonDown}, c.pressed.size());
    std::vector<unsigned int> pressed;
    for (const RecordedXEvent& e : events) pressed.push_back(e.button);
    EXPECT_EQ(pressed, c.pressed) << c.what;
  }
}

}  // namespace
}  // namespace host::testing
