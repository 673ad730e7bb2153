#include "app/core/services/notification_service.h"

#include <QDesktopServices>
#include <QUrl>

#include "app/core/utils/clock.h"
#include "engine/engine.h"
#include "engine/plugins/notifications.h"

namespace glidex {

engine::Notifications& NotificationService::_notificationsPlugin() {
  // Looked up at each use: the engine's plugin is the one instance for the process.
  return engine::Engine::instance().plugin<engine::Notifications>();
}

QCoro::Task<> NotificationService::initialize() {
  co_await _notificationsPlugin().initialize(&NotificationService::_onNotificationTapped);
}

int NotificationService::notificationIdAt(std::int64_t wallMillis) { return static_cast<int>(wallMillis % 100000); }

QCoro::Task<> NotificationService::showFileReceivedNotification(QString fileName, QString filePath) {
  const int id = notificationIdAt(Clock::wallMillis());
  co_await _notificationsPlugin().show(id, QStringLiteral("File Received"),
                                       QStringLiteral("Successfully saved ") + fileName, filePath);
}

void NotificationService::_onNotificationTapped(const QString& payload) {
  if (payload.isEmpty()) return;
  // The outcome of opening is not reported: a file that has gone away opens nothing.
  QDesktopServices::openUrl(QUrl::fromLocalFile(payload));
}

}  // namespace glidex
