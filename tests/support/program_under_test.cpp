#include "tests/support/program_under_test.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/child_process.h"
#include "tests/support/phone_client.h"
#include "tests/support/private_system_bus.h"

namespace glidex::test {

namespace {

// Ports the kernel hands out as the local end of outgoing connections (Linux's
// default range starts at 32768) can be taken by any test's phone between the
// asking and the program's bind: ports are picked below that range, at random
// so that tests running side by side rarely try the same one, and on every
// address, as the program listens.
constexpr quint16 kFirstPickedPort = 20000;
constexpr quint16 kPickedPorts = 12000;

// A port free now may still be handed to a program of another test running side
// by side (a stream port is bound only when a phone asks to watch, a program may
// retry its bind): every port picked is also reserved, with a lock on a file
// named after it, for the life of this test process. The kernel drops the locks
// when the process ends, however it ends.
bool reserveForThisProcess(quint16 port) {
  static const QByteArray folder = QFile::encodeName(QDir::tempPath() + QStringLiteral("/glidex-test-ports"));
  ::mkdir(folder.constData(), 0777);
  const QByteArray path = folder + '/' + QByteArray::number(port);
  const int descriptor = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (descriptor < 0) return true;  // no reservations here: the bind check alone decides
  if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
    ::close(descriptor);
    return false;
  }
  return true;  // the descriptor stays open, and the lock with it, until the process ends
}

template <typename Bindable>
quint16 pickPort(Bindable&& bind) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    const auto port = static_cast<quint16>(kFirstPickedPort + QRandomGenerator::global()->bounded(kPickedPorts));
    if (bind(port) && reserveForThisProcess(port)) return port;
  }
  return 0;
}

}  // namespace

quint16 freeTcpPort() {
  return pickPort([](quint16 port) {
    QTcpServer probe;
    return probe.listen(QHostAddress::AnyIPv4, port);
  });
}

quint16 freeUdpPort() {
  return pickPort([](quint16 port) {
    QUdpSocket probe;
    return probe.bind(QHostAddress::AnyIPv4, port);
  });
}

ProgramUnderTest::ProgramUnderTest() = default;

ProgramUnderTest::~ProgramUnderTest() { stop(); }

QString ProgramUnderTest::tracePath() const { return home_.filePath(QStringLiteral("trace.jsonl")); }

std::vector<nlohmann::json> ProgramUnderTest::effects(const std::string& kind) const {
  std::vector<nlohmann::json> out;
  QFile file(tracePath());
  if (!file.open(QIODevice::ReadOnly)) return out;
  while (!file.atEnd()) {
    const QByteArray line = file.readLine().trimmed();
    if (line.isEmpty()) continue;
    auto effect = nlohmann::json::parse(line.constData(), line.constData() + line.size(), nullptr, false);
    if (effect.is_object() && effect.value("effect", "") == kind) out.push_back(std::move(effect));
  }
  return out;
}

QString ProgramUnderTest::preferencesPath() const {
  return home_.filePath(QStringLiteral("config/glidex/preferences.json"));
}

QString ProgramUnderTest::crashReportPath() const { return home_.filePath(QStringLiteral("crash")); }

QString ProgramUnderTest::output() {
  output_ += QString::fromUtf8(process_.readAllStandardOutput());
  return output_;
}

void ProgramUnderTest::setEnvironment(const QString& name, const QString& value) {
  extraEnvironment_.insert(name, value);
}

