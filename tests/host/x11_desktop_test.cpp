#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "host/capture/screen_capturer.h"
#include "host/host_window_state.h"
#include "host/platform/x11/x11_desktop.h"
#include "tests/host/decoded_jpeg.h"
#include "tests/support/x11_canvas.h"
#include "tests/support/xvfb_server.h"

namespace host::testing {
namespace {

using glidex::test::XvfbServer;

struct Rgb {
  int r, g, b;
};

TEST(X11DesktopTest, ACapturedMonitorDecodesToWhatIsOnIt) {
  if (!XvfbServer::isInstalled()) GTEST_SKIP() << "Xvfb is not installed";
  XvfbServer xvfb;
  ASSERT_TRUE(xvfb.start(2048, 768));
  ASSERT_TRUE(xvfb.run(QStringLiteral("xrandr"), {QStringLiteral("--setmonitor"), QStringLiteral("left"),
                                                  QStringLiteral("1024/270x768/203+0+0"), QStringLiteral("screen")}));
  ASSERT_TRUE(xvfb.run(QStringLiteral("xrandr"), {QStringLiteral("--setmonitor"), QStringLiteral("right"),
                                                  QStringLiteral("1024/270x768/203+1024+0"), QStringLiteral("none")}));
  const Rgb quadrants[4] = {{230, 30, 30}, {30, 200, 40}, {40, 60, 220}, {240, 240, 240}};
  // A window over the second monitor painted in four flat quadrants.
  glidex::test::X11Canvas window;
  ASSERT_TRUE(window.open(xvfb.displayName(), QRect(1024, 0, 1024, 768)));
  for (int i = 0; i < 4; ++i) {
    const Rgb& c = quadrants[i];
    window.fill((i % 2) * 512, (i / 2) * 384, 512, 384, static_cast<unsigned long>((c.r << 16) | (c.g << 8) | c.b));
  }
  window.sync();

  const auto desktop = platform::X11Desktop::open(xvfb.displayName());
  ASSERT_TRUE(desktop);
  const auto screens = desktop->displays().screens();
  ASSERT_EQ(screens.size(), 2u);
  EXPECT_EQ(screens[1].frame, (platform::Rect{1024, 0, 1024, 768}));
  EXPECT_TRUE(desktop->x11ScreenPixels().usesSharedMemory());

  FrameReference reference;
  capture::ScreenCapturer capturer(*desktop, reference);
  const engine::Value reply = capturer.captureDisplayFrame(QStringLiteral("2"), 512, 80, true);
  ASSERT_TRUE(reply.contains("jpeg")) << reply.dump();
  EXPECT_EQ(reply["w"], 512);
  EXPECT_EQ(reply["h"], 384);
  const DecodedJpeg picture = decodeJpeg(reply["jpeg"].get_binary());
  ASSERT_EQ(picture.width, 512);
  ASSERT_EQ(picture.height, 384);
  ASSERT_FALSE(picture.rgb.empty());
  for (int i = 0; i < 4; ++i) {
    const int x = (i % 2) * 256 + 128;
    const int y = (i / 2) * 192 + 96;
    const auto pixel = picture.pixel(x, y);
    EXPECT_NEAR(pixel[0], quadrants[i].r, 12) << "quadrant " << i;
    EXPECT_NEAR(pixel[1], quadrants[i].g, 12) << "quadrant " << i;
    EXPECT_NEAR(pixel[2], quadrants[i].b, 12) << "quadrant " << i;
  }

  // The same picture again is unchanged; an unknown display is none.
  EXPECT_EQ(capturer.captureDisplayFrame(QStringLiteral("2"), 512, 80, false)["unchanged"], true);
  EXPECT_EQ(capturer.captureDisplayFrame(QStringLiteral("7"), 512, 80, false)["error"], "no_display");
}

}  // namespace
}  // namespace host::testing
