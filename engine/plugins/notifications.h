#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <qcoro/qcorotask.h>

class QSystemTrayIcon;

namespace engine {

// Local notifications with a payload and a tap callback. On this desktop they are
// shown through the tray's balloon messages when a tray exists and are otherwise
// logged; a test can tap the last one.
class Notifications : public QObject {
  Q_OBJECT

 public:
  using TapHandler = std::function<void(const QString& payload)>;

  explicit Notifications(QObject* parent = nullptr);

  QCoro::Task<bool> initialize(TapHandler onTap);
  bool initialized() const { return initialized_; }

  QCoro::Task<> show(int id, const QString& title, const QString& body, const QString& payload);

  // The tray whose balloon messages show notifications; a click on a message taps
  // the last one. Without a tray (or when it goes away) notifications are only logged.
  void attachTray(QSystemTrayIcon* tray);

  // What was shown last, and a tap on it (tests and the tray's message click).
  QString lastPayload() const { return lastPayload_; }
  void tapLast();

 signals:
  void shown(int id, const QString& title, const QString& body, const QString& payload);

 private:
  TapHandler onTap_;
  QPointer<QSystemTrayIcon> tray_;
  QString lastPayload_;
  bool initialized_ = false;
};

}  // namespace engine
