#include <gtest/gtest.h>

#include <vector>

#include "host/capture/screen_capturer.h"
#include "host/host_window_state.h"
#include "host/platform/x11/x11_desktop.h"
#include "host/platform/x11/x11_screen_pixels.h"
#include "tests/host/decoded_jpeg.h"
#include "tests/support/x11_canvas.h"
#include "tests/support/xvfb_server.h"

namespace host::testing {
namespace {

using glidex::test::XvfbServer;

void expectColour(const engine::Value& reply, int x, int y, std::vector<int> expected) {
  const auto pixel = decodeJpeg(reply["jpeg"].get_binary()).pixel(x, y);
  ASSERT_EQ(pixel.size(), 3u) << "no pixel at " << x << "," << y;
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(pixel[c], expected[c], 12) << "channel " << c << " at " << x << "," << y;
}

TEST(X11ScreenDamageTest, AStillScreenIsNotCapturedAndWhatIsDrawnIsCapturedNext) {
  if (!XvfbServer::isInstalled()) GTEST_SKIP() << "Xvfb is not installed";
  XvfbServer xvfb;
  ASSERT_TRUE(xvfb.start(800, 600));
  // A window over the whole screen, as another program would draw on it.
  glidex::test::X11Canvas canvas;
  ASSERT_TRUE(canvas.open(xvfb.displayName(), QRect(0, 0, 800, 600)));
  canvas.fill(0, 0, 800, 600, 0x204060);
  canvas.sync();
  const auto desktop = platform::X11Desktop::open(xvfb.displayName());
  ASSERT_TRUE(desktop);
  auto& pixels = desktop->x11ScreenPixels();
  ASSERT_TRUE(pixels.tracksDamage());

  FrameReference reference;
  capture::ScreenCapturer capturer(*desktop, reference);
  const auto capture = [&](bool force = false, int maxWidth = 800) {
    return capturer.captureDisplayFrame(QStringLiteral("1"), maxWidth, 90, force);
  };
  const auto first = capture();
  ASSERT_TRUE(first.contains("jpeg")) << first.dump().substr(0, 200);
  expectColour(first, 400, 300, {0x20, 0x40, 0x60});

  // Still: answered without a capture.
  const auto captured = pixels.captureCount();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(capture()["unchanged"], true);
  EXPECT_EQ(pixels.captureCount(), captured);

  // A rectangle drawn by another program: the next request captures it, and
  // the frame shows it where it was drawn and the rest as before.
  canvas.fill(100, 200, 60, 40, 0xf0f0f0);
  canvas.sync();
  const auto drawn = capture();
  ASSERT_TRUE(drawn.contains("jpeg"));
  EXPECT_EQ(pixels.captureCount(), captured + 1);
  expectColour(drawn, 130, 220, {0xf0, 0xf0, 0xf0});
  expectColour(drawn, 400, 300, {0x20, 0x40, 0x60});
  EXPECT_EQ(capture()["unchanged"], true);
  EXPECT_EQ(pixels.captureCount(), captured + 1);

  // Drawn on, but the same pixels: captured and compared, still unchanged.
  canvas.fill(100, 200, 60, 40, 0xf0f0f0);
  canvas.sync();
  EXPECT_EQ(capture()["unchanged"], true);
  EXPECT_EQ(pixels.captureCount(), captured + 2);

  // Forced frames and a new width are captured although nothing was drawn.
  EXPECT_TRUE(capture(true).contains("jpeg"));
  EXPECT_EQ(pixels.captureCount(), captured + 3);
  const auto narrower = capture(false, 400);
  ASSERT_TRUE(narrower.contains("jpeg"));
  EXPECT_EQ(narrower["w"], 400);
  EXPECT_EQ(pixels.captureCount(), captured + 4);
  capturer.resetFrameCache();
  EXPECT_TRUE(capture(false, 400).contains("jpeg"));
  EXPECT_EQ(pixels.captureCount(), captured + 5);

  // Several areas drawn between two captures all arrive, at full width; only the first
  // capture copied the whole screen when the server can draw into shared memory.
  canvas.fill(0, 0, 10, 10, 0xff0000);
  canvas.fill(790, 590, 10, 10, 0x00ff00);
  canvas.fill(300, 100, 200, 100, 0x0000ff);
  canvas.sync();
  const auto several = capture();
  ASSERT_TRUE(several.contains("jpeg"));
  expectColour(several, 400, 150, {0, 0, 0xff});
  expectColour(several, 4, 4, {0xff, 0, 0});
  expectColour(several, 795, 595, {0, 0xff, 0});
  expectColour(several, 600, 400, {0x20, 0x40, 0x60});
  if (pixels.copiesDrawnAreasOnly()) {
    EXPECT_EQ(pixels.fullCaptureCount(), 1u);
  }
}

// The drawn-area copy on a monitor away from the root window's origin: what is
// drawn there lands in the frame at its place on that monitor, near its first
// corner and its last alike, and drawing on the other monitor is no change to it.
TEST(X11ScreenDamageTest, DrawnAreasOfAMonitorAwayFromTheOriginLandWhereTheyWereDrawn) {
  if (!XvfbServer::isInstalled()) GTEST_SKIP() << "Xvfb is not installed";
  constexpr int kLeft = 800, kTop = 100, kWidth = 640, kHeight = 480;
  XvfbServer xvfb;
  ASSERT_TRUE(xvfb.start(kLeft + kWidth, 600));
  ASSERT_TRUE(xvfb.run(QStringLiteral("xrandr"), {QStringLiteral("--setmonitor"), QStringLiteral("first"),
                                                  QStringLiteral("800/211x600/158+0+0"), QStringLiteral("screen")}));
  ASSERT_TRUE(xvfb.run(QStringLiteral("xrandr"),
                       {QStringLiteral("--setmonitor"), QStringLiteral("second"),
                        QStringLiteral("%1/169x%2/127+%3+%4").arg(kWidth).arg(kHeight).arg(kLeft).arg(kTop),
                        QStringLiteral("none")}));
  glidex::test::X11Canvas canvas;
  ASSERT_TRUE(canvas.open(xvfb.displayName(), QRect(0, 0, kLeft + kWidth, 600)));
  canvas.fill(0, 0, kLeft + kWidth, 600, 0x204060);
  canvas.sync();
  const auto desktop = platform::X11Desktop::open(xvfb.displayName());
  ASSERT_TRUE(desktop);
  ASSERT_EQ(desktop->displays().screens().size(), 2u);
  auto& pixels = desktop->x11ScreenPixels();
  if (!pixels.copiesDrawnAreasOnly()) GTEST_SKIP() << "this X server cannot draw into shared memory";

  FrameReference reference;
  capture::ScreenCapturer capturer(*desktop, reference);
  const auto capture = [&] { return capturer.captureDisplayFrame(QStringLiteral("2"), kWidth, 90, false); };
  const auto first = capture();
  ASSERT_TRUE(first.contains("jpeg")) << first.dump().substr(0, 200);
  ASSERT_EQ(first["w"], kWidth);
  const auto fullCaptures = pixels.fullCaptureCount();

  struct Case {
    const char* where;
    int x, y;  // on the second monitor
    unsigned long rgb;
    std::vector<int> colour;
  };
  const Case cases[] = {
      {"near its first corner", 20, 10, 0xf0f0f0, {0xf0, 0xf0, 0xf0}},
      {"near its last corner", kWidth - 60, kHeight - 40, 0xff0000, {0xff, 0, 0}},
      {"in its middle", 300, 200, 0x00ff00, {0, 0xff, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    canvas.fill(kLeft + c.x, kTop + c.y, 40, 30, c.rgb);
    canvas.sync();
    const auto drawn = capture();
    ASSERT_TRUE(drawn.contains("jpeg")) << drawn.dump().substr(0, 200);
    expectColour(drawn, c.x + 20, c.y + 15, c.colour);
    expectColour(drawn, c.x - 10, c.y + 15, {0x20, 0x40, 0x60});
  }
  EXPECT_EQ(pixels.fullCaptureCount(), fullCaptures) << "only the drawn areas were copied";

  // Drawn on the first monitor only: the second is as it was.
  const auto captured = pixels.captureCount();
  canvas.fill(100, 100, 200, 200, 0xffffff);
  canvas.sync();
  EXPECT_EQ(capture()["unchanged"], true);
  EXPECT_EQ(pixels.captureCount(), captured);
}

}  // namespace
}  // namespace host::testing
