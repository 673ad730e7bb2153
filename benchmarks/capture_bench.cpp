// Streams a 2880 x 1800 simulated display at 1280 wide and prints, per changed
// frame, the milliseconds of each step (capture, scale, change test, encode,
// encrypt, send over a loopback WebSocket), the milliseconds of an unchanged
// frame, and both against a bare tjCompress2 of the same frame.
//
//   capture_bench [frames=200] [quality=60] [x11]
//
// With "x11" the display is the first monitor of the X server in $DISPLAY
// (start one of 2880 x 1800, e.g. Xvfb :9 -screen 0 2880x1800x24), captured
// through the X11 layer, and the changes are painted into a window on it.
#include <turbojpeg.h>

#include <QApplication>
#include <QHostAddress>
#include <QWebSocket>
#include <QWebSocketServer>
#include <QDeadlineTimer>
#include <QThread>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "app/core/utils/encryption_utils.h"
#include "benchmarks/bench_support.h"
#include "host/allocator_tuning.h"
#include "host/capture/frame_buffer.h"
#include "host/capture/frame_change_test.h"
#include "host/capture/frame_scaler.h"
#include "host/capture/frame_size.h"
#include "host/capture/screen_capturer.h"
#include "host/capture/turbo_jpeg_encoder.h"
#include "host/platform/simulated/simulated_desktop.h"
#include "host/platform/x11/x11_desktop.h"

// Last: Xlib's macros would clash with the headers above.
#include <X11/Xlib.h>
#include "tests/support/event_loop.h"

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsOf(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The desktop's socket and, on a thread of its own so its reading is not
// counted, the phone's socket, on loopback.
class LoopbackPair {
 public:
  ~LoopbackPair() {
    if (phone_) QMetaObject::invokeMethod(phone_, [phone = phone_] { delete phone; }, Qt::BlockingQueuedConnection);
    phoneThread_.quit();
    phoneThread_.wait();
  }

  bool open() {
    if (!server_.listen(QHostAddress::LocalHost, 0)) return false;
    phoneThread_.start();
    phone_ = new QWebSocket;
    phone_->moveToThread(&phoneThread_);
    QObject::connect(phone_, &QWebSocket::binaryMessageReceived, phone_, [this](const QByteArray&) { ++received_; });
    const QUrl url(QStringLiteral("ws://127.0.0.1:%1").arg(server_.serverPort()));
    QMetaObject::invokeMethod(phone_, [phone = phone_, url] { phone->open(url); });
    glidex::test::processEventsUntil([this] { return server_.hasPendingConnections(); }, 5000);
    desktop_ = server_.nextPendingConnection();
    return desktop_ != nullptr;
  }

  // Sends one message and waits until the socket has handed all of it to the
  // system; then, outside the measured time, until the phone has it.
  double send(const QByteArray& message) {
    const int expected = received_ + 1;
    const double ms = millisecondsOf([&] {
      desktop_->sendBinaryMessage(message);
      const QDeadlineTimer deadline(5000);
      while (desktop_->bytesToWrite() > 0 && !deadline.hasExpired()) QCoreApplication::processEvents();
    });
    glidex::test::processEventsUntil([&] { return received_ >= expected; }, 5000);
    return ms;
  }

 private:
  QWebSocketServer server_{QStringLiteral("bench"), QWebSocketServer::NonSecureMode};
  QThread phoneThread_;
  QWebSocket* phone_ = nullptr;
  QWebSocket* desktop_ = nullptr;
  std::atomic<int> received_{0};
};

// A window over the X screen with a desktop-like picture, where the benchmark
// paints its changes.
class X11Canvas {
 public:
  ~X11Canvas() {
    if (display_) XCloseDisplay(display_);
  }

  bool open(int width, int height) {
    display_ = XOpenDisplay(nullptr);
    if (!display_) return false;
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                            CWOverrideRedirect, &attributes);
    XMapRaised(display_, window_);
    gc_ = XCreateGC(display_, window_, 0, nullptr);
    // A shaded wallpaper and a window with lines of text-like marks.
    for (int y = 0; y < height; y += 8) fill(0, y, width, 8, 0x203040 + (y * 64 / height) * 0x010101);
    fill(600, 300, 1600, 1100, 0xf4f4f4);
    for (int line = 0; line < 40; ++line) {
      for (int word = 0; word < 18; ++word) fill(640 + word * 80, 340 + line * 26, 50 + (line * 7 + word * 13) % 25, 12, 0x303030);
    }
    XSync(display_, False);
    return true;
  }

  void fill(int x, int y, int w, int h, unsigned long rgb) {
    XSetForeground(display_, gc_, rgb);
    XFillRectangle(display_, window_, gc_, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h));
  }
  void sync() { XSync(display_, False); }

 private:
  Display* display_ = nullptr;
  Window window_ = 0;
  GC gc_{};
};

