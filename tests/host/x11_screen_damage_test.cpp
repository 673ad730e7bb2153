#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <vector>

#include "host/capture/screen_capturer.h"
#include "host/host_window_state.h"
#include "host/platform/x11/x11_desktop.h"
#include "host/platform/x11/x11_screen_pixels.h"
#include "tests/support/xvfb_server.h"

#include <X11/Xlib.h>

namespace host::testing {
namespace {

using glidex::test::XvfbServer;

// A window over the whole screen, as another program would draw on it.
class Canvas {
 public:
  explicit Canvas(const QString& displayName) : display_(XOpenDisplay(displayName.toLocal8Bit().constData())) {}
  ~Canvas() {
    if (display_) XCloseDisplay(display_);
  }
  bool open(int width, int height) {
    if (!display_) return false;
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                            CWOverrideRedirect, &attributes);
    XMapRaised(display_, window_);
    gc_ = XCreateGC(display_, window_, 0, nullptr);
    fill(0, 0, width, height, 0x204060);
    return true;
  }
  // Draws and waits until the server has done it.
  void fill(int x, int y, int width, int height, unsigned long rgb) {
    XSetForeground(display_, gc_, rgb);
    XFillRectangle(display_, window_, gc_, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSync(display_, False);
  }

 private:
  Display* display_;
  Window window_ = 0;
  GC gc_{};
};

// The decoded RGB pixel at (x, y) of a reply's JPEG.
std::vector<int> pixelOf(const engine::Value& reply, int x, int y) {
  const auto& jpeg = reply["jpeg"].get_binary();
  tjhandle decoder = tjInitDecompress();
  int width = 0;
  int height = 0;
  int subsampling = 0;
  int colorspace = 0;
  std::vector<unsigned char> rgb;
  if (tjDecompressHeader3(decoder, jpeg.data(), static_cast<unsigned long>(jpeg.size()), &width, &height, &subsampling,
                          &colorspace) == 0) {
    rgb.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    tjDecompress2(decoder, jpeg.data(), static_cast<unsigned long>(jpeg.size()), rgb.data(), width, 0, height, TJPF_RGB, 0);
  }
  tjDestroy(decoder);
  if (rgb.empty() || x >= width || y >= height) return {};
  const unsigned char* p = &rgb[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3];
  return {p[0], p[1], p[2]};
}

void expectColour(const engine::Value& reply, int x, int y, std::vector<int> expected) {
  const auto pixel = pixelOf(reply, x, y);
  ASSERT_EQ(pixel.size(), 3u) << "no pixel at " << x << "," << y;
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(pixel[c], expected[c], 12) << "channel " << c << " at " << x << "," << y;
}

TEST(X11ScreenDamageTest, AStillScreenIsNotCapturedAndWhatIsDrawnIsCapturedNext) {
  if (!XvfbServer::isInstalled()) GTEST_SKIP() << "Xvfb is not installed";
  XvfbServer xvfb;
  ASSERT_TRUE(xvfb.start(800, 600));
  Canvas canvas(xvfb.displayName());
  ASSERT_TRUE(canvas.open(800, 600));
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
  const auto drawn = capture();
  ASSERT_TRUE(drawn.contains("jpeg"));
  EXPECT_EQ(pixels.captureCount(), captured + 1);
  expectColour(drawn, 130, 220, {0xf0, 0xf0, 0xf0});
  expectColour(drawn, 400, 300, {0x20, 0x40, 0x60});
  EXPECT_EQ(capture()["unchanged"], true);
  EXPECT_EQ(pixels.captureCount(), captured + 1);

  // Drawn on, but the same pixels: captured and compared, still unchanged.
  canvas.fill(100, 200, 60, 40, 0xf0f0f0);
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

}  // namespace
}  // namespace host::testing
