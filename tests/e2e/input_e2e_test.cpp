#include <gtest/gtest.h>

#include <QFile>
#include <chrono>
#include <memory>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/phone_client.h"
#include "tests/support/program_under_test.h"

namespace glidex::test {
namespace {

using std::chrono::seconds;
using Json = nlohmann::json;

// The real program on the simulated desktop, whose effects it appends to a
// trace file, driven by a phone over loopback.
class InputEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
      GTEST_SKIP() << "no Secret Service session (run under scripts/with-test-session.sh)";
    }
    ASSERT_TRUE(
        program.writeDesktop(R"({"cursor": {"x": 720, "y": 450}, "pasteboard": {"text": "from the desktop"}})"));
    ASSERT_TRUE(program.start());
    ASSERT_TRUE(program.waitForControlPort());

    phone = std::make_unique<PhoneClient>();
    ASSERT_TRUE(phone->connectTo(program.controlPort()));
    ASSERT_TRUE(phone->handshake(QStringLiteral("Input Phone"), seconds(10)));
    ASSERT_TRUE(phone->auth(std::nullopt, seconds(15)));
  }

  void TearDown() override {
    phone.reset();
    program.stop();
  }

  std::vector<Json> effects(const std::string& kind) const { return program.effects(kind); }
  // Waits until `count` events have been posted since the mark and returns them.
  std::vector<Json> postedAfter(std::size_t mark, std::size_t count) {
    std::vector<Json> events;
    waitUntil(
        [&] {
          events = effects("eventPosted");
          return events.size() >= mark + count;
        },
        seconds(10));
    if (events.size() < mark) return {};
    return {events.begin() + static_cast<std::ptrdiff_t>(mark), events.end()};
  }
  std::size_t mark() const { return effects("eventPosted").size(); }

  ProgramUnderTest program;
  std::unique_ptr<PhoneClient> phone;
};

// "type x y button clickState": the mouse fields that matter here.
std::string mouse(const Json& e) {
  std::string s = std::to_string(e["type"].get<int>()) + " " + std::to_string(e["x"].get<double>()).substr(0, 5) +
                  " " + std::to_string(e["y"].get<double>()).substr(0, 5) + " " +
                  std::to_string(e["button"].get<int>());
  if (e.contains("clickState")) s += " " + std::to_string(e["clickState"].get<int>());
  return s;
}

// "type keyCode flags units"; "-" for a field the event does not carry.
std::string key(const Json& e) {
  char line[96];
  std::snprintf(line, sizeof line, "%d %d %s %s", e["type"].get<int>(), e["keyCode"].get<int>(),
                e.contains("flags") ? std::to_string(e["flags"].get<std::uint64_t>()).c_str() : "-",
                e.contains("unicodeUnits") ? std::to_string(e["unicodeUnits"].get<int>()).c_str() : "-");
  return line;
}

