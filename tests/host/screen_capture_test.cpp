#include "host/capture/screen_capturer.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "host/capture/frame_buffer.h"
#include "host/capture/frame_change_test.h"
#include "host/capture/frame_scaler.h"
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

// A picture of w × h BGRX pixels whose bytes come from `byteAt(x, y, channel)`.
std::vector<std::uint8_t> picture(int width, int height, std::ptrdiff_t stride, int (*byteAt)(int, int, int)) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(stride) * height, 0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < 4; ++c) pixels[y * stride + x * 4 + c] = static_cast<std::uint8_t>(byteAt(x, y, c));
    }
  }
  return pixels;
}

TEST(FrameScalerTest, ScaledPixelsAverageTheSourceUnderThem) {
  struct Case {
    int sourceWidth, sourceHeight, width, height;
  };
  // Factors below and above two, and a copy at the same size.
  const Case cases[] = {{2880, 1800, 1280, 800}, {2880, 1800, 1920, 1200}, {1000, 300, 320, 96}, {640, 400, 640, 400}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.sourceWidth << "x" << c.sourceHeight << " -> " << c.width << "x" << c.height);
    const std::ptrdiff_t sourceStride = c.sourceWidth * 4 + 32;  // with slack
    // Blue rises along the rows, green down the columns; red is flat and the fourth byte too.
    static int sourceWidth = 0;
    static int sourceHeight = 0;
    sourceWidth = c.sourceWidth;
    sourceHeight = c.sourceHeight;
    const auto source = picture(c.sourceWidth, c.sourceHeight, sourceStride, [](int x, int y, int channel) {
      switch (channel) {
        case 0: return x * 255 / (sourceWidth - 1);
        case 1: return y * 255 / std::max(1, sourceHeight - 1);
        case 2: return 77;
        default: return 200;
      }
    });
    const platform::DisplayPixels pixels{source.data(), c.sourceWidth, c.sourceHeight, sourceStride, std::nullopt};
    const std::ptrdiff_t stride = capture::frameStride(c.width);
    std::vector<std::byte> frame(static_cast<std::size_t>(stride) * c.height, std::byte{0xab});
    capture::FrameScaler scaler;
    ASSERT_TRUE(scaler.scale(pixels, frame.data(), c.width, c.height, stride).has_value());
    for (int y = 0; y < c.height; ++y) {
      // Where the centre of the output pixel falls in the source.
      const double sourceY = (y + 0.5) * c.sourceHeight / c.height - 0.5;
      for (int x = 0; x < c.width; ++x) {
        const double sourceX = (x + 0.5) * c.sourceWidth / c.width - 0.5;
        const auto* p = reinterpret_cast<const std::uint8_t*>(frame.data() + y * stride + x * 4);
        ASSERT_NEAR(p[0], sourceX * 255 / (c.sourceWidth - 1), 4.0) << "blue at " << x << "," << y;
        ASSERT_NEAR(p[1], sourceY * 255 / std::max(1, c.sourceHeight - 1), 4.0) << "green at " << x << "," << y;
        // The filter rounds down: a flat colour may come out 1 % darker.
        ASSERT_NEAR(p[2], 77, 1) << "red at " << x << "," << y;
        ASSERT_NEAR(p[3], 200, 2) << "fourth byte at " << x << "," << y;
      }
      // The row slack is left alone.
      for (std::ptrdiff_t i = c.width * 4; i < stride; ++i) ASSERT_EQ(frame[y * stride + i], std::byte{0xab});
    }
  }
}

