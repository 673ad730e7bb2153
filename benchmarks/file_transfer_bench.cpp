// Moves one file each way between an in-process control server and a test phone
// over loopback, and prints the rate and how much the resident memory grew
// while each transfer ran (peak minus the figure at its start).
//
//   file_transfer_bench [mebibytes=1024]
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QWebSocket>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "app/core/services/desktop/file_transfer.h"
#include "app/core/services/desktop_controller.h"
#include "benchmarks/bench_support.h"
#include "engine/engine.h"
#include "engine/plugins/alerts.h"
#include "engine/plugins/file_dialogs.h"
#include "engine/plugins/notifications.h"
#include "engine/state/service_registry.h"
#include "tests/support/fake_system_control.h"
#include "tests/support/phone_client.h"

namespace {

using Clock = std::chrono::steady_clock;
// Chunk size for the phone-to-desktop send: the phone reads, encrypts and sends the file 65536
// bytes at a time, so 1 MiB goes as 16 messages.
constexpr qint64 kPiece = 65536;
// 8 pieces, 524288 bytes: when more than this waits unsent in the phone's socket, the phone stops
// reading until the queue is back at or under it.
constexpr qint64 kPhoneQueueBound = 8 * kPiece;

// Resident set size in KiB, from /proc.
long residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // substr(6) drops the "VmRSS:" label; std::stol skips the leading spaces and stops before
    // "kB". With no such line, or no /proc, the result is 0.
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// Samples the resident size while a transfer runs and keeps the highest figure.
class RssWatch {
 public:
  // The first sample is the baseline. The 5 ms timer fires only while this thread's event loop
  // dispatches events, so samples are taken while the transfer's waits turn that loop.
  RssWatch() : start_(residentKiB()), peak_(start_) {
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { peak_ = std::max(peak_, residentKiB()); });
    timer_.start(5);
  }
  double growthMiB() {
    // One last sample when the figure is read, so a peak after the last timer tick still counts.
    // For example, a start of 51200 KiB and a peak of 61440 KiB give 10.0 MiB.
    peak_ = std::max(peak_, residentKiB());
    return static_cast<double>(peak_ - start_) / 1024.0;
  }

 private:
  QTimer timer_;
  long start_;
  long peak_;
};

bool writeTestFile(const QString& path, qint64 bytes) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  // One 1 MiB block of bytes computed from their index is written again and again. The last write
  // is cut to what remains: 1.5 MiB gives 1 MiB, then 0.5 MiB.
  QByteArray block(1 << 20, Qt::Uninitialized);
  for (qsizetype i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131) ^ (i >> 8));
  for (qint64 written = 0; written < bytes; written += block.size()) {
    if (file.write(block.constData(), std::min<qint64>(block.size(), bytes - written)) < 0) return false;
  }
  return true;
}

void report(const char* direction, qint64 bytes, Clock::duration took, double rssGrowthMiB) {
  // The size is shown in MiB but the rate in decimal MB/s: 1073741824 bytes in 2 s print as 1024.0
  // MiB and 536.9 MB/s.
  const double seconds = std::chrono::duration<double>(took).count();
  std::printf("%-16s %8.1f MiB in %6.2f s  %8.1f MB/s  peak RSS growth %6.1f MiB\n", direction,
              static_cast<double>(bytes) / 1048576.0, seconds, static_cast<double>(bytes) / 1e6 / seconds,
              rssGrowthMiB);
}

}  // namespace

