#pragma once

#include <QDBusContext>
#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <deque>
#include <functional>
#include <qcoro/qcorotask.h>
#include <utility>

class QSystemTrayIcon;

namespace engine {

// Local notifications with a payload and a tap callback, shown as desktop
// notifications (the freedesktop org.freedesktop.Notifications service on the
// session bus) with a default action; invoking it is the tap. Where no
// notification server runs, the notification goes to the tray's balloon when a
// tray exists and is logged either way: a missing server never fails the caller.
class Notifications : public QObject, protected QDBusContext {
  Q_OBJECT

 public:
  using TapHandler = std::function<void(const QString& payload)>;
  static constexpr const char* kDefaultService = "org.freedesktop.Notifications";

  explicit Notifications(QObject* parent = nullptr);

  QCoro::Task<bool> initialize(TapHandler onTap);
  bool initialized() const { return initialized_; }

  QCoro::Task<> show(int id, const QString& title, const QString& body, const QString& payload);

  // The tray whose balloon messages show notifications when no server runs; a
  // click on a message taps the last one.
  void attachTray(QSystemTrayIcon* tray);

  // What was shown last, and a tap on it (tests and the tray's message click).
  QString lastPayload() const { return lastPayload_; }
  void tapLast();

  // Whether a notification server has answered since initialize.
  bool serverAnswered() const { return serverAnswered_; }
  // Tests talk to a notification server of their own under another bus name (before initialize).
  void setServiceForTests(const QString& service) { service_ = service; }

 signals:
  void shown(int id, const QString& title, const QString& body, const QString& payload);

 private slots:
  void onActionInvoked(uint serverId, const QString& actionKey);
  void onNotificationClosed(uint serverId, uint reason);

 private:
  void remember(uint serverId, const QString& payload);
  void showWithoutServer(const QString& title, const QString& body, const QString& why);

  TapHandler onTap_;
  QPointer<QSystemTrayIcon> tray_;
  QString lastPayload_;
  QString service_ = QString::fromLatin1(kDefaultService);
  bool initialized_ = false;
  bool subscribed_ = false;
  bool bodyMarkup_ = false;
  bool serverAnswered_ = false;
  // Payloads of the notifications still on screen, by the server's id; bounded,
  // since a server need not report every close.
  std::deque<std::pair<uint, QString>> onScreen_;
};

}  // namespace engine
