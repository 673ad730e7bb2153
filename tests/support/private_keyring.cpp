/*
 * Runs a D-Bus session bus and a gnome-keyring-daemon of the test's own inside a temporary folder,
 * so tests can see the Secret Service appear late, lock, hang or vanish. startBus must come first:
 * it sets the bus address that environment() hands to the daemon and to glidex_keyring_tool. That
 * tool performs unlock, write and read, each as a separate process. setPromptDisplay only takes
 * effect before startBus, and startLockedKeyring needs the keyring file left by an earlier
 * unlocked run. hang and resume pause the daemon with signals, and the destructor resumes and
 * stops it before stopping the bus.
 */
#include "tests/support/private_keyring.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <csignal>

#include "tests/support/child_process.h"
#include "tests/support/phone_client.h"

namespace glidex::test {
namespace {

const QString kPrompter = QStringLiteral("/usr/libexec/gcr-prompter");

// With GLIDEX_BIN_DIR unset this resolves to /glidex_keyring_tool at the file system's root.
QString toolPath() { return qEnvironmentVariable("GLIDEX_BIN_DIR") + QStringLiteral("/glidex_keyring_tool"); }

// The process id of the name's owner; none while nobody owns it (asking does not start anyone).
std::optional<qint64> ownerOf(const QString& name, const QString& busAddress) {
  QProcess query;
  query.start(QStringLiteral("dbus-send"),
              {busAddress.isEmpty() ? QStringLiteral("--session") : QStringLiteral("--bus=") + busAddress,
               QStringLiteral("--print-reply=literal"), QStringLiteral("--dest=org.freedesktop.DBus"),
               QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus.GetConnectionUnixProcessID"),
               QStringLiteral("string:") + name});
  // dbus-send exits non-zero when nobody owns the name, which is reported as no owner. A query
  // taking longer than three seconds counts the same.
  if (!query.waitForFinished(3000) || query.exitCode() != 0) return std::nullopt;
  // "   uint32 1234"
  const QList<QByteArray> words = query.readAllStandardOutput().simplified().split(' ');
  bool ok = false;
  // The pid is the last word of the reply. A missing or non-numeric last word gives none.
  const qint64 pid = words.value(words.size() - 1).toLongLong(&ok);
  if (!ok) return std::nullopt;
  return pid;
}

}  // namespace

::testing::AssertionResult waitForSecretServiceOwner(qint64 pid, std::chrono::milliseconds timeout,
                                                     const QString& busAddress) {
  const QString name = QStringLiteral("org.freedesktop.secrets");
  std::optional<qint64> owner;
  // The assignment keeps the latest answer, so the failure message can tell another owner apart
  // from no owner at all.
  if (waitUntil([&] { return (owner = ownerOf(name, busAddress)) == pid; }, timeout)) {
    return ::testing::AssertionSuccess();
  }
  if (owner) return ::testing::AssertionFailure() << "another process (" << *owner << ") owns " << name.toStdString();
  return ::testing::AssertionFailure() << "the keyring daemon " << pid << " never took " << name.toStdString();
}

PrivateKeyring::PrivateKeyring() = default;

bool PrivateKeyring::prompterInstalled() { return QFileInfo(kPrompter).isExecutable(); }

bool PrivateKeyring::promptOnScreen() const {
  QProcess windows;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Queries the display the prompter was started on, not the test's own display.
  env.insert(QStringLiteral("DISPLAY"), promptDisplay_);
  windows.setProcessEnvironment(env);
  windows.start(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
  if (!windows.waitForFinished(5000) || windows.exitCode() != 0) return false;
  // gcr-prompter's window for the login keyring: "Unlock Login Keyring": ("gcr-prompter" ...
  const QString tree = QString::fromUtf8(windows.readAllStandardOutput());
  // Both words are searched anywhere in the whole window tree, not necessarily on the same line.
  return tree.contains(QStringLiteral("Unlock")) && tree.contains(QStringLiteral("\"gcr-prompter\""));
}

// The keyring is stopped before the bus it runs on; stopKeyring resumes it first if it was hung.
PrivateKeyring::~PrivateKeyring() {
  stopKeyring();
  stopChildProcess(bus_, 2000);
}

QProcessEnvironment PrivateKeyring::environment() const {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress_);
  // Every helper run with this environment uses the private bus and keeps its keyring files,
  // runtime sockets and configuration inside the temporary folder.
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir_.filePath(QStringLiteral("runtime")));
  env.insert(QStringLiteral("XDG_DATA_HOME"), dir_.filePath(QStringLiteral("data")));
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir_.filePath(QStringLiteral("config")));
  return env;
}

