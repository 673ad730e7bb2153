/*
 * Builds a private system bus for tests: a dbus-daemon on a socket in a temporary folder,
 * python-dbusmock's logind template on it, and a uniquely named Qt connection through which the
 * test drives the mock. startWithLogind must succeed before connection, addSession,
 * makeManagerMethodFail, managerCalls or clearCalls can reach anything. Each of those calls a
 * method of the mock's org.freedesktop.DBus.Mock interface on the logind object. Both child
 * processes run hideMachineSystemBus before their program starts, and the destructor drops the
 * connection, then stops the mock and then the daemon.
 */
#include "tests/support/private_system_bus.h"

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUuid>

#include "tests/support/child_process.h"
#include "tests/support/phone_client.h"

namespace glidex::test {
namespace {

constexpr const char* kPython = "/usr/bin/python3";  // Debian's, where python3-dbusmock lives
constexpr const char* kLogindService = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kMockInterface = "org.freedesktop.DBus.Mock";

}  // namespace

// Runs in each child after fork and before exec, and acts only as root. It takes a mount namespace
// of its own and lays an empty tmpfs over /run/dbus, so the children cannot reach the machine's
// system bus at its usual socket and find only the bus named in DBUS_SYSTEM_BUS_ADDRESS. If any
// step fails, the child keeps the machine's view.
void hideMachineSystemBus() {
  if (geteuid() != 0) return;
  if (unshare(CLONE_NEWNS) != 0) return;
  // Private first: the mount below must never show in the machine's own namespace.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
  mount("tmpfs", "/run/dbus", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=16k,mode=755");
}

PrivateSystemBus::PrivateSystemBus()
    : connectionName_(QStringLiteral("private-system-bus-") + QUuid::createUuid().toString(QUuid::WithoutBraces)) {}

PrivateSystemBus::~PrivateSystemBus() {
  QDBusConnection::disconnectFromBus(connectionName_);
  stopChildProcess(mock_);
  stopChildProcess(daemon_);
}

bool PrivateSystemBus::available() { return missingReason().isEmpty(); }

// Reports the first missing tool only. Empty text means everything needed is present, which is
// what available() checks.
QString PrivateSystemBus::missingReason() {
  if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) return QStringLiteral("no dbus-daemon");
  if (!QFileInfo::exists(QString::fromLatin1(kPython))) return QStringLiteral("no /usr/bin/python3");
  QProcess probe;
  // Importing the module checks that this particular interpreter can use python3-dbusmock.
  probe.start(QString::fromLatin1(kPython), {QStringLiteral("-c"), QStringLiteral("import dbusmock")});
  if (!probe.waitForFinished(10000) || probe.exitCode() != 0)
    return QStringLiteral("python3-dbusmock is not installed");
  return {};
}

bool PrivateSystemBus::startWithLogind() {
  if (!dir_.isValid()) {
    error_ = QStringLiteral("no temporary folder");
    return false;
  }
  const QString socket = dir_.filePath(QStringLiteral("system_bus_socket"));
  address_ = QStringLiteral("unix:path=") + socket;
  const QString config = dir_.filePath(QStringLiteral("system.conf"));
  QFile file(config);
  if (!file.open(QIODevice::WriteOnly)) {
    error_ = QStringLiteral("cannot write the bus configuration");
    return false;
  }
  file.write(QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow receive_sender="*"/>
    <allow eavesdrop="true"/>
  </policy>
</busconfig>
)")
                 .arg(address_)
                 .toUtf8());
  file.close();

  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // dbusmock's --system mode and the other child find the private bus through this variable
  // instead of the machine's.
  env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), address_);
  for (QProcess* process : {&daemon_, &mock_}) {
    process->setProcessEnvironment(env);
    process->setChildProcessModifier(&hideMachineSystemBus);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The children's standard output is discarded, while their errors still reach the test's
    // output.
    process->setStandardOutputFile(QProcess::nullDevice());
  }
  daemon_.start(QStringLiteral("dbus-daemon"),
                {QStringLiteral("--nofork"), QStringLiteral("--nopidfile"), QStringLiteral("--config-file=") + config});
  if (!daemon_.waitForStarted(5000) ||
      !waitUntil([&] { return QFileInfo::exists(socket); }, std::chrono::seconds(10))) {
    error_ = QStringLiteral("dbus-daemon did not start");
    // Any failure from here on leaves the processes already started running until the destructor
    // stops them.
    return false;
  }
  mock_.start(QString::fromLatin1(kPython),
              {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--system"),
               QStringLiteral("--template"), QStringLiteral("logind")});
  if (!mock_.waitForStarted(5000)) {
    error_ = QStringLiteral("python-dbusmock did not start");
    return false;
  }
  QDBusConnection bus = QDBusConnection::connectToBus(address_, connectionName_);
  if (!bus.isConnected()) {
    error_ = QStringLiteral("cannot connect to the private bus: ") + bus.lastError().message();
    return false;
  }
  // Polls for up to twenty seconds until the mock owns login1, stopping early if the mock process
  // ends.
  const bool served = waitUntil(
      [&] {
        return bus.interface()->isServiceRegistered(QString::fromLatin1(kLogindService)).value() ||
               mock_.state() == QProcess::NotRunning;
      },
      std::chrono::seconds(20));
  // The state check turns an early exit of the mock into a failure, even though that exit also
  // ends the wait.
  if (!served || mock_.state() == QProcess::NotRunning) {
    error_ = QStringLiteral("the logind mock never appeared on the bus");
    return false;
  }
  return true;
}

