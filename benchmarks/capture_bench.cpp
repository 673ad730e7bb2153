// The host's capture area on a 2880 x 1800 display, at frame widths 1280 and
// 1920: per changed frame (capture, scale, change test, encode, as the area
// does them) against a bare tjCompress2 of the very same scaled frame, measured
// in turns; and the cost of a still screen (a request answered "unchanged")
// in percent of one core at 20 frames per second.
//
//   capture_bench [frames=100] [quality=60] [x11]
//
// The simulated desktop is always measured. With "x11" the X server in $DISPLAY
// is too (start one of 2880 x 1800, e.g. Xvfb :9 -screen 0 2880x1800x24):
// captured through the X11 layer, with the changes painted into a window on it.
#include <turbojpeg.h>

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "benchmarks/bench_support.h"
#include "host/allocator_tuning.h"
#include "host/capture/screen_capturer.h"
#include "host/platform/simulated/simulated_desktop.h"
#include "host/platform/x11/x11_desktop.h"
#include "host/platform/x11/x11_screen_pixels.h"
#include "tests/support/x11_canvas.h"

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsOf(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A desktop-like picture on a canvas over the X screen: a shaded wallpaper and
// a window with lines of text-like marks.
void paintDesktop(glidex::test::X11Canvas& canvas, int width, int height) {
  for (int y = 0; y < height; y += 8) canvas.fill(0, y, width, 8, 0x203040 + (y * 64 / height) * 0x010101);
  canvas.fill(600, 300, 1600, 1100, 0xf4f4f4);
  for (int line = 0; line < 40; ++line) {
    for (int word = 0; word < 18; ++word) {
      canvas.fill(640 + word * 80, 340 + line * 26, 50 + (line * 7 + word * 13) % 25, 12, 0x303030);
    }
  }
  canvas.sync();
}

double median(std::vector<double> values) { return bench::percentile(std::move(values), 0.5); }

// One bare tjCompress2 of a frame, as a phone's JPEG would be made without the host around it.
class BareEncoder {
 public:
  BareEncoder() : handle_(tjInitCompress()) {}
  ~BareEncoder() {
    tjFree(out_);
    tjDestroy(handle_);
  }
  double milliseconds(const std::byte* frame, int width, int height, std::ptrdiff_t stride, int quality) {
    const unsigned long needed = tjBufSize(width, height, TJSAMP_420);
    if (needed > capacity_) {
      tjFree(out_);
      out_ = tjAlloc(static_cast<int>(needed));
      capacity_ = needed;
    }
    unsigned long size = capacity_;
    return millisecondsOf([&] {
      tjCompress2(handle_, reinterpret_cast<const unsigned char*>(frame), width, static_cast<int>(stride), height,
                  TJPF_BGRX, &out_, &size, TJSAMP_420, quality, TJFLAG_NOREALLOC);
    });
  }

 private:
  tjhandle handle_;
  unsigned char* out_ = nullptr;
  unsigned long capacity_ = 0;
};

struct Row {
  double changed = 0;    // ms per changed frame through the capture area
  double bare = 0;       // ms of the bare encode of the same frame
  double unchanged = 0;  // ms of a request on a still screen
  double jpegKb = 0;
};

// Runs `frames` changed frames, each followed by its bare encode and by a
// request on the still screen, at one frame width.
Row measureRow(host::platform::Platform& desktop, const std::function<void(int)>& changeScreen, int maxWidth,
               int frames, int quality) {
  host::FrameReference reference;
  host::capture::ScreenCapturer area(desktop, reference);
  BareEncoder bare;
  area.captureDisplayFrame(QStringLiteral("1"), maxWidth, quality, true);
  std::vector<double> changed;
  std::vector<double> bareMs;
  std::vector<double> unchanged;
  double jpegBytes = 0;
  for (int i = 0; i < frames; ++i) {
    changeScreen(i);
    engine::Value reply;
    changed.push_back(millisecondsOf([&] { reply = area.captureDisplayFrame(QStringLiteral("1"), maxWidth, quality, false); }));
    if (!reply.contains("jpeg")) {
      std::fprintf(stderr, "frame %d was not seen as changed\n", i);
      std::exit(1);
    }
    jpegBytes += static_cast<double>(reply["jpeg"].get_binary().size());
    bareMs.push_back(bare.milliseconds(reference.prevFrame.get(), static_cast<int>(reference.prevFrameWidth),
                                       static_cast<int>(reference.prevFrameHeight), reference.prevFrameStride, quality));
    unchanged.push_back(millisecondsOf([&] {
      if (!area.captureDisplayFrame(QStringLiteral("1"), maxWidth, quality, false).contains("unchanged"))
        std::fprintf(stderr, "a still frame was not unchanged\n");
    }));
  }
  return {median(changed), median(bareMs), median(unchanged), jpegBytes / frames / 1024};
}

void printRow(const char* desktop, int width, const Row& row) {
  std::printf("%-10s %5d  %9.3f  %9.3f  %6.2f   %9.4f  %7.3f %%  %7.1f\n", desktop, width, row.changed, row.bare,
              row.changed / row.bare, row.unchanged, 100 * row.unchanged * 20 / 1000, row.jpegKb);
}

}  // namespace