::testing::AssertionResult PrivateKeyring::startBus() {
  if (!dir_.isValid()) return ::testing::AssertionFailure() << "no temporary folder";
  for (const char* sub : {"runtime", "data", "config"}) QDir(dir_.path()).mkpath(QString::fromLatin1(sub));
  // The runtime folder is made owner-only, the mode the XDG base directory rules require of
  // XDG_RUNTIME_DIR.
  QFile::setPermissions(dir_.filePath(QStringLiteral("runtime")), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                                        QFileDevice::ExeOwner);
  const QString socket = dir_.filePath(QStringLiteral("bus"));
  // busAddress_ is set only here, so environment() and busAddress() are only meaningful after
  // startBus.
  busAddress_ = QStringLiteral("unix:path=") + socket;
  bus_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  // No service directory but the prompter's: a keyring that is not running must not
  // be started by the bus on the program's first request.
  QString serviceDirectory;
  // Without a prompt display, the bus gets no service folder and keeps the environment it inherits
  // from the test.
  if (!promptDisplay_.isEmpty()) {
    const QString services = dir_.filePath(QStringLiteral("services"));
    QDir().mkpath(services);
    QFile service(services + QStringLiteral("/org.gnome.keyring.SystemPrompter.service"));
    if (!service.open(QIODevice::WriteOnly)) return ::testing::AssertionFailure() << "cannot write the prompter's service";
    // The bus starts kPrompter on demand when the keyring asks for
    // org.gnome.keyring.SystemPrompter.
    service.write(QStringLiteral("[D-BUS Service]\nName=org.gnome.keyring.SystemPrompter\nExec=%1\n").arg(kPrompter).toUtf8());
    serviceDirectory = QStringLiteral("  <servicedir>%1</servicedir>\n").arg(services);
    // The bus hands its environment to the prompter it starts.
    QProcessEnvironment busEnvironment = environment();
    busEnvironment.insert(QStringLiteral("DISPLAY"), promptDisplay_);
    busEnvironment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    busEnvironment.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));  // no accessibility bus here
    bus_.setProcessEnvironment(busEnvironment);
  }
  QFile config(dir_.filePath(QStringLiteral("bus.conf")));
  if (!config.open(QIODevice::WriteOnly)) return ::testing::AssertionFailure() << "cannot write the bus configuration";
  // %1 is the socket address and %2 the optional service folder line. The default policy lets any
  // connection own any name and send to anyone.
  config.write(QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>%1</listen>
%2  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)").arg(busAddress_, serviceDirectory).toUtf8());
  config.close();
  bus_.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--nofork"), QStringLiteral("--config-file=") + config.fileName()});
  if (!bus_.waitForStarted(5000)) return ::testing::AssertionFailure() << "dbus-daemon did not start";
  // dbus-daemon opens its socket some time after the process starts, so the test waits for the
  // file before anything connects.
  if (!waitUntil([&] { return QFileInfo::exists(socket); }, std::chrono::seconds(5))) {
    return ::testing::AssertionFailure() << "the private bus never opened its socket";
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult PrivateKeyring::startKeyring() { return startDaemon(/*unlocked=*/true); }

::testing::AssertionResult PrivateKeyring::startLockedKeyring() {
  // A locked start relies on the login keyring file that an unlocked daemon wrote under
  // XDG_DATA_HOME.
  if (!QFileInfo::exists(dir_.filePath(QStringLiteral("data/keyrings/login.keyring")))) {
    return ::testing::AssertionFailure() << "no keyring to start locked: start it unlocked and store something first";
  }
  return startDaemon(/*unlocked=*/false);
}

::testing::AssertionResult PrivateKeyring::startDaemon(bool unlocked) {
  keyring_.setProcessEnvironment(environment());
  keyring_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  QStringList arguments{QStringLiteral("--foreground"), QStringLiteral("--components=secrets"),
                        QStringLiteral("--control-directory=") + dir_.filePath(QStringLiteral("runtime/keyring"))};
  if (unlocked) arguments << QStringLiteral("--unlock");
  keyring_.start(QStringLiteral("gnome-keyring-daemon"), arguments);
  if (!keyring_.waitForStarted(5000)) return ::testing::AssertionFailure() << "gnome-keyring-daemon did not start";
  // With --unlock it reads the login keyring's password from its standard input.
  if (unlocked) keyring_.write(kKeyringPassword);
  // Standard input is closed in both modes, so the daemon reaches end of input either right after
  // the password or at once.
  keyring_.closeWriteChannel();
  // Succeeds only when this daemon's own pid, and no other process, owns the Secret Service name
  // within ten seconds.
  return waitForSecretServiceOwner(keyring_.processId(), std::chrono::seconds(10), busAddress_);
}

::testing::AssertionResult PrivateKeyring::unlock() {
  QProcess tool;
  tool.setProcessEnvironment(environment());
  tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  tool.start(toolPath(), {QStringLiteral("unlock"), QString::fromLatin1(kKeyringPassword)});
  if (!tool.waitForFinished(10000) || tool.exitCode() != 0) {
    return ::testing::AssertionFailure() << "could not unlock the private keyring";
  }
  return ::testing::AssertionSuccess();
}

void PrivateKeyring::stopKeyring() {
  if (keyring_.state() == QProcess::NotRunning) return;
  // A process held by SIGSTOP does not act on a termination request until it is continued, so the
  // daemon is resumed first.
  resume();
  stopChildProcess(keyring_);
}

void PrivateKeyring::hang() {
  // Does nothing when the daemon is not running or is already stopped; hung_ keeps calls to hang
  // and resume paired.
  if (keyring_.state() == QProcess::NotRunning || hung_) return;
  ::kill(static_cast<pid_t>(keyring_.processId()), SIGSTOP);
  hung_ = true;
}

void PrivateKeyring::resume() {
  // Sends SIGCONT only after hang, so resuming a daemon that was never hung does nothing.
  if (!hung_) return;
  ::kill(static_cast<pid_t>(keyring_.processId()), SIGCONT);
  hung_ = false;
}

::testing::AssertionResult PrivateKeyring::write(const QString& key, const QString& value) {
  QProcess tool;
  tool.setProcessEnvironment(environment());
  tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  // Items are written under kProgramAccount, the account the program's store uses, so the program
  // finds what the test wrote.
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
  // Returns the tool's standard output exactly as printed. A non-zero exit, or no finish within
  // ten seconds, gives none.
  return QString::fromUtf8(tool.readAllStandardOutput());
}

}  // namespace glidex::test