TEST(FrameScalerTest, AnAreaIsScaledAgainExactlyAsTheWholePictureWouldBe) {
  constexpr int kSourceWidth = 2880;
  constexpr int kSourceHeight = 1800;
  const std::ptrdiff_t sourceStride = kSourceWidth * 4;
  auto source = picture(kSourceWidth, kSourceHeight, sourceStride, [](int x, int y, int c) { return (x * 7 + y * 13 + c * 51) % 251; });
  const platform::DisplayPixels pixels{source.data(), kSourceWidth, kSourceHeight, sourceStride, std::nullopt};
  for (const int width : {1280, 1920}) {
    const int height = width * kSourceHeight / kSourceWidth;
    const std::ptrdiff_t stride = capture::frameStride(width);
    std::vector<std::byte> kept(static_cast<std::size_t>(stride) * height);
    capture::FrameScaler scaler;
    ASSERT_TRUE(scaler.scale(pixels, kept.data(), width, height, stride).has_value());
    // Draw into the source, then scale only the area drawn on.
    const platform::Rect drawn{1200, 900, 37, 24};
    for (int y = 900; y < 924; ++y) std::memset(&source[y * sourceStride + 1200 * 4], 0xee, 37 * 4);
    const auto rows = scaler.scale(pixels, kept.data(), width, height, stride, drawn);
    ASSERT_TRUE(rows.has_value());
    EXPECT_LE(rows->first, 900 * height / kSourceHeight);
    EXPECT_GE(rows->end, 924 * height / kSourceHeight);
    EXPECT_LT(rows->end - rows->first, 30);
    EXPECT_TRUE(scaler.scale(pixels, kept.data(), width, height, stride, platform::Rect{})->empty());
    std::vector<std::byte> whole(kept.size());
    ASSERT_TRUE(scaler.scale(pixels, whole.data(), width, height, stride).has_value());
    for (int y = 0; y < height; ++y) {
      ASSERT_EQ(std::memcmp(kept.data() + y * stride, whole.data() + y * stride, static_cast<std::size_t>(width) * 4), 0)
          << "row " << y << " at width " << width;
    }
  }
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

TEST_F(ScreenCaptureTest, AStillScreenIsNotCapturedUntilSomethingIsDrawn) {
  useDisplay(640, 400);
  auto& pixels = host.desktop->simulatedScreenPixels();
  pixels.setPicture(1, flatPicture(640, 400, qRgb(100, 100, 100)));
  reset();
  EXPECT_TRUE(isFrame(capture()));
  const auto captured = pixels.captureCount();
  EXPECT_EQ(capture(), unchanged(640, 400));
  EXPECT_EQ(capture(), unchanged(640, 400));
  EXPECT_EQ(pixels.captureCount(), captured);

  // The frames the library forces, and a new width, are captured all the same.
  EXPECT_TRUE(isFrame(capture(1920, true)));
  EXPECT_EQ(pixels.captureCount(), captured + 1);
  EXPECT_TRUE(isFrame(capture(320)));
  EXPECT_EQ(capture(320), unchanged(320, 200));
  EXPECT_EQ(pixels.captureCount(), captured + 2);

  // A repaint is captured and compared: within the noise it stays unchanged, a
  // real change is a frame; then the screen is still again.
  pixels.repaint(1, QRect(0, 0, 640, 400), qRgb(102, 102, 102));
  EXPECT_EQ(capture(320), unchanged(320, 200));
  EXPECT_EQ(pixels.captureCount(), captured + 3);
  EXPECT_EQ(capture(320), unchanged(320, 200));
  EXPECT_EQ(pixels.captureCount(), captured + 3);
  pixels.repaint(1, QRect(100, 100, 40, 40), qRgb(255, 0, 0));
  EXPECT_TRUE(isFrame(capture(320)));
  EXPECT_EQ(capture(320), unchanged(320, 200));
  EXPECT_EQ(pixels.captureCount(), captured + 4);
  // Scaled again only where drawn, the frame sent is the one a whole capture gives.
  FrameReference fresh;
  capture::ScreenCapturer whole(*host.desktop, fresh);
  ASSERT_TRUE(isFrame(whole.captureDisplayFrame(QStringLiteral("1"), 320, 60, true)));
  const FrameReference& sent = host.window->frameReference();
  ASSERT_EQ(sent.prevFrameBytes, fresh.prevFrameBytes);
  for (std::int64_t y = 0; y < fresh.prevFrameHeight; ++y) {
    const std::int64_t at = y * fresh.prevFrameStride;
    ASSERT_EQ(std::memcmp(sent.prevFrame.get() + at, fresh.prevFrame.get() + at, 320 * 4), 0) << "row " << y;
  }

  // A new resolution, another display of the same size, and a reset are never
  // taken for the picture the reference frame stands for.
  useDisplay(320, 200);
  EXPECT_TRUE(isFrame(capture(320)));
  host.desktop->simulatedDisplays().setScreens(
      {{1, QStringLiteral("Test"), {0, 0, 320, 200}, 1.0}, {2, QStringLiteral("Other"), {320, 0, 320, 200}, 1.0}});
  pixels.setPicture(2, flatPicture(320, 200, qRgb(0, 0, 250)));
  EXPECT_TRUE(isFrame(capture(Value{{"display", "2"}, {"maxWidth", 320}})));
  EXPECT_TRUE(isFrame(capture(320)));
  reset();
  EXPECT_TRUE(isFrame(capture(320)));
  EXPECT_EQ(capture(320), unchanged(320, 200));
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
