// The screen-sharing values: settings clamping and their interval, capture and
// cursor replies as the library reads them, and the stop reasons' names.
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/core/services/screen/screen_cursor_pos.h"
#include "app/core/services/screen/screen_frame_result.h"
#include "app/core/services/screen/screen_stop_reason.h"
#include "app/core/services/screen/screen_stream_settings.h"

namespace glidex {
namespace {

using engine::Value;

// Only the byte count matters to the tests that use this, since they compare the parsed JPEG size;
// the fill byte is arbitrary.
Value bytes(std::size_t count) { return Value::binary(std::vector<std::uint8_t>(count, 0xAB)); }

// The clamping limits the cases show are width 320 to 1920, fps 1 to 20 and quality 20 to 90; any
// value left out takes its default.
TEST(ScreenStreamSettingsTest, ConstructionTakesDefaultsAndClamps) {
  const ScreenStreamSettings defaults;
  EXPECT_EQ(defaults.maxWidth(), 1280);
  EXPECT_EQ(defaults.fps(), 12);
  EXPECT_EQ(defaults.quality(), 60);

  // Each value is below or above its range: 100 rises to 320, 0 fps rises to 1, and quality 95
  // falls to 90.
  const ScreenStreamSettings low(100, 0, 95);
  EXPECT_EQ(low.maxWidth(), 320);
  EXPECT_EQ(low.fps(), 1);
  EXPECT_EQ(low.quality(), 90);

  EXPECT_EQ(ScreenStreamSettings(5000).maxWidth(), 1920);
  EXPECT_EQ(ScreenStreamSettings(std::nullopt, 30, 5).fps(), 20);
  EXPECT_EQ(ScreenStreamSettings(std::nullopt, 30, 5).quality(), 20);
}

// The return value reports only a change of the width limit. Fps and quality changes are still
// stored and clamped, but apply answers false for them.
TEST(ScreenStreamSettingsTest, ApplyAnswersTrueOnlyForAChangedWidthLimit) {
  ScreenStreamSettings settings(1920);
  // 2500 clamps to 1920, which equals the stored limit, so nothing changes.
  EXPECT_FALSE(settings.apply(std::nullopt, 2500, std::nullopt)) << "clamps to the stored 1920";
  EXPECT_EQ(settings.maxWidth(), 1920);

  ScreenStreamSettings standard;
  EXPECT_TRUE(standard.apply(std::nullopt, 1000, std::nullopt));
  EXPECT_EQ(standard.maxWidth(), 1000);

  EXPECT_FALSE(standard.apply(30, std::nullopt, std::nullopt));
  EXPECT_EQ(standard.fps(), 20);
  EXPECT_FALSE(standard.apply(std::nullopt, std::nullopt, 10));
  EXPECT_EQ(standard.quality(), 20);
  EXPECT_FALSE(standard.apply(std::nullopt, 1000, std::nullopt)) << "the same width changes nothing";
}

// The interval is 1000 ms divided by fps, rounded to the nearest millisecond with halves going up.
// For example, 16 fps gives 62.5, which becomes 63, and 6 fps gives 166.67, which becomes 167.
TEST(ScreenStreamSettingsTest, FrameIntervalRoundsHalvesUp) {
  const int expected[] = {1000, 500, 333, 250, 200, 167, 143, 125, 111, 100,
                          91,   83,  77,  71,  67,  63,  59,  56,  53,  50};
  for (int fps = 1; fps <= 20; ++fps) {
    EXPECT_EQ(ScreenStreamSettings(std::nullopt, fps).frameInterval().count(), expected[fps - 1]) << fps << " fps";
  }
}

// Each case gives the reply from the channel and the expected parse. A failed parse yields the
// error text with no size and no bytes, and "unchanged" counts only when it is a real boolean
// true.
TEST(ScreenFrameResultTest, ParsesEveryReplyShape) {
  struct Case {
    const char* name;
    Value reply;
    const char* error;  // nullptr: no error
    bool unchanged;
    int w, h;
    int jpegBytes;
  };
  const Case cases[] = {
      {"not a map", Value::array(), "capture_failed", false, 0, 0, 0},
      {"error text", Value::object({{"error", "no_display"}}), "no_display", false, 0, 0, 0},
      {"empty error with a frame", Value::object({{"error", ""}, {"jpeg", bytes(10)}, {"w", 640}, {"h", 400}}),
       nullptr, false, 640, 400, 10},
      {"null error with a frame", Value::object({{"error", nullptr}, {"jpeg", bytes(3)}, {"w", 1}, {"h", 1}}), nullptr,
       false, 1, 1, 3},
      {"unchanged without sizes", Value::object({{"unchanged", true}}), nullptr, true, 0, 0, 0},
      {"unchanged with sizes", Value::object({{"unchanged", true}, {"w", 1280}, {"h", 800}}), nullptr, true, 1280, 800,
       0},
      {"unchanged as text, judged as a frame",
       Value::object({{"unchanged", "true"}, {"jpeg", bytes(4)}, {"w", 2}, {"h", 2}}), nullptr, false, 2, 2, 4},
      {"unchanged as text without bytes", Value::object({{"unchanged", "true"}}), "capture_failed", false, 0, 0, 0},
      {"zero height", Value::object({{"jpeg", bytes(4)}, {"w", 640}, {"h", 0}}), "capture_failed", false, 0, 0, 0},
      {"empty bytes", Value::object({{"jpeg", bytes(0)}, {"w", 640}, {"h", 400}}), "capture_failed", false, 0, 0, 0},
      {"a list in place of bytes", Value::object({{"jpeg", Value::array({1, 2, 3})}, {"w", 640}, {"h", 400}}),
       "capture_failed", false, 0, 0, 0},
      {"fractional width", Value::object({{"jpeg", bytes(1)}, {"w", 1279.9}, {"h", 800}}), nullptr, false, 1279, 800, 1},
  };
  // SCOPED_TRACE labels any failure with the case name, so one bad row is easy to find in the
  // shared loop.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = ScreenFrameResult::fromChannel(c.reply);
    if (c.error) {
      ASSERT_TRUE(result.errorText().has_value());
      EXPECT_EQ(*result.errorText(), QString::fromLatin1(c.error));
    } else {
      EXPECT_FALSE(result.errorText().has_value());
    }
    EXPECT_EQ(result.unchanged(), c.unchanged);
    EXPECT_EQ(result.w(), c.w);
    EXPECT_EQ(result.h(), c.h);
    EXPECT_EQ(result.jpeg().size(), c.jpegBytes);
    // hasFrame follows the JPEG size alone, so an unchanged reply that carries sizes still has no
    // frame.
    EXPECT_EQ(result.hasFrame(), c.jpegBytes > 0);
  }
  // A size given as text throws instead of returning capture_failed, so callers must catch the
  // exception around fromChannel.
  EXPECT_THROW(ScreenFrameResult::fromChannel(Value::object({{"w", "640"}})), std::runtime_error)
      << "a size of another type fails the parse (the caller makes it capture_failed)";
}

// x and y are clamped into 0 to 1, and an integer 1 reads as 1.0. A position exists only when
// onDisplay is boolean true and both coordinates are present; a missing key, false, text "true" or
// a null reply gives nothing, while a coordinate given as text throws.
TEST(ScreenCursorPosTest, ParsesOnlyAPositionOnTheDisplay) {
  const auto clamped = ScreenCursorPos::fromChannel(Value::object({{"onDisplay", true}, {"x", 1.5}, {"y", -0.2}}));
  ASSERT_TRUE(clamped.has_value());
  EXPECT_EQ(clamped->x, 1.0);
  EXPECT_EQ(clamped->y, 0.0);

  const auto inside = ScreenCursorPos::fromChannel(Value::object({{"onDisplay", true}, {"x", 0.25}, {"y", 1}}));
  ASSERT_TRUE(inside.has_value());
  EXPECT_EQ(inside->x, 0.25);
  EXPECT_EQ(inside->y, 1.0);

  EXPECT_FALSE(ScreenCursorPos::fromChannel(Value::object({{"onDisplay", true}, {"x", 0.5}})));
  EXPECT_FALSE(ScreenCursorPos::fromChannel(Value::object({{"onDisplay", false}, {"x", 0.5}, {"y", 0.5}})));
  EXPECT_FALSE(ScreenCursorPos::fromChannel(Value::object({{"onDisplay", "true"}, {"x", 0.5}, {"y", 0.5}})));
  EXPECT_FALSE(ScreenCursorPos::fromChannel(Value(nullptr)));
  EXPECT_THROW(ScreenCursorPos::fromChannel(Value::object({{"onDisplay", true}, {"x", "0.5"}, {"y", 0.5}})),
               std::runtime_error);
}

// These names are sent to phones as the stop reason, so renaming an enumerator changes what phones
// receive. toString gives a qualified form that is not meant for the wire.
TEST(ScreenStopReasonTest, NamesAreTheTextsPhonesReceive) {
  EXPECT_EQ(screenStopReasonName(ScreenStopReason::requested), "requested");
  EXPECT_EQ(screenStopReasonName(ScreenStopReason::clientGone), "clientGone");
  EXPECT_EQ(screenStopReasonName(ScreenStopReason::displayGone), "displayGone");
  EXPECT_EQ(screenStopReasonName(ScreenStopReason::captureFailed), "captureFailed");
  EXPECT_EQ(screenStopReasonName(ScreenStopReason::permissionLost), "permissionLost");
  EXPECT_EQ(toString(ScreenStopReason::displayGone), "ScreenStopReason.displayGone");
}

}  // namespace
}  // namespace glidex