QDBusConnection PrivateSystemBus::connection() const { return QDBusConnection(connectionName_); }

bool PrivateSystemBus::mockCall(const QString& method, const QVariantList& arguments) const {
  QDBusMessage message =
      QDBusMessage::createMethodCall(QString::fromLatin1(kLogindService), QString::fromLatin1(kLogindPath),
                                     QString::fromLatin1(kMockInterface), method);
  message.setArguments(arguments);
  // Blocks for up to ten seconds. Only a normal reply counts, so a D-Bus error or a timeout gives
  // false.
  return connection().call(message, QDBus::Block, 10000).type() == QDBusMessage::ReplyMessage;
}

bool PrivateSystemBus::addSession(const QString& sessionId, unsigned uid, const QString& userName) {
  // The arguments follow the logind template's AddSession: session id, seat, uid, user name and
  // the active flag, here always seat0 and active.
  return mockCall(QStringLiteral("AddSession"), {sessionId, QStringLiteral("seat0"), uid, userName, true});
}

bool PrivateSystemBus::makeManagerMethodFail(const QString& method, const QString& inSignature,
                                             const QString& errorName, const QString& message) {
  // The message as a Python string literal.
  QString literal = message;
  // Backslashes are doubled before quotes are escaped, so the backslash added for a quote is not
  // doubled again: it's becomes it\'s.
  literal.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('\''), QStringLiteral("\\'"));
  const QString code = QStringLiteral("raise dbus.exceptions.DBusException('%1', name='%2')").arg(literal, errorName);
  // AddMethod installs the raising code as the Manager method with the given input signature and
  // no output, so every later call to it returns that D-Bus error.
  return mockCall(QStringLiteral("AddMethod"),
                  {QStringLiteral("org.freedesktop.login1.Manager"), method, inSignature, QString(), code});
}

QStringList PrivateSystemBus::managerCalls() const {
  QDBusMessage message =
      QDBusMessage::createMethodCall(QString::fromLatin1(kLogindService), QString::fromLatin1(kLogindPath),
                                     QString::fromLatin1(kMockInterface), QStringLiteral("GetCalls"));
  const QDBusMessage reply = connection().call(message, QDBus::Block, 10000);
  QStringList calls;
  // An error reply, or a reply without arguments, yields an empty list.
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return calls;
  // a(tsav): time, method name, arguments.
  const auto argument = reply.arguments().front().value<QDBusArgument>();
  argument.beginArray();
  while (!argument.atEnd()) {
    argument.beginStructure();
    qulonglong time = 0;
    QString name;
    argument >> time >> name;
    QStringList words{name};
    argument.beginArray();
    while (!argument.atEnd()) {
      QDBusVariant item;
      argument >> item;
      words << item.variant().toString();
    }
    argument.endArray();
    argument.endStructure();
    calls << words.join(QLatin1Char(' '));
  }
  argument.endArray();
  return calls;
}

// Empties the mock's call log, so managerCalls lists only the calls made after this.
bool PrivateSystemBus::clearCalls() { return mockCall(QStringLiteral("ClearCalls"), {}); }

}  // namespace glidex::test
