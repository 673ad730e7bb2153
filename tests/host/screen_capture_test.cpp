#include "host/capture/screen_capturer.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstring>

#include "host/capture/frame_buffer.h"
#include "host/capture/frame_change_test.h"
#include "host/capture/frame_size.h"
#include "tests/host/host_fixture.h"

namespace host::testing {
namespace {

using capture::FrameSize;
using engine::Value;

TEST(FrameSizeTest, ScalesDownToTheClampedWidthAndNeverUp) {
  struct Case {
    int width, height;
    std::int64_t maxWidth;
    FrameSize expected;
  };
  const Case cases[] = {
      {3024, 1964, 1280, {1280, 831}}, {3840, 2160, 1000, {1000, 563}},  // 562.5 rounds up
      {2880, 1800, 100, {320, 200}},   {5120, 2880, 5000, {1920, 1080}},
      {1280, 800, 1920, {1280, 800}},  {200, 100, 1280, {200, 100}},  // smaller than the minimum: as is
      {10000, 1, 320, {320, 1}},  // at least one row
  };
  for (const Case& c : cases) {
    EXPECT_EQ(capture::scaledFrameSize(c.width, c.height, c.maxWidth), c.expected)
        << c.width << "x" << c.height << " at " << c.maxWidth;
  }
  EXPECT_EQ(capture::jpegQuality(10), 20);
  EXPECT_EQ(capture::jpegQuality(60), 60);
  EXPECT_EQ(capture::jpegQuality(100), 95);
}

TEST(FrameChangeTest, ComparesEveryPixelByteButNotTheRowSlack) {
  constexpr int kWidth = 3;  // 12 bytes a row: one word and a 4-byte tail
  constexpr std::ptrdiff_t kStride = 16;
  constexpr int kHeight = 2;
  struct Case {
    std::ptrdiff_t offset;
    int delta;
    bool differs;
  };
  const Case cases[] = {
      {0, 4, false},  {0, 5, true},   {0, -4, false}, {0, -5, true},
      {3, 5, true},                       // the ignored fourth byte of a pixel counts
      {9, 5, true},   {11, -5, true},     // the tail after the last whole word
      {12, 200, false}, {15, 200, false},  // row slack
      {16 + 7, 5, true},                   // a later row
  };
  for (const Case& c : cases) {
    std::byte reference[kStride * kHeight];
    std::byte frame[kStride * kHeight];
    std::memset(reference, 100, sizeof reference);
    std::memcpy(frame, reference, sizeof frame);
    frame[c.offset] = static_cast<std::byte>(100 + c.delta);
    EXPECT_EQ(capture::framesDiffer(frame, reference, kWidth, kHeight, kStride), c.differs)
        << "byte " << c.offset << " by " << c.delta;
  }
  // Every byte within the threshold: a whole frame of small noise is unchanged.
  std::byte reference[kStride * kHeight];
  std::byte frame[kStride * kHeight];
  for (std::size_t i = 0; i < sizeof frame; ++i) {
    reference[i] = static_cast<std::byte>(100 + i % 50);
    frame[i] = static_cast<std::byte>(100 + i % 50 + ((i % 2) ? 4 : -4));
  }
  EXPECT_FALSE(capture::framesDiffer(frame, reference, kWidth, kHeight, kStride));
}

// Decodes a reply's JPEG and checks it is the reply's size.
void expectJpegOfReplySize(const Value& reply) {
  ASSERT_TRUE(reply.contains("jpeg")) << reply.dump();
  const auto& bytes = reply["jpeg"].get_binary();
  ASSERT_FALSE(bytes.empty());
  tjhandle decoder = tjInitDecompress();
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  ASSERT_EQ(tjDecompressHeader3(decoder, bytes.data(), bytes.size(), &width, &height, &subsampling, &colorspace), 0);
  std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 4);
  EXPECT_EQ(tjDecompress2(decoder, bytes.data(), bytes.size(), pixels.data(), width, 0, height, TJPF_BGRX, 0), 0);
  tjDestroy(decoder);
  EXPECT_EQ(width, reply["w"].get<int>());
  EXPECT_EQ(height, reply["h"].get<int>());
}

bool isFrame(const Value& reply) { return reply.is_object() && reply.size() == 3 && reply.contains("jpeg"); }

Value unchanged(int w, int h) { return {{"unchanged", true}, {"w", w}, {"h", h}}; }

Value error(const char* e) { return {{"error", e}}; }

QImage flatPicture(int width, int height, QRgb color) {
  QImage picture(width, height, QImage::Format_RGB32);
  picture.fill(color);
  return picture;
}

// The real host with one display of a known picture, called through the control channel.
class ScreenCaptureTest : public ::testing::Test {
 protected:
  void useDisplay(double width, double height, double scale = 1.0) {
    host.desktop->simulatedDisplays().setScreens({{1, QStringLiteral("Test"), {0, 0, width, height}, scale}});
  }
  Value capture(Value arguments) {
    const auto response = host.call("captureScreen", arguments);
    EXPECT_EQ(response.kind(), engine::MethodResponse::Kind::Success) << response.describe();
    return response.value();
  }
  Value capture(int maxWidth = 1920, bool force = false) {
    return capture(Value{{"display", "1"}, {"maxWidth", maxWidth}, {"quality", 60}, {"force", force}});
  }
  void reset() { EXPECT_TRUE(host.call("resetScreenCapture").value().is_null()); }

