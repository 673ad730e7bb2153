#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <memory>
#include <vector>

#include "host/capture/screen_capturer.h"
#include "host/host_window_state.h"
#include "host/platform/x11/x11_desktop.h"
#include "tests/support/xvfb_server.h"

#include <X11/Xlib.h>

namespace host::testing {
namespace {

using glidex::test::XvfbServer;

struct Rgb {
  int r, g, b;
};

// A window over the second monitor painted in four flat quadrants.
class PaintedWindow {
 public:
  explicit PaintedWindow(const QString& displayName) : display_(XOpenDisplay(displayName.toLocal8Bit().constData())) {}
  ~PaintedWindow() {
    if (display_) XCloseDisplay(display_);
  }

  bool paint(int x, int y, int width, int height, const Rgb (&quadrants)[4]) {
    if (!display_) return false;
    const int screen = DefaultScreen(display_);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    const Window window = XCreateWindow(display_, RootWindow(display_, screen), x, y, static_cast<unsigned>(width),
                                        static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                                        CWOverrideRedirect, &attributes);
    XMapRaised(display_, window);
    XSync(display_, False);
    const GC gc = XCreateGC(display_, window, 0, nullptr);
    for (int i = 0; i < 4; ++i) {
      const Rgb& c = quadrants[i];
      XSetForeground(display_, gc, static_cast<unsigned long>((c.r << 16) | (c.g << 8) | c.b));
      XFillRectangle(display_, window, gc, (i % 2) * width / 2, (i / 2) * height / 2, static_cast<unsigned>(width / 2),
                     static_cast<unsigned>(height / 2));
    }
    XFreeGC(display_, gc);
    XSync(display_, False);
    return true;
  }

 private:
  Display* display_;
};

std::vector<unsigned char> decode(const std::vector<std::uint8_t>& jpeg, int& width, int& height) {
  tjhandle decoder = tjInitDecompress();
  int subsampling = 0;
  int colorspace = 0;
  std::vector<unsigned char> rgb;
  if (tjDecompressHeader3(decoder, jpeg.data(), static_cast<unsigned long>(jpeg.size()), &width, &height, &subsampling,
                          &colorspace) == 0) {
    rgb.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    if (tjDecompress2(decoder, jpeg.data(), static_cast<unsigned long>(jpeg.size()), rgb.data(), width, 0, height,
                      TJPF_RGB, 0) != 0) {
      rgb.clear();
    }
  }
  tjDestroy(decoder);
  return rgb;
}

TEST(X11DesktopTest, ACapturedMonitorDecodesToWhatIsOnIt) {
  if (!XvfbServer::isInstalled()) GTEST_SKIP() << "Xvfb is not installed";
  XvfbServer xvfb;
  ASSERT_TRUE(xvfb.start(2048, 768));
  ASSERT_TRUE(xvfb.run(QStringLiteral("xrandr"), {QStringLiteral("--setmonitor"), QStringLiteral("left"),
                                                  QStringLiteral("1024/270x768/203+0+0"), QStringLiteral("screen")}));
  ASSERT_TRUE(xvfb.run(QStringLiteral("xrandr"), {QStringLiteral("--setmonitor"), QStringLiteral("right"),
                                                  QStringLiteral("1024/270x768/203+1024+0"), QStringLiteral("none")}));
  const Rgb quadrants[4] = {{230, 30, 30}, {30, 200, 40}, {40, 60, 220}, {240, 240, 240}};
  PaintedWindow window(xvfb.displayName());
  ASSERT_TRUE(window.paint(1024, 0, 1024, 768, quadrants));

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
  int width = 0;
  int height = 0;
  const auto rgb = decode(reply["jpeg"].get_binary(), width, height);
  ASSERT_EQ(width, 512);
  ASSERT_EQ(height, 384);
  ASSERT_FALSE(rgb.empty());
  for (int i = 0; i < 4; ++i) {
    const int x = (i % 2) * 256 + 128;
    const int y = (i / 2) * 192 + 96;
    const unsigned char* pixel = &rgb[(static_cast<size_t>(y) * 512 + static_cast<size_t>(x)) * 3];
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