::testing::AssertionResult ProgramUnderTest::writeDesktop(const QByteArray& json) {
  if (!home_.isValid()) return ::testing::AssertionFailure() << "no temporary home";
  desktopPath_ = home_.filePath(QStringLiteral("desktop.json"));
  QFile desktop(desktopPath_);
  if (!desktop.open(QIODevice::WriteOnly) || desktop.write(json) != json.size()) {
    return ::testing::AssertionFailure() << "cannot write " << desktopPath_.toStdString();
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult ProgramUnderTest::writeDialogScript(const QByteArray& json) {
  if (!home_.isValid()) return ::testing::AssertionFailure() << "no temporary home";
  dialogScriptPath_ = home_.filePath(QStringLiteral("dialogs.json"));
  // Written beside and renamed over, so the program never reads half a script.
  const QString partial = dialogScriptPath_ + QStringLiteral(".new");
  QFile script(partial);
  if (!script.open(QIODevice::WriteOnly) || script.write(json) != json.size()) {
    return ::testing::AssertionFailure() << "cannot write " << partial.toStdString();
  }
  script.close();
  QFile::remove(dialogScriptPath_);
  if (!QFile::rename(partial, dialogScriptPath_)) return ::testing::AssertionFailure() << "cannot replace the script";
  return ::testing::AssertionSuccess();
}

QByteArrayList ProgramUnderTest::shownDialogs() const {
  QFile record(home_.filePath(QStringLiteral("dialogs-shown.jsonl")));
  if (!record.open(QIODevice::ReadOnly)) return {};
  QByteArrayList lines = record.readAll().split('\n');
  lines.removeAll(QByteArray());
  return lines;
}

QString ProgramUnderTest::filesDir() const {
  const QString dir = home_.filePath(QStringLiteral("files"));
  QDir().mkpath(dir);
  return dir;
}

::testing::AssertionResult ProgramUnderTest::replaceDesktop(const QByteArray& json) {
  if (desktopPath_.isEmpty()) return writeDesktop(json);
  QSaveFile desktop(desktopPath_);
  if (!desktop.open(QIODevice::WriteOnly) || desktop.write(json) != json.size() || !desktop.commit()) {
    return ::testing::AssertionFailure() << "cannot replace " << desktopPath_.toStdString();
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult ProgramUnderTest::start() {
  const QString binary = qEnvironmentVariable("GLIDEX_BIN_DIR") + QStringLiteral("/VantorHost");
  if (!QFileInfo(binary).isExecutable()) {
    return ::testing::AssertionFailure() << "VantorHost not built at " << binary.toStdString();
  }
  if (!home_.isValid()) return ::testing::AssertionFailure() << "no temporary home";
  controlPort_ = freeTcpPort();

  const QString home = home_.path();
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), display_.isEmpty() ? QStringLiteral("offscreen") : QStringLiteral("xcb"));
  if (!display_.isEmpty()) {
    env.insert(QStringLiteral("DISPLAY"), display_);
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
  }
  env.insert(QStringLiteral("GLIDEX_CONTROL_PORT"), QString::number(controlPort_));
  env.insert(QStringLiteral("GLIDEX_STREAM_PORT"), QString::number(freeTcpPort()));
  env.insert(QStringLiteral("GLIDEX_PRESENCE_PORT"), QString::number(freeUdpPort()));
  env.insert(QStringLiteral("GLIDEX_LOCAL_ADDRESSES"), QStringLiteral("127.0.0.1"));
  env.insert(QStringLiteral("GLIDEX_SIM_TRACE"), tracePath());
  // The simulated desktop, even where the test runs with a display.
  if (!env.contains(QStringLiteral("GLIDEX_DESKTOP"))) env.insert(QStringLiteral("GLIDEX_DESKTOP"), QStringLiteral("simulated"));
  if (!desktopPath_.isEmpty()) env.insert(QStringLiteral("GLIDEX_SIM_DESKTOP"), desktopPath_);
  if (!dialogScriptPath_.isEmpty()) {
    env.insert(QStringLiteral("GLIDEX_DIALOG_SCRIPT"), dialogScriptPath_);
    env.insert(QStringLiteral("GLIDEX_DIALOG_RECORD"), home_.filePath(QStringLiteral("dialogs-shown.jsonl")));
  }
  env.insert(QStringLiteral("HOME"), home);
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
  env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
  env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
  env.insert(QStringLiteral("GLIDEX_CRASH_DIR"), home + QStringLiteral("/crash"));
  // No test reaches the machine's system bus (and its login manager) by accident:
  // a test that serves one of its own sets the address.
  env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
             QStringLiteral("unix:path=") + home + QStringLiteral("/no-system-bus"));
  env.insert(extraEnvironment_);
  process_.setProcessEnvironment(env);
  process_.setProcessChannelMode(captureLog_ ? QProcess::MergedChannels : QProcess::ForwardedErrorChannel);
  process_.setChildProcessModifier([limits = descriptorLimits_] {
    hideMachineSystemBus();
    if (limits) {
      const rlimit limit{static_cast<rlim_t>(limits->first), static_cast<rlim_t>(limits->second)};
      setrlimit(RLIMIT_NOFILE, &limit);
    }
  });
  process_.start(binary, {});
  if (!process_.waitForStarted(5000)) {
    return ::testing::AssertionFailure() << "VantorHost did not start: " << process_.errorString().toStdString();
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult ProgramUnderTest::waitForControlPort(std::chrono::milliseconds timeout) {
  const bool listening = waitUntil(
      [this] {
        if (process_.state() == QProcess::NotRunning) return false;
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, controlPort_);
        return probe.waitForConnected(50);
      },
      timeout);
  if (process_.state() == QProcess::NotRunning) {
    return ::testing::AssertionFailure() << "the program ended (exit code " << process_.exitCode() << ") before it listened";
  }
  if (!listening) return ::testing::AssertionFailure() << "the program never opened its control port";
  return ::testing::AssertionSuccess();
}

void ProgramUnderTest::stop() { stopChildProcess(process_); }

}  // namespace glidex::test
