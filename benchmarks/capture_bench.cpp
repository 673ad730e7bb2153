// Streams a 2880 x 1800 simulated display at 1280 wide and prints, per changed
// frame, the milliseconds of each step (capture, scale, change test, encode,
// encrypt, send over a loopback WebSocket), the milliseconds of an unchanged
// frame, and both against a bare tjCompress2 of the same frame.
//
//   capture_bench [frames=200] [quality=60]
#include <turbojpeg.h>

#include <QApplication>
#include <QHostAddress>
#include <QWebSocket>
#include <QWebSocketServer>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "app/core/utils/encryption_utils.h"
#include "benchmarks/bench_support.h"
#include "host/capture/frame_buffer.h"
#include "host/capture/frame_change_test.h"
#include "host/capture/frame_scaler.h"
#include "host/capture/frame_size.h"
#include "host/capture/screen_capturer.h"
#include "host/capture/turbo_jpeg_encoder.h"
#include "host/platform/simulated/simulated_desktop.h"
#include "tests/support/event_loop.h"

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsOf(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A server-side socket and the phone's socket on loopback.
struct LoopbackPair {
  QWebSocketServer server{QStringLiteral("bench"), QWebSocketServer::NonSecureMode};
  QWebSocket phone;
  QWebSocket* desktop = nullptr;
  qint64 received = 0;

  bool open() {
    if (!server.listen(QHostAddress::LocalHost, 0)) return false;
    QObject::connect(&phone, &QWebSocket::binaryMessageReceived, [this](const QByteArray&) { ++received; });
    phone.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(server.serverPort())));
    glidex::test::processEventsUntil([this] { return server.hasPendingConnections(); }, 5000);
    desktop = server.nextPendingConnection();
    glidex::test::processEventsUntil([this] { return phone.state() == QAbstractSocket::ConnectedState; }, 5000);
    return desktop && phone.state() == QAbstractSocket::ConnectedState;
  }

  // Sends one message and waits until the socket has written all of it.
  double send(const QByteArray& message) {
    qint64 written = 0;
    const auto connection =
        QObject::connect(desktop, &QWebSocket::bytesWritten, [&](qint64 bytes) { written += bytes; });
    const double ms = millisecondsOf([&] {
      desktop->sendBinaryMessage(message);
      glidex::test::processEventsUntil([&] { return written >= message.size(); }, 5000);
    });
    QObject::disconnect(connection);
    // Let the phone take it before the next frame, outside the measured time.
    const qint64 expected = received + 1;
    glidex::test::processEventsUntil([&] { return received >= expected; }, 5000);
    return ms;
  }
};

struct Steps {
  std::vector<double> capture, scale, change, encode, encrypt, send, total;
};

double median(const std::vector<double>& values) { return bench::percentile(values, 0.5); }

}  // namespace

int main(int argc, char** argv) {
  bench::preferOffscreenPlatform();
  QApplication app(argc, argv);
  const int frames = bench::argOr(argc, argv, 1, 200);
  const int quality = bench::argOr(argc, argv, 2, 60);
  bench::silenceLogs();

  host::platform::SimulatedDesktop desktop;
  desktop.simulatedDisplays().setScreens({{1, QStringLiteral("Built-in Retina Display"), {0, 0, 1440, 900}, 2.0}});
  auto& pictures = desktop.simulatedScreenPixels();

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
    pictures.repaint(1, QRect(1200 + (i % 40) * 12, 900, 12, 24), (i / 40) % 2 ? qRgb(30, 30, 30) : qRgb(250, 250, 250));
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

  const double changedMs = median(steps.total);
  const double unchangedMs = median(areaUnchanged);
  const double bareMs = median(bare);
  std::printf("capture_bench: 2880x1800 display -> %dx%d, quality %d, %d frames, JPEG %.1f KB on average\n",
              size.width, size.height, quality, frames, jpegBytes / 1024.0 / frames);
  std::printf("changed frame, median ms: capture %.3f  scale %.3f  change test %.3f  encode %.3f  encrypt %.3f  "
              "send %.3f  = %.3f\n",
              median(steps.capture), median(steps.scale), median(steps.change), median(steps.encode),
              median(steps.encrypt), median(steps.send), changedMs);
  std::printf("capture area alone, median ms: changed frame %.3f  unchanged frame %.3f\n", median(areaChanged),
              unchangedMs);
  std::printf("bare tjCompress2 of the same frame, median ms: %.3f\n", bareMs);
  std::printf("changed frame / bare encode: %.2f (target <= 1.5)\n", changedMs / bareMs);
  std::printf("unchanged frame / changed frame: %.1f %% (target < 15 %%)\n", 100 * unchangedMs / changedMs);
  std::printf("still screen at 20 fps: %.1f %% of one core (target < 10 %%)\n", 100 * unchangedMs * 20 / 1000);
  return 0;
}