int main(int argc, char** argv) {
  bench::preferOffscreenPlatform();
  QApplication app(argc, argv);
  // The count is widened to qint64 before the multiply, because 1024 MiB is 2^30 bytes and larger
  // counts would overflow an int.
  const qint64 bytes = static_cast<qint64>(bench::argOr(argc, argv, 1, 1024)) * 1048576;

  bench::silenceLogs();
  engine::ServiceRegistry::instance().put<glidex::SystemControlService>(std::make_shared<glidex::FakeSystemControl>(),
                                                                        true);
  bench::registerSettingsWithoutPassword();

  QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/glidex-file-bench-XXXXXX"));
  const QString outgoingPath = folder.filePath(QStringLiteral("outgoing.bin"));
  const QString incomingPath = folder.filePath(QStringLiteral("incoming.bin"));
  if (!folder.isValid() || !writeTestFile(outgoingPath, bytes)) {
    std::fprintf(stderr, "cannot write the test file in %s\n", qPrintable(folder.path()));
    return 1;
  }

  engine::Engine engine;
  auto& alerts = engine.addPlugin<engine::Alerts>(std::make_shared<engine::Alerts>());
  auto& dialogs = engine.addPlugin<engine::FileDialogs>(std::make_shared<engine::FileDialogs>());
  auto& notifications = engine.addPlugin<engine::Notifications>(std::make_shared<engine::Notifications>());
  notifications.setServiceForTests(QStringLiteral("org.glidex.bench.NoNotifications"));
  // Every alert is answered Yes and every file dialog returns incomingPath, so the phone's offer
  // is accepted and saved there with no one at the screen.
  alerts.setScriptedAnswerer([](const engine::AlertRequest&) { return engine::AlertButton::Yes; });
  dialogs.setScriptedAnswerer([&](const engine::FileDialogRequest&) {
    return std::optional<engine::FileDialogs::Answer>(incomingPath);
  });
  bool received = false;
  // The shown notification is the only sign watched for the end of the phone-to-desktop transfer.
  QObject::connect(&notifications, &engine::Notifications::shown, &notifications, [&] { received = true; });

  glidex::DesktopController controller;
  const quint16 port = bench::startControlServer(controller);
  if (port == 0) return 1;
  glidex::test::PhoneClient phone;
  if (!bench::connectPhone(phone, port)) {
    std::fprintf(stderr, "the phone could not connect\n");
    return 1;
  }
  // The phone connected just above, so the client list is taken to hold it first.
  const glidex::ClientPtr target = controller.connectedClients.value().front();

  // ---- desktop to phone: the phone decrypts every chunk and counts the bytes ----
  qint64 phoneGot = 0;
  bool phoneFailed = false;
  // Each binary frame is decrypted and its plain size counted. One failure sets the flag and
  // counting goes on, so both checks below see it.
  phone.setBinaryHandler([&](const QByteArray& frame) {
    const auto plain = phone.crypto().decryptBinary(frame);
    if (!plain) phoneFailed = true;
    phoneGot += plain ? plain->size() : 0;
  });
  std::optional<glidex::FileSendResult> sent;
  Clock::time_point outStart;
  // The coroutine lambda captures nothing and takes its inputs as parameters, so they live in the
  // coroutine frame across suspensions.
  auto sendTask = [](glidex::DesktopController& c, QString path, glidex::ClientPtr client,
                     std::optional<glidex::FileSendResult>& out) -> QCoro::Task<> {
    out = co_await c.sendFileToMobile(path, client, [](double) {});
  };
  {
    RssWatch rss;
    auto task = sendTask(controller, outgoingPath, target, sent);
    if (!phone.waitFor(QStringLiteral("file_transfer_request"))) return 1;
    // Timing starts at the acceptance, so the wait for the request is not counted.
    outStart = Clock::now();
    phone.send(QStringLiteral("file_transfer_accepted"));
    if (!phone.waitFor(QStringLiteral("file_transfer_end"), std::chrono::minutes(10))) return 1;
    // The phone can see the end message before the coroutine resumes and sets its result, so both
    // are awaited.
    glidex::test::waitUntil([&] { return sent.has_value(); });
    const auto took = Clock::now() - outStart;
    if (!sent || sent->outcome != glidex::FileSendResult::Outcome::Completed || phoneGot != bytes || phoneFailed) {
      std::fprintf(stderr, "desktop to phone failed (%lld of %lld bytes)\n", static_cast<long long>(phoneGot),
                   static_cast<long long>(bytes));
      return 1;
    }
    report("desktop -> phone", bytes, took, rss.growthMiB());
  }

  // ---- phone to desktop: the phone reads, encrypts and sends at its socket's pace ----
  {
    RssWatch rss;
    engine::Value offer = engine::Value::object();
    offer["name"] = "incoming.bin";
    offer["size"] = bytes;
    phone.send(QStringLiteral("file_transfer_request"), offer);
    if (!phone.waitFor(QStringLiteral("file_transfer_accepted"))) return 1;
    const auto inStart = Clock::now();
    QFile source(outgoingPath);
    if (!source.open(QIODevice::ReadOnly)) return 1;
    QByteArray piece(kPiece, Qt::Uninitialized);
    for (qint64 at = 0; at < bytes; at += kPiece) {
      const qint64 got = source.read(piece.data(), std::min(kPiece, bytes - at));
      // piece.left(got) sends only the bytes read, so the short final piece carries no stale data.
      phone.socket().sendBinaryMessage(phone.crypto().encryptBinary(piece.left(got)));
      // Like the desktop's sender, the phone goes at its socket's pace.
      if (phone.socket().bytesToWrite() > kPhoneQueueBound) {
        // A nested loop lets the socket write, and it quits once the queue is at or under the
        // bound. The connection is then removed, because its lambda refers to this local loop.
        QEventLoop drained;
        const auto written = QObject::connect(&phone.socket(), &QWebSocket::bytesWritten, &drained, [&] {
          if (phone.socket().bytesToWrite() <= kPhoneQueueBound) drained.quit();
        });
        drained.exec();
        QObject::disconnect(written);
      }
    }
    phone.send(QStringLiteral("file_transfer_end"));
    glidex::test::waitUntil([&] { return received; }, std::chrono::minutes(10));
    const auto took = Clock::now() - inStart;
    // Success requires the notification and a saved file of exactly the offered size.
    if (!received || QFile(incomingPath).size() != bytes) {
      std::fprintf(stderr, "phone to desktop failed\n");
      return 1;
    }
    report("phone -> desktop", bytes, took, rss.growthMiB());
  }

  bench::stopControlServer(controller);
  return 0;
}
