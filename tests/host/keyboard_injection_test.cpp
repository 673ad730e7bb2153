#include "host/input/keyboard_injector.h"

#include <gtest/gtest.h>

#include "host/input/grapheme_clusters.h"
#include "host/input/key_names.h"
#include "tests/host/host_fixture.h"

namespace host::testing {
namespace {

using platform::EventType;
using platform::InputEvent;
using namespace modifier_flags;

// Records each pause with the number of events posted before it.
class RecordedPauses final : public InputTiming {
 public:
  explicit RecordedPauses(const platform::SimulatedInputEvents& events) : events_(events) {}
  double systemUptime() const override { return 0; }
  double doubleClickInterval() const override { return 0.5; }
  void pause(std::chrono::microseconds duration) override { pauses.push_back({duration, events_.posted().size()}); }

  struct Pause {
    std::chrono::microseconds duration;
    std::size_t afterEvents;
    bool operator==(const Pause&) const = default;
  };
  std::vector<Pause> pauses;

 private:
  const platform::SimulatedInputEvents& events_;
};

class KeyboardInjectionTest : public ::testing::Test {
 protected:
  KeyboardInjectionTest() {
    host.window->areas().keyboard = std::make_unique<KeyboardInjector>(
        host.window->platform().inputEvents(), host.window->keyboardState(), timing);
  }

  std::vector<InputEvent> events() const {
    std::vector<InputEvent> out;
    for (const auto& posted : host.desktop->simulatedInputEvents().posted()) out.push_back(posted.event);
    return out;
  }
  // Each key event as "down 8 0x100000" (type, code, flags).
  std::vector<std::string> keyEvents() const {
    std::vector<std::string> out;
    for (const auto& e : events()) {
      char line[64];
      std::snprintf(line, sizeof line, "%s %u 0x%llx", e.type == EventType::KeyDown ? "down" : "up", e.keyCode,
                    static_cast<unsigned long long>(e.flags.value_or(~0ULL)));
      out.emplace_back(line);
    }
    return out;
  }
  void call(const std::string& method, const char* key) {
    ASSERT_EQ(host.call(method, {{"key", key}}).kind(), engine::MethodResponse::Kind::Success);
  }
  std::uint64_t modifiers() { return host.window->keyboardState().activeModifiers; }

