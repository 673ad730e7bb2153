#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace glidex::test {

// In a freshly started child process (before exec): when the test runs as
// root, puts the child in a mount namespace of its own where the machine's
// system bus directory (/run/dbus) is an empty folder, so nothing the child
// does can reach the machine's real system bus or login manager. Does nothing
// for other users, who cannot reach the login manager's power calls anyway.
void hideMachineSystemBus();

// A system bus of the test's own (dbus-daemon with a bus of type "system" on
// a socket in a temporary folder, every call allowed) serving python-dbusmock's
// logind template. Programs are pointed at it with DBUS_SYSTEM_BUS_ADDRESS;
// the test talks to it through connection(). Both processes end with the object.
//
//   if (!PrivateSystemBus::available()) GTEST_SKIP() << PrivateSystemBus::missingReason();
//   PrivateSystemBus bus;
//   ASSERT_TRUE(bus.startWithLogind()) << bus.lastError();
class PrivateSystemBus {
 public:
  PrivateSystemBus();
  ~PrivateSystemBus();
  PrivateSystemBus(const PrivateSystemBus&) = delete;
  PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

  static bool available();
  static QString missingReason();

  // Starts the bus and the logind mock, and waits until the mock owns its name.
  bool startWithLogind();
  QString address() const { return address_; }
  QDBusConnection connection() const;
  QString lastError() const { return error_; }

  // The mock's controls (org.freedesktop.DBus.Mock on the manager object).
  bool addSession(const QString& sessionId, unsigned uid, const QString& userName);
  // Replaces a manager method with one that fails with the given D-Bus error.
  bool makeManagerMethodFail(const QString& method, const QString& inSignature, const QString& errorName,
                             const QString& message);
  // The manager methods called so far, oldest first, each as its name and its
  // arguments as text, separated by spaces ("Suspend true").
  QStringList managerCalls() const;
  bool clearCalls();

 private:
  bool mockCall(const QString& method, const QVariantList& arguments) const;

  QTemporaryDir dir_;
  QProcess daemon_;
  QProcess mock_;
  QString address_;
  QString connectionName_;
  QString error_;
};

}  // namespace glidex::test
