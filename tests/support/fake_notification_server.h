#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <vector>

namespace glidex::test {

// A freedesktop notification server on the session bus under a name of its own
// (so tests running side by side never meet), recording what it is asked to show
// and able to invoke a notification's action as a user's click would.
class FakeNotificationServer : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  struct Shown {
    uint id;
    QString appName;
    QString summary;
    QString body;
    QStringList actions;
  };

  explicit FakeNotificationServer(QStringList capabilities = {QStringLiteral("actions")});
  ~FakeNotificationServer() override;

  // The unique bus name to hand to Notifications::setServiceForTests; empty when registering failed.
  const QString& serviceName() const { return serviceName_; }
  const std::vector<Shown>& shown() const { return shown_; }
  // Emits ActionInvoked for the notification, as a click on its action does.
  void invokeAction(uint id, const QString& actionKey);

 public slots:
  uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
              const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout);
  QStringList GetCapabilities();
  void CloseNotification(uint id);

 private:
  QString serviceName_;
  QStringList capabilities_;
  std::vector<Shown> shown_;
  uint nextId_ = 1;
};

}  // namespace glidex::test