TEST_F(InputEndToEnd, MovesAndADragReachTheDesktopInTheOrderSent) {
  std::size_t before = mark();
  phone->send(QStringLiteral("mouse_move"), engine::Value{{"dx", 3}, {"dy", 4}});  // sensitivity 2.0
  auto events = postedAfter(before, 1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(mouse(events[0]), "5 726.0 458.0 0");
  EXPECT_TRUE(events[0]["delivered"].get<bool>());

  // Sent back to back: the press must land after the move before it and
  // before the move after it, so the drag starts and ends where intended.
  before = mark();
  phone->send(QStringLiteral("mouse_move"), engine::Value{{"dx", 5}, {"dy", 0}});
  phone->send(QStringLiteral("mouse_down"), engine::Value::object());
  phone->send(QStringLiteral("mouse_move"), engine::Value{{"dx", 0}, {"dy", 10}});
  phone->send(QStringLiteral("mouse_up"), engine::Value{{"button", "left"}});
  events = postedAfter(before, 4);
  std::vector<std::string> seen;
  for (const auto& e : events) seen.push_back(mouse(e));
  EXPECT_EQ(seen, (std::vector<std::string>{"5 736.0 458.0 0", "1 736.0 458.0 0", "6 736.0 478.0 0",
                                            "2 736.0 478.0 0"}));

  // Clicks do not wait for moves, so this one follows only once the drag is seen.
  before = mark();
  phone->send(QStringLiteral("click"), engine::Value{{"button", "right"}});
  events = postedAfter(before, 2);
  seen.clear();
  for (const auto& e : events) seen.push_back(mouse(e));
  EXPECT_EQ(seen, (std::vector<std::string>{"3 736.0 478.0 1 1", "4 736.0 478.0 1 1"}));
}

TEST_F(InputEndToEnd, ScrollsPostWheelEventsOfTheRightAxisAndSign) {
  const std::size_t before = mark();
  phone->send(QStringLiteral("scroll"), engine::Value{{"delta", 25}});
  phone->send(QStringLiteral("scroll"), engine::Value{{"delta", -5}, {"horizontal", true}});
  const auto events = postedAfter(before, 2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["type"], 22);
  EXPECT_EQ(events[0]["wheelCount"], 1);
  EXPECT_EQ(events[0]["wheel1"], 3);
  EXPECT_EQ(events[1]["wheelCount"], 2);
  EXPECT_EQ(events[1]["wheel1"], 0);
  EXPECT_EQ(events[1]["wheel2"], -1);
}

TEST_F(InputEndToEnd, KeysChordsAndTextAreTyped) {
  std::size_t before = mark();
  phone->send(QStringLiteral("key_press"), engine::Value{{"key", "Enter"}});
  auto events = postedAfter(before, 2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(key(events[0]), "10 36 0 -");
  EXPECT_EQ(key(events[1]), "11 36 0 -");

  before = mark();
  phone->send(QStringLiteral("key_down"), engine::Value{{"key", "cmd"}});
  phone->send(QStringLiteral("key_press"), engine::Value{{"key", "c"}});
  phone->send(QStringLiteral("key_up"), engine::Value{{"key", "cmd"}});
  events = postedAfter(before, 4);
  std::vector<std::string> seen;
  for (const auto& e : events) seen.push_back(key(e));
  EXPECT_EQ(seen, (std::vector<std::string>{"10 55 1048576 -", "10 8 1048576 -", "11 8 1048576 -", "11 55 0 -"}));

  // A letter with a combining accent, a skin-toned emoji and a letter: three characters.
  before = mark();
  phone->send(QStringLiteral("text"), engine::Value{{"text", "e\u0301\U0001F44D\U0001F3FDa"}});
  events = postedAfter(before, 6);
  seen.clear();
  for (const auto& e : events) seen.push_back(key(e));
  EXPECT_EQ(seen, (std::vector<std::string>{"10 0 - 2", "11 0 - 2", "10 0 - 4", "11 0 - 4", "10 0 - 1", "11 0 - 1"}));
}

TEST_F(InputEndToEnd, ClipboardIsReadAndWritten) {
  phone->send(QStringLiteral("get_clipboard"));
  auto content = phone->waitFor(QStringLiteral("clipboard_content"), seconds(10));
  ASSERT_TRUE(content);
  EXPECT_EQ((*content)["content"], "from the desktop");

  phone->send(QStringLiteral("set_clipboard"), engine::Value{{"content", "from the phone ✓"}});
  ASSERT_TRUE(waitUntil([&] { return !effects("pasteboardWritten").empty(); }, seconds(10)));
  phone->send(QStringLiteral("get_clipboard"));
  content = phone->waitFor(QStringLiteral("clipboard_content"), seconds(10));
  ASSERT_TRUE(content);
  EXPECT_EQ((*content)["content"], "from the phone ✓");
}

// Buttons and modifiers are desktop-wide: the first phone to leave lets go of the
// button another phone holds and of caps lock, each exactly once; the other
// phone's later disconnect releases no button a second time.
TEST_F(InputEndToEnd, DisconnectLetsGoOfHeldInputOnceForTheWholeDesktop) {
  PhoneClient other;
  ASSERT_TRUE(other.connectTo(program.controlPort()));
  ASSERT_TRUE(other.handshake(QStringLiteral("Other Phone"), seconds(10)));
  ASSERT_TRUE(other.auth(std::nullopt, seconds(15)));

  std::size_t before = mark();
  other.send(QStringLiteral("mouse_down"), engine::Value{{"button", "left"}});
  phone->send(QStringLiteral("key_down"), engine::Value{{"key", "capslock"}});
  ASSERT_EQ(postedAfter(before, 2).size(), 2u);

  const auto countAfter = [&](std::size_t mark, int type, std::optional<int> keyCode = std::nullopt) {
    int count = 0;
    const auto events = effects("eventPosted");
    for (std::size_t i = mark; i < events.size(); ++i) {
      if (events[i]["type"] != type) continue;
      if (keyCode && events[i].value("keyCode", -1) != *keyCode) continue;
      ++count;
    }
    return count;
  };
  constexpr int kLeftMouseUp = 2;
  constexpr int kKeyUp = 11;
  constexpr int kCapsLockKey = 57;

  before = mark();
  phone->close();
  ASSERT_TRUE(waitUntil([&] { return countAfter(before, kKeyUp, kCapsLockKey) == 1; }, seconds(5)));
  waitUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(countAfter(before, kLeftMouseUp), 1) << "the other phone's button goes up once";
  EXPECT_EQ(countAfter(before, kKeyUp, kCapsLockKey), 1);

  before = mark();
  other.close();
  ASSERT_TRUE(waitUntil([&] { return countAfter(before, kKeyUp) > 0; }, seconds(5)));  // the modifiers
  waitUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(countAfter(before, kLeftMouseUp), 0) << "no second, spurious release";
  EXPECT_EQ(countAfter(before, kKeyUp, kCapsLockKey), 0);
}

}  // namespace
}  // namespace glidex::test