int main(int argc, char** argv) {
  // As the program does: frame-sized blocks stay in the heap.
  host::keepFrameSizedBlocksInTheHeap();
  bench::preferOffscreenPlatform();
  QApplication app(argc, argv);
  const int frames = bench::argOr(argc, argv, 1, 100);
  const int quality = bench::argOr(argc, argv, 2, 60);
  const bool onX11 = argc > 3 && QByteArray(argv[3]) == "x11";
  bench::silenceLogs();

  host::platform::SimulatedDesktop simulated;
  simulated.simulatedDisplays().setScreens({{1, QStringLiteral("Built-in Retina Display"), {0, 0, 1440, 900}, 2.0}});
  auto& pictures = simulated.simulatedScreenPixels();
  std::shared_ptr<host::platform::X11Desktop> x11;
  // Where the benchmark paints its changes.
  glidex::test::X11Canvas canvas;
  if (onX11) {
    x11 = host::platform::X11Desktop::open();
    if (!x11 || !canvas.open({}, QRect(0, 0, 2880, 1800))) {
      std::fprintf(stderr, "no X display of 2880 x 1800 in $DISPLAY\n");
      return 1;
    }
    paintDesktop(canvas, 2880, 1800);
  }

  // Typing in a window near the middle of the screen: a small area changes per frame.
  // Each mark flips between light and dark whenever it is typed over.
  const auto area = [](int i) { return QRect(1200 + (i % 40) * 12, 900, 12, 24); };
  std::vector<bool> simulatedDark(40, false);
  std::vector<bool> x11Dark(40, false);
  const auto colour = [](std::vector<bool>& dark, int i) {
    dark[i % 40] = !dark[i % 40];
    return dark[i % 40] ? qRgb(30, 30, 30) : qRgb(250, 250, 250);
  };
  const std::function<void(int)> paintSimulated = [&](int i) { pictures.repaint(1, area(i), colour(simulatedDark, i)); };
  const std::function<void(int)> paintX11 = [&](int i) {
    const QRect r = area(i);
    canvas.fill(r.x(), r.y(), r.width(), r.height(), colour(x11Dark, i) & 0xffffff);
    canvas.sync();
  };

  std::printf("capture_bench: a 2880x1800 display, quality %d, medians of %d frames; changed frames and bare encodes in turns\n",
              quality, frames);
  std::printf("%-10s %5s  %9s  %9s  %6s   %9s  %9s  %7s\n", "desktop", "width", "changed", "bare enc", "ratio",
              "unchanged", "still@20", "JPEG KB");
  std::printf("%-10s %5s  %9s  %9s  %6s   %9s  %9s  %7s\n", "", "", "ms", "ms", "<=1.3", "ms", "<1 %", "");
  for (const int width : {1280, 1920}) {
    printRow("simulated", width, measureRow(simulated, paintSimulated, width, frames, quality));
    if (onX11) printRow("X11", width, measureRow(*x11, paintX11, width, frames, quality));
  }
  if (onX11) {
    const auto& pixels = static_cast<host::platform::X11ScreenPixels&>(x11->screenPixels());
    std::printf("X11: shared memory %s, damage tracking %s; %llu captures, %llu of them of the whole screen\n",
                pixels.usesSharedMemory() ? "yes" : "no", pixels.tracksDamage() ? "yes" : "no",
                static_cast<unsigned long long>(pixels.captureCount()),
                static_cast<unsigned long long>(pixels.fullCaptureCount()));
  }
  return 0;
}
