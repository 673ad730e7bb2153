#include "engine/plugins/notifications.h"

#include <QDebug>
#include <QSystemTrayIcon>

namespace engine {

Notifications::Notifications(QObject* parent) : QObject(parent) {}

QCoro::Task<bool> Notifications::initialize(TapHandler onTap) {
  onTap_ = std::move(onTap);
  initialized_ = true;
  co_return true;
}

QCoro::Task<> Notifications::show(int id, const QString& title, const QString& body, const QString& payload) {
  lastPayload_ = payload;
  qInfo().noquote() << "Notification" << id << title << "-" << body;
  if (tray_ && tray_->isVisible()) tray_->showMessage(title, body);
  emit shown(id, title, body, payload);
  co_return;
}

void Notifications::attachTray(QSystemTrayIcon* tray) {
  if (tray_) disconnect(tray_, nullptr, this, nullptr);
  tray_ = tray;
  if (tray_) connect(tray_, &QSystemTrayIcon::messageClicked, this, &Notifications::tapLast);
}

void Notifications::tapLast() {
  if (onTap_) onTap_(lastPayload_);
}

}  // namespace engine