  HostFixture host;
};

TEST_F(ScreenCaptureTest, DefaultDesktopArrivesAsAJpegOfTheScaledSize) {
  const Value reply = capture(Value{{"display", ""}});  // the main display, 2880 x 1800 pixels, at 1280 wide
  EXPECT_TRUE(isFrame(reply)) << reply.dump().substr(0, 200);
  EXPECT_EQ(reply["w"], 1280);
  EXPECT_EQ(reply["h"], 800);
  expectJpegOfReplySize(reply);
  // A realistic desktop, not a flat picture: tens of kilobytes at quality 60.
  EXPECT_GT(reply["jpeg"].get_binary().size(), 20'000u);
  EXPECT_EQ(capture(Value::object()), unchanged(1280, 800));  // no display: the main display again
}

TEST_F(ScreenCaptureTest, DisplayPixelSizeIsFrameTimesScale) {
  useDisplay(1512, 982, 2);  // 3024 x 1964 pixels
  const Value reply = capture(1280);
  EXPECT_EQ(reply["w"], 1280);
  EXPECT_EQ(reply["h"], 831);
  expectJpegOfReplySize(reply);
}

TEST_F(ScreenCaptureTest, ChangeDetectionSequence) {
  useDisplay(640, 400);
  auto& pixels = host.desktop->simulatedScreenPixels();
  pixels.setPicture(1, flatPicture(640, 400, qRgb(100, 100, 100)));

  reset();
  EXPECT_TRUE(isFrame(capture()));
  EXPECT_EQ(capture(), unchanged(640, 400));
  EXPECT_TRUE(isFrame(capture(1920, true)));  // forced: a JPEG every time
  EXPECT_TRUE(isFrame(capture(1920, true)));
  EXPECT_EQ(capture(), unchanged(640, 400));

  pixels.repaint(1, QRect(0, 0, 640, 400), qRgb(104, 96, 104));  // every byte off by 4
  EXPECT_EQ(capture(), unchanged(640, 400));
  pixels.repaint(1, QRect(639, 399, 1, 1), qRgb(100, 100, 105));  // one byte off by 5
  EXPECT_TRUE(isFrame(capture()));
  EXPECT_EQ(capture(), unchanged(640, 400));

  reset();  // nothing changed, yet the next stream starts with a full frame
  EXPECT_TRUE(isFrame(capture()));
  EXPECT_EQ(capture(), unchanged(640, 400));
}

TEST_F(ScreenCaptureTest, AFrameOfAnotherWidthIsNeverUnchanged) {
  // 3000 x 100 at 336 and at 330 wide: both 11 rows of 1344 bytes, the same
  // bytes in the first 330 columns of a flat picture.
  useDisplay(3000, 100);
  host.desktop->simulatedScreenPixels().setPicture(1, flatPicture(3000, 100, qRgb(20, 40, 60)));
  EXPECT_EQ(capture(336)["w"], 336);
  EXPECT_EQ(capture(336), unchanged(336, 11));
  const Value narrower = capture(330);
  EXPECT_TRUE(isFrame(narrower));
  EXPECT_EQ(narrower["w"], 330);
  EXPECT_EQ(narrower["h"], 11);
  EXPECT_EQ(capture(330), unchanged(330, 11));
}

TEST_F(ScreenCaptureTest, ErrorsAndDefaults) {
  useDisplay(640, 400);
  EXPECT_EQ(capture(Value{{"display", "abc"}}), error("no_display"));
  EXPECT_EQ(capture(Value{{"display", "2"}}), error("no_display"));
  // Mistyped arguments take their defaults; a list is read as no arguments.
  EXPECT_TRUE(isFrame(capture(Value{{"display", 1}, {"maxWidth", "x"}, {"quality", 1.5}, {"force", "yes"}})));
  EXPECT_EQ(capture(Value::array({1, 2})), unchanged(640, 400));
  // A display whose picture has no pixels cannot be captured.
  useDisplay(0.5, 400);
  EXPECT_EQ(capture(), error("capture_failed"));
}

TEST_F(ScreenCaptureTest, ADisplayGoneBetweenCallsIsNoDisplay) {
  useDisplay(640, 400);
  EXPECT_TRUE(isFrame(capture()));
  host.desktop->simulatedDisplays().setScreens({{2, QStringLiteral("Other"), {0, 0, 640, 400}, 1.0}});
  EXPECT_EQ(capture(), error("no_display"));
}

// An encoder that fails while told to, for the reference-frame rule.
class SwitchableEncoder final : public capture::FrameEncoder {
 public:
  explicit SwitchableEncoder(bool& fail) : fail_(fail) {}
  std::optional<std::span<const std::uint8_t>> encode(const std::byte*, int, int, std::ptrdiff_t, int) override {
    if (fail_) return std::nullopt;
    return std::span<const std::uint8_t>(bytes_);
  }

 private:
  bool& fail_;
  std::uint8_t bytes_[3] = {0xff, 0xd8, 0xff};
};

TEST_F(ScreenCaptureTest, AFailedEncodeKeepsTheOldReference) {
  useDisplay(640, 400);
  auto& pixels = host.desktop->simulatedScreenPixels();
  pixels.setPicture(1, flatPicture(640, 400, qRgb(0, 0, 0)));
  bool fail = false;
  FrameReference reference;
  capture::ScreenCapturer capturer(*host.desktop, reference, std::make_unique<SwitchableEncoder>(fail));
  const auto captureOnce = [&] { return capturer.captureDisplayFrame(QStringLiteral("1"), 1920, 60, false); };

  EXPECT_TRUE(isFrame(captureOnce()));
  pixels.repaint(1, QRect(10, 10, 20, 20), qRgb(255, 255, 255));
  fail = true;
  EXPECT_EQ(captureOnce(), error("encode_failed"));
  fail = false;
  // The phone never got the repainted frame, so it is still a change.
  EXPECT_TRUE(isFrame(captureOnce()));
  EXPECT_EQ(captureOnce(), unchanged(640, 400));

  capturer.resetFrameCache();
  EXPECT_FALSE(reference.prevFrame);
  EXPECT_EQ(reference.prevFrameBytes, 0);
  EXPECT_TRUE(isFrame(captureOnce()));
  EXPECT_EQ(reference.prevFrameStride, capture::frameStride(640));
  EXPECT_EQ(reference.prevFrameBytes, capture::frameStride(640) * 400);
}

}  // namespace
}  // namespace host::testing