  HostFixture host;
  std::shared_ptr<RecordedPauses> timing = std::make_shared<RecordedPauses>(host.desktop->simulatedInputEvents());
};

TEST(KeyNamesTest, NamesAreLowerCasedAndLookedUpInTheTable) {
  const std::pair<const char*, std::uint16_t> cases[] = {
      {"a", 0},         {"A", 0},         {"z", 6},          {"0", 29},         {"9", 25},
      {"enter", 36},    {"Return", 36},   {"backspace", 51}, {"delete", 51},    {"esc", 53},
      {"ArrowUp", 126}, {"up", 126},      {"f5", 96},        {"F12", 111},      {"cmd", 55},
      {"option", 58},   {"capslock", 57}, {"pagedown", 121}, {"\\", 42},        {"`", 50},
      {"'", 39},        {"win", kNoKeyCode}, {"forwarddelete", kNoKeyCode}, {"", kNoKeyCode}, {"ab", kNoKeyCode},
  };
  for (const auto& [name, code] : cases) EXPECT_EQ(keyCodeForName(QString::fromUtf8(name)), code) << name;

  const std::pair<const char*, std::optional<std::uint64_t>> flags[] = {
      {"shift", kShift},       {"Control", kControl}, {"ctrl", kControl},       {"alt", kAlternate},
      {"option", kAlternate},  {"CMD", kCommand},     {"command", kCommand},    {"win", kCommand},
      {"capslock", kAlphaShift}, {"a", std::nullopt}, {"fn", std::nullopt},
  };
  for (const auto& [name, flag] : flags) EXPECT_EQ(modifierFlagForName(QString::fromUtf8(name)), flag) << name;
}

TEST_F(KeyboardInjectionTest, HeldModifiersRideOnEveryKeyEventUntilReleased) {
  call("keyDown", "cmd");
  call("keyPress", "c");
  call("keyUp", "cmd");
  call("keyPress", "A");
  EXPECT_EQ(keyEvents(), (std::vector<std::string>{"down 55 0x100000", "down 8 0x100000", "up 8 0x100000", "up 55 0x0",
                                                   "down 0 0x0", "up 0 0x0"}));
  EXPECT_EQ(modifiers(), 0u);
  for (const auto& e : events()) EXPECT_FALSE(e.hasSource);
}

TEST_F(KeyboardInjectionTest, ModifierFlagsAreASetKeptAcrossCalls) {
  struct Step {
    const char* method;
    const char* key;
    std::uint64_t flagsAfter;
    std::vector<std::string> posted;
  } const steps[] = {
      {"keyDown", "win", kCommand, {}},  // a flag without a key
      {"keyUp", "win", 0, {}},
      {"keyDown", "shift", kShift, {"down 56 0x20000"}},
      {"keyDown", "shift", kShift, {"down 56 0x20000"}},
      {"keyUp", "shift", 0, {"up 56 0x0"}},  // one release clears it
      {"keyDown", "ctrl", kControl, {"down 59 0x40000"}},
      {"keyDown", "alt", kControl | kAlternate, {"down 58 0xc0000"}},
      {"keyPress", "shift", kControl | kAlternate, {"down 56 0xc0000", "up 56 0xc0000"}},  // a tap holds nothing
      {"keyUp", "control", kAlternate, {"up 59 0x80000"}},
      {"keyUp", "ctrl", kAlternate, {"up 59 0x80000"}},
      {"keyUp", "option", 0, {"up 58 0x0"}},
      {"keyDown", "capslock", kAlphaShift, {"down 57 0x10000"}},
      {"keyUp", "capslock", 0, {"up 57 0x0"}},  // released with the others at a disconnect
      {"keyDown", "nosuchkey", 0, {}},
  };
  for (const Step& s : steps) {
    host.desktop->simulatedInputEvents().clear();
    call(s.method, s.key);
    EXPECT_EQ(modifiers(), s.flagsAfter) << s.method << " " << s.key;
    EXPECT_EQ(keyEvents(), s.posted) << s.method << " " << s.key;
  }
}

TEST_F(KeyboardInjectionTest, TapsPauseTenMillisecondsBetweenDownAndUp) {
  call("keyPress", "enter");
  call("keyPress", "forwarddelete");
  EXPECT_EQ(keyEvents(), (std::vector<std::string>{"down 36 0x0", "up 36 0x0"}));
  EXPECT_EQ(timing->pauses, (std::vector<RecordedPauses::Pause>{{std::chrono::microseconds(10'000), 1}}))
      << "an unknown key neither posts nor pauses";
}

TEST(GraphemeClustersTest, SplitsUserPerceivedCharacters) {
  const QString family = QString::fromUtf8("👨‍👩‍👧‍👦");
  const struct {
    QString text;
    std::vector<QString> clusters;
  } cases[] = {
      {"", {}},
      {"abc", {"a", "b", "c"}},
      {QString::fromUtf8("e\u0301x"), {QString::fromUtf8("e\u0301"), "x"}},
      {QString::fromUtf8("🇫🇷🇩🇪"), {QString::fromUtf8("🇫🇷"), QString::fromUtf8("🇩🇪")}},
      {family + "!", {family, "!"}},
      {QString::fromUtf8("👍🏽\r\n𝄞"), {QString::fromUtf8("👍🏽"), "\r\n", QString::fromUtf8("𝄞")}},
      {QString::fromUtf8("한국"), {QString::fromUtf8("한"), QString::fromUtf8("국")}},
  };
  for (const auto& c : cases) EXPECT_EQ(graphemeClusters(c.text), c.clusters) << c.text.toStdString();

  EXPECT_EQ(family.size(), 11) << "seven code points, four of them surrogate pairs";
  // A lone surrogate is still typed, on its own.
  const QString broken = QString(QChar(0xD83D)) + "a";
  EXPECT_EQ(graphemeClusters(broken).size(), 2u);
}

TEST_F(KeyboardInjectionTest, TextIsTypedOnePairPerCharacterWithoutFlags) {
  call("keyDown", "shift");  // held modifiers are neither applied nor changed
  host.desktop->simulatedInputEvents().clear();
  timing->pauses.clear();

  ASSERT_EQ(host.call("typeText", {{"text", ""}}).kind(), engine::MethodResponse::Kind::Success);
  EXPECT_TRUE(events().empty());

  const QString text = QString::fromUtf8("ae\u0301🇫🇷");
  ASSERT_EQ(host.call("typeText", {{"text", text.toStdString()}}).kind(), engine::MethodResponse::Kind::Success);
  const auto e = events();
  ASSERT_EQ(e.size(), 6u);
  const QString expected[] = {"a", QString::fromUtf8("e\u0301"), QString::fromUtf8("🇫🇷")};
  for (std::size_t i = 0; i < 3; ++i) {
    const InputEvent& down = e[2 * i];
    const InputEvent& up = e[2 * i + 1];
    EXPECT_EQ(down.type, EventType::KeyDown);
    EXPECT_EQ(up.type, EventType::KeyUp);
    for (const InputEvent* event : {&down, &up}) {
      EXPECT_EQ(event->keyCode, 0);
      EXPECT_TRUE(event->hasSource);
      EXPECT_FALSE(event->flags);
      EXPECT_EQ(event->unicodeString, expected[i]);
    }
    EXPECT_EQ(timing->pauses.at(i), (RecordedPauses::Pause{std::chrono::microseconds(5'000), 2 * i + 1}));
  }
  EXPECT_EQ(timing->pauses.size(), 3u);
  EXPECT_EQ(modifiers(), kShift);
}

}  // namespace
}  // namespace host::testing
