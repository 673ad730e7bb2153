/*
 * Shows desktop notifications through the freedesktop Notifications service on the session bus and
 * turns a click back into the notification's payload. initialize() stores the tap handler,
 * subscribes once to ActionInvoked and NotificationClosed and asks for capabilities without
 * waiting. show() sends Notify asynchronously, then remembers the server's id with the payload or,
 * on failure, falls back to a tray balloon. A click comes back through onActionInvoked() by server
 * id, or through the tray's messageClicked, which taps the last payload shown.
 */
#include "engine/plugins/notifications.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDebug>
#include <QSystemTrayIcon>
#include <QVariantMap>
#include <algorithm>

namespace engine {
namespace {

constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr const char* kAppName = "Glidex Desktop";
constexpr const char* kDefaultAction = "default";
// At most this many shown notifications are remembered; a click on an older one finds no payload
// and is ignored.
constexpr std::size_t kMaxRemembered = 64;

QDBusMessage call(const QString& service, const char* method) {
  return QDBusMessage::createMethodCall(service, QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                                        QString::fromLatin1(method));
}

}  // namespace

Notifications::Notifications(QObject* parent) : QObject(parent) {}

QCoro::Task<bool> Notifications::initialize(TapHandler onTap) {
  onTap_ = std::move(onTap);
  initialized_ = true;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    qInfo().noquote() << "No session bus: notifications will only be logged";
    // Initialization still succeeds: show() then only logs and tries the tray.
    co_return true;
  }
  if (!subscribed_) {
    // Signals from any sender; onActionInvoked keeps only the server's own.
    bus.connect(QString(), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                QStringLiteral("ActionInvoked"), this, SLOT(onActionInvoked(uint, QString)));
    bus.connect(QString(), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                QStringLiteral("NotificationClosed"), this, SLOT(onNotificationClosed(uint, uint)));
    subscribed_ = true;
  }
  // Whether the server reads markup in bodies decides whether names must be escaped.
  // Asked without waiting, and without starting a server just to ask: start-up never
  // hangs on a server that is slow to appear. Until one answers, bodies are escaped.
  QDBusMessage capabilities = call(service_, "GetCapabilities");
  capabilities.setAutoStartService(false);
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(capabilities), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
    const QDBusPendingReply<QStringList> reply = *finished;
    if (reply.isValid()) {
      bodyMarkup_ = reply.value().contains(QStringLiteral("body-markup"));
      serverAnswered_ = true;
    }
    finished->deleteLater();
  });
  co_return true;
}

QCoro::Task<> Notifications::show(int id, const QString& title, const QString& body, const QString& payload) {
  lastPayload_ = payload;
  qInfo().noquote() << "Notification" << id << title << "-" << body;
  emit shown(id, title, body, payload);

  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    showWithoutServer(title, body, QStringLiteral("no session bus"));
    co_return;
  }
  QDBusMessage notify = call(service_, "Notify");
  // Notify's arguments in order: app name, 0 to create a new notification, no icon, summary, body,
  // the action key with its label, no hints, and -1 for the server's default timeout. The body is
  // escaped unless a server has answered without body-markup, so "a<b" is sent as "a&lt;b" until
  // then.
  notify << QString::fromLatin1(kAppName) << uint(0) << QString() << title
         << (bodyMarkup_ || !serverAnswered_ ? body.toHtmlEscaped() : body)
         << QStringList{QString::fromLatin1(kDefaultAction), QStringLiteral("Open")} << QVariantMap() << int(-1);
  // Not awaited: a server that answers late must not hold up whoever raised the notification.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(notify), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, title, body, payload](QDBusPendingCallWatcher* finished) {
            const QDBusPendingReply<uint> reply = *finished;
            if (reply.isValid()) {
              // The server's id is the key that ActionInvoked and NotificationClosed carry later.
              remember(reply.value(), payload);
            } else {
              showWithoutServer(title, body, reply.error().message());
            }
            finished->deleteLater();
          });
  co_return;
}

void Notifications::showWithoutServer(const QString& title, const QString& body, const QString& why) {
  qInfo().noquote() << "Notification not shown by a notification server:" << why;
  if (tray_ && tray_->isVisible()) tray_->showMessage(title, body);
}

void Notifications::remember(uint serverId, const QString& payload) {
  onScreen_.emplace_back(serverId, payload);
  // Oldest first: the 65th entry pushes out the first one shown.
  if (onScreen_.size() > kMaxRemembered) onScreen_.pop_front();
}

void Notifications::onActionInvoked(uint serverId, const QString& actionKey) {
  const auto it = std::find_if(onScreen_.begin(), onScreen_.end(),
                               [serverId](const auto& entry) { return entry.first == serverId; });
  // Only the default action of a remembered notification counts; other action keys are ignored.
  if (it == onScreen_.end() || actionKey != QLatin1String(kDefaultAction)) return;
  // Only the notification server itself may open a file: another program on the
  // bus could send the same signal.
  if (calledFromDBus()) {
    // A direct call, not through D-Bus, skips this check; a bus signal must come from the unique
    // name that currently owns service_.
    const auto owner = connection().interface()->serviceOwner(service_);
    if (!owner.isValid() || owner.value() != message().service()) return;
  }
  const QString payload = it->second;
  if (onTap_) onTap_(payload);
}

void Notifications::onNotificationClosed(uint serverId, uint /*reason*/) {
  // Removes every remembered entry with that id; an id that is not remembered changes nothing.
  std::erase_if(onScreen_, [serverId](const auto& entry) { return entry.first == serverId; });
}

void Notifications::attachTray(QSystemTrayIcon* tray) {
  // The previous tray's connections to this object are cut, so only the attached tray's clicks
  // tap; a null tray detaches.
  if (tray_) disconnect(tray_, nullptr, this, nullptr);
  tray_ = tray;
  if (tray_) connect(tray_, &QSystemTrayIcon::messageClicked, this, &Notifications::tapLast);
}

void Notifications::tapLast() {
  // lastPayload_ is set by every show(), whether or not the tray displayed it.
  if (onTap_) onTap_(lastPayload_);
}

}  // namespace engine