struct Steps {
  std::vector<double> capture, scale, change, encode, encrypt, send, total;
};

double median(const std::vector<double>& values) { return bench::percentile(values, 0.5); }
double best(const std::vector<double>& values) { return bench::percentile(values, 0.0); }

}  // namespace

int main(int argc, char** argv) {
  // As the program does: frame-sized blocks stay in the heap.
  host::keepFrameSizedBlocksInTheHeap();
  bench::preferOffscreenPlatform();
  QApplication app(argc, argv);
  const int frames = bench::argOr(argc, argv, 1, 200);
  const int quality = bench::argOr(argc, argv, 2, 60);
  const bool onX11 = argc > 3 && QByteArray(argv[3]) == "x11";
  bench::silenceLogs();

  host::platform::SimulatedDesktop simulated;
  simulated.simulatedDisplays().setScreens({{1, QStringLiteral("Built-in Retina Display"), {0, 0, 1440, 900}, 2.0}});
  std::shared_ptr<host::platform::X11Desktop> x11;
  X11Canvas canvas;
  if (onX11) {
    x11 = host::platform::X11Desktop::open();
    if (!x11 || !canvas.open(2880, 1800)) {
      std::fprintf(stderr, "no X display of 2880 x 1800 in $DISPLAY\n");
      return 1;
    }
  }
  host::platform::Platform& desktop = onX11 ? static_cast<host::platform::Platform&>(*x11) : simulated;
  auto& pictures = simulated.simulatedScreenPixels();

  glidex::ClientSession session;
  session.aesKey = glidex::Key32{};
  for (std::size_t i = 0; i < session.aesKey->size(); ++i) (*session.aesKey)[i] = static_cast<std::uint8_t>(i * 7 + 1);

  LoopbackPair socket;
  if (!socket.open()) {
    std::fprintf(stderr, "loopback WebSocket did not open\n");
    return 1;
  }

  // Typing in a window near the middle of the screen: a small area changes per frame.
  const auto changeScreen = [&](int i) {
    const QRect area(1200 + (i % 40) * 12, 900, 12, 24);
    const QRgb colour = (i / 40) % 2 ? qRgb(30, 30, 30) : qRgb(250, 250, 250);
    if (onX11) {
      canvas.fill(area.x(), area.y(), area.width(), area.height(), colour & 0xffffff);
      canvas.sync();
    } else {
      pictures.repaint(1, area, colour);
    }
  };

  // The steps one by one, in the capture area's order, on the same building blocks.
  const host::capture::FrameSize size = host::capture::scaledFrameSize(2880, 1800, 1280);
  const std::ptrdiff_t stride = host::capture::frameStride(size.width);
  const std::size_t bytes = static_cast<std::size_t>(stride) * size.height;
  auto frame = host::capture::allocateAligned(bytes);
  auto reference = host::capture::allocateAligned(bytes);
  host::capture::FrameScaler scaler;
  host::capture::TurboJpegEncoder encoder;
  std::optional<host::platform::DisplayPixels> pixels;
  pixels = desktop.screenPixels().captureDisplay(1);
  scaler.scale(*pixels, reference.get(), size.width, size.height, stride);

  Steps steps;
  std::size_t jpegBytes = 0;
  for (int i = 0; i < frames; ++i) {
    changeScreen(i);
    std::optional<std::span<const std::uint8_t>> jpeg;
    QByteArray sealed;
    const double capture = millisecondsOf([&] { pixels = desktop.screenPixels().captureDisplay(1); });
    const double scale = millisecondsOf([&] { scaler.scale(*pixels, frame.get(), size.width, size.height, stride); });
    bool changed = false;
    const double change = millisecondsOf(
        [&] { changed = host::capture::framesDiffer(frame.get(), reference.get(), size.width, size.height, stride); });
    if (!changed) {
      std::fprintf(stderr, "frame %d was not seen as changed\n", i);
      return 1;
    }
    const double encode = millisecondsOf([&] { jpeg = encoder.encode(frame.get(), size.width, size.height, stride, quality); });
    std::swap(frame, reference);
    const double encrypt = millisecondsOf([&] {
      sealed = glidex::EncryptionUtils::encryptFrame(
          session, QByteArrayView(reinterpret_cast<const char*>(jpeg->data()), static_cast<qsizetype>(jpeg->size())));
    });
    const double send = socket.send(sealed);
    jpegBytes += jpeg->size();
    steps.capture.push_back(capture);
    steps.scale.push_back(scale);
    steps.change.push_back(change);
    steps.encode.push_back(encode);
    steps.encrypt.push_back(encrypt);
    steps.send.push_back(send);
    steps.total.push_back(capture + scale + change + encode + encrypt + send);
  }

  // The host's capture area end to end: a changed frame and an unchanged one.
  host::FrameReference areaReference;
  host::capture::ScreenCapturer area(desktop, areaReference);
  const auto captureOnce = [&] { return area.captureDisplayFrame(QStringLiteral("1"), 1280, quality, false); };
  captureOnce();
  std::vector<double> areaChanged;
  std::vector<double> areaUnchanged;
  for (int i = 0; i < frames; ++i) {
    changeScreen(frames + i);
    areaChanged.push_back(millisecondsOf([&] { captureOnce(); }));
    areaUnchanged.push_back(millisecondsOf([&] {
      if (!captureOnce().contains("unchanged")) std::fprintf(stderr, "a still frame was not unchanged\n");
    }));
  }

  // A bare tjCompress2 of the same 1280 x 800 frame at the same quality.
  std::vector<double> bare;
  tjhandle handle = tjInitCompress();
  unsigned long capacity = tjBufSize(size.width, size.height, TJSAMP_420);
  unsigned char* out = tjAlloc(static_cast<int>(capacity));
  for (int i = 0; i < frames; ++i) {
    unsigned long outSize = capacity;
    bare.push_back(millisecondsOf([&] {
      tjCompress2(handle, reinterpret_cast<const unsigned char*>(reference.get()), size.width, static_cast<int>(stride),
                  size.height, TJPF_BGRX, &out, &outSize, TJSAMP_420, quality, TJFLAG_NOREALLOC);
    }));
  }
  tjFree(out);
  tjDestroy(handle);

  // Medians, and the best run of each: on a busy machine the best shows the
  // work itself, the median adds the waits for the processor.
  const auto report = [&](const char* label, double (*pick)(const std::vector<double>&)) {
    const double changedMs = pick(steps.total);
    const double unchangedMs = pick(areaUnchanged);
    const double bareMs = pick(bare);
    std::printf("%s\n", label);
    std::printf("  changed frame, ms: capture %.3f  scale %.3f  change test %.3f  encode %.3f  encrypt %.3f  send %.3f"
                "  = %.3f\n",
                pick(steps.capture), pick(steps.scale), pick(steps.change), pick(steps.encode), pick(steps.encrypt),
                pick(steps.send), changedMs);
    std::printf("  capture area alone, ms: changed frame %.3f  unchanged frame %.3f\n", pick(areaChanged), unchangedMs);
    std::printf("  bare tjCompress2 of the same frame, ms: %.3f\n", bareMs);
    std::printf("  changed frame / bare encode: %.2f (target <= 1.5)\n", changedMs / bareMs);
    std::printf("  unchanged frame / changed frame: %.1f %% (target < 15 %%)\n", 100 * unchangedMs / changedMs);
    std::printf("  still screen at 20 fps: %.1f %% of one core (target < 10 %%)\n", 100 * unchangedMs * 20 / 1000);
  };
  std::printf("capture_bench (%s): 2880x1800 display -> %dx%d, quality %d, %d frames, JPEG %.1f KB on average\n",
              onX11 ? "X11 layer" : "simulated desktop", size.width, size.height, quality, frames,
              jpegBytes / 1024.0 / frames);
  report("median", median);
  report("best", best);
  return 0;
}
