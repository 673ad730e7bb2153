#pragma once

#include <QString>
#include <cstdint>
#include <qcoro/qcorotask.h>

namespace engine {
class Notifications;
}

namespace glidex {

// The desktop's user notifications: static members only, never instantiated.
// A received file raises "File Received"; activating the notification opens the
// file with the desktop's default application.
class NotificationService {
 public:
  NotificationService() = delete;

  // Hooks the notification facility's tap handler; start-up calls it once.
  static QCoro::Task<> initialize();

  // "File Received" / "Successfully saved <name>", with the full path as payload.
  static QCoro::Task<> showFileReceivedNotification(QString fileName, QString filePath);

  // Opens the tapped notification's file; an empty payload does nothing. The path
  // goes to the desktop's opener as a file URL, never through a shell.
  static void _onNotificationTapped(const QString& payload);

  // Milliseconds since the epoch modulo 100000: ids repeat every 100 seconds.
  static int notificationIdAt(std::int64_t wallMillis);

 private:
  // The engine's notification facility.
  static engine::Notifications& _notificationsPlugin();
};

}  // namespace glidex
