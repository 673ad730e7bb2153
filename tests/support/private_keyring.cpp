#include "tests/support/private_keyring.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <csignal>

#include "tests/support/phone_client.h"

namespace glidex::test {
namespace {

QString toolPath() { return qEnvironmentVariable("GLIDEX_BIN_DIR") + QStringLiteral("/glidex_keyring_tool"); }

}  // namespace

PrivateKeyring::PrivateKeyring() = default;

PrivateKeyring::~PrivateKeyring() {
  stopKeyring();
  if (bus_.state() != QProcess::NotRunning) {
    bus_.terminate();
    if (!bus_.waitForFinished(2000)) bus_.kill();
    bus_.waitForFinished(2000);
  }
}

QProcessEnvironment PrivateKeyring::environment() const {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress_);
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir_.filePath(QStringLiteral("runtime")));
  env.insert(QStringLiteral("XDG_DATA_HOME"), dir_.filePath(QStringLiteral("data")));
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir_.filePath(QStringLiteral("config")));
  return env;
}

::testing::AssertionResult PrivateKeyring::startBus() {
  if (!dir_.isValid()) return ::testing::AssertionFailure() << "no temporary folder";
  for (const char* sub : {"runtime", "data", "config"}) QDir(dir_.path()).mkpath(QString::fromLatin1(sub));
  QFile::setPermissions(dir_.filePath(QStringLiteral("runtime")), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                                        QFileDevice::ExeOwner);
  const QString socket = dir_.filePath(QStringLiteral("bus"));
  busAddress_ = QStringLiteral("unix:path=") + socket;
  bus_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  // No service directories: a keyring that is not running must not be started by
  // the bus on the program's first request.
  QFile config(dir_.filePath(QStringLiteral("bus.conf")));
  if (!config.open(QIODevice::WriteOnly)) return ::testing::AssertionFailure() << "cannot write the bus configuration";
  config.write(QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>%1</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)").arg(busAddress_).toUtf8());
  config.close();
  bus_.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--nofork"), QStringLiteral("--config-file=") + config.fileName()});
  if (!bus_.waitForStarted(5000)) return ::testing::AssertionFailure() << "dbus-daemon did not start";
  if (!waitUntil([&] { return QFileInfo::exists(socket); }, std::chrono::seconds(5))) {
    return ::testing::AssertionFailure() << "the private bus never opened its socket";
  }
  return ::testing::AssertionSuccess();
}

bool PrivateKeyring::secretServiceOnBus() const {
  QProcess query;
  query.start(QStringLiteral("dbus-send"),
              {QStringLiteral("--bus=") + busAddress_, QStringLiteral("--print-reply"),
               QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
               QStringLiteral("org.freedesktop.DBus.NameHasOwner"), QStringLiteral("string:org.freedesktop.secrets")});
  return query.waitForFinished(3000) && query.readAllStandardOutput().contains("boolean true");
}

::testing::AssertionResult PrivateKeyring::startKeyring() {
  keyring_.setProcessEnvironment(environment());
  keyring_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  keyring_.start(QStringLiteral("gnome-keyring-daemon"),
                 {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets"),
                  QStringLiteral("--control-directory=") + dir_.filePath(QStringLiteral("runtime/keyring"))});
  if (!keyring_.waitForStarted(5000)) return ::testing::AssertionFailure() << "gnome-keyring-daemon did not start";
  // It reads the login keyring's password from its standard input.
  keyring_.write("private-keyring-test");
  keyring_.closeWriteChannel();
  if (!waitUntil([&] { return secretServiceOnBus(); }, std::chrono::seconds(10))) {
    return ::testing::AssertionFailure() << "the keyring never appeared on the private bus";
  }
  return ::testing::AssertionSuccess();
}

void PrivateKeyring::stopKeyring() {
  if (keyring_.state() == QProcess::NotRunning) return;
  resume();
  keyring_.terminate();
  if (!keyring_.waitForFinished(3000)) keyring_.kill();
  keyring_.waitForFinished(3000);
}

void PrivateKeyring::hang() {
  if (keyring_.state() == QProcess::NotRunning || hung_) return;
  ::kill(static_cast<pid_t>(keyring_.processId()), SIGSTOP);
  hung_ = true;
}

void PrivateKeyring::resume() {
  if (!hung_) return;
  ::kill(static_cast<pid_t>(keyring_.processId()), SIGCONT);
  hung_ = false;
}

::testing::AssertionResult PrivateKeyring::write(const QString& key, const QString& value) {
  QProcess tool;
  tool.setProcessEnvironment(environment());
  tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  tool.start(toolPath(), {QStringLiteral("write"), QString::fromLatin1(kProgramAccount), key, value});
  if (!tool.waitForFinished(10000) || tool.exitCode() != 0) {
    return ::testing::AssertionFailure() << "could not write " << key.toStdString() << " into the private keyring";
  }
  return ::testing::AssertionSuccess();
}

std::optional<QString> PrivateKeyring::read(const QString& key) {
  QProcess tool;
  tool.setProcessEnvironment(environment());
  tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  tool.start(toolPath(), {QStringLiteral("read"), QString::fromLatin1(kProgramAccount), key});
  if (!tool.waitForFinished(10000) || tool.exitCode() != 0) return std::nullopt;
  return QString::fromUtf8(tool.readAllStandardOutput());
}

}  // namespace glidex::test
