/*
 * Serves the freedesktop Notifications interface on the session bus under a per-instance name,
 * exporting its public slots at the standard object path. Notify records each request with a fresh
 * id for the test to read back through shown(), GetCapabilities returns the list given at
 * construction, and invokeAction sends the ActionInvoked signal from that path.
 */
#include "tests/support/fake_notification_server.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>

namespace glidex::test {
namespace {
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
}  // namespace

FakeNotificationServer::FakeNotificationServer(QStringList capabilities) : capabilities_(std::move(capabilities)) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  // Never reused within a process: the bus's news of an earlier owner must not reach this one.
  static int created = 0;
  // E.g. the first and second servers in process 1234 get names ending p1234n1 and p1234n2.
  const QString name = QStringLiteral("org.glidex.test.Notifications.p%1n%2")
                           .arg(QCoreApplication::applicationPid())
                           .arg(++created);
  // On failure serviceName_ stays empty, which the destructor checks before unregistering.
  if (!bus.isConnected() || !bus.registerService(name)) return;
  bus.registerObject(QString::fromLatin1(kPath), this, QDBusConnection::ExportAllSlots);
  serviceName_ = name;
}

FakeNotificationServer::~FakeNotificationServer() {
  if (serviceName_.isEmpty()) return;
  QDBusConnection bus = QDBusConnection::sessionBus();
  bus.unregisterObject(QString::fromLatin1(kPath));
  bus.unregisterService(serviceName_);
}

uint FakeNotificationServer::Notify(const QString& appName, uint, const QString&, const QString& summary,
                                    const QString& body, const QStringList& actions, const QVariantMap&, int) {
  // Ids start at 1 and only increase; replacesId is ignored, so every call adds a new entry.
  const uint id = nextId_++;
  shown_.push_back(Shown{id, appName, summary, body, actions});
  return id;
}

QStringList FakeNotificationServer::GetCapabilities() { return capabilities_; }

void FakeNotificationServer::CloseNotification(uint) {}

void FakeNotificationServer::invokeAction(uint id, const QString& actionKey) {
  QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                                                   QStringLiteral("ActionInvoked"));
  signal << id << actionKey;
  QDBusConnection::sessionBus().send(signal);
}

}  // namespace glidex::test
