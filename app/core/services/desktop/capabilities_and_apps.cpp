/*
 * Builds the capability list sent in a phone's handshake and answers a phone's requests for
 * displays, running apps and app icons, all through the controller's host control service.
 * _computeCapabilities queries the host and stores both the list and the now-playing flag on the
 * controller. handshakeCapabilities later rechecks only window moves against that stored list. The
 * reply helpers shape data as engine Values and send it through the dispatcher, falling back to an
 * error-shaped reply when a host query throws.
 */
#include "app/core/services/desktop/capabilities_and_apps.h"

#include <exception>

#include "app/core/services/desktop/message_dispatcher.h"
#include "app/core/services/desktop_controller.h"
#include "app/core/services/system_control_service.h"
#include "engine/state/uncaught_errors.h"

namespace glidex {
namespace {

using engine::Value;

QString failureText() { return QString::fromStdString(engine::describeException(std::current_exception())); }

// {listKey: the maps, "count": their number}
Value listReply(const char* listKey, const ValueList& maps) {
  Value list = Value::array();
  for (const auto& map : maps) list.push_back(map);
  Value data = Value::object();
  data[listKey] = std::move(list);
  data["count"] = static_cast<std::int64_t>(maps.size());
  return data;
}

// {listKey: [], "error": text}: the failure shape carries no count.
Value listFailure(const char* listKey, const QString& error) {
  Value data = Value::object();
  data[listKey] = Value::array();
  data["error"] = error.toStdString();
  return data;
}

Value iconReply(const QString& bundleId, const QString& icon) {
  Value data = Value::object();
  data["bundleId"] = bundleId.toStdString();
  data["icon"] = icon.toStdString();
  return data;
}

constexpr QLatin1String kWindowMove("window_move");

// The list with window moves offered or not, in their place after "displays"
// and "screen_v1".
QStringList withWindowMove(QStringList caps, bool offered) {
  // Removing first keeps the entry from appearing twice when it was already in the list.
  caps.removeAll(QString(kWindowMove));
  if (!offered) return caps;
  const QString screen = QStringLiteral("screen_v1");
  // Example: for [displays, screen_v1, now_playing], before is 1 and window_move lands at index 2.
  // Without screen_v1 it follows displays at index 1. If neither is present, indexOf gives -1 and
  // it goes to the front.
  const qsizetype before = caps.contains(screen) ? caps.indexOf(screen) : caps.indexOf(QStringLiteral("displays"));
  caps.insert(before + 1, kWindowMove);
  return caps;
}

QString capabilitiesLine(const QStringList& caps) {
  return QStringLiteral("Capabilities: [") + caps.join(QStringLiteral(", ")) + QLatin1Char(']');
}

}  // namespace

QCoro::Task<> CapabilitiesAndApps::_computeCapabilities() {
  auto& os = controller_._osControl();
  // Awaited first because the now-playing answer decides whether media seek is queried at all.
  const bool nowPlaying = co_await os.supportsNowPlaying();
  controller_.nowPlayingSupported = nowPlaying;

  QStringList caps{QStringLiteral("displays")};
  // Reflects the setting at this moment. handshakeCapabilities revisits only window moves, so a
  // later change of allowScreenViewing shows up only after another _computeCapabilities.
  if (controller_.allowScreenViewing.value()) caps << QStringLiteral("screen_v1");
  if (co_await os.supportsWindowMove()) caps << kWindowMove;
  if (nowPlaying) {
    const bool seek = co_await os.supportsMediaSeek();
    caps << QStringLiteral("now_playing");
    if (seek) caps << QStringLiteral("media_seek");
  }
  controller_.capabilities = caps;
  controller_.log.info(capabilitiesLine(caps));
}

QCoro::Task<QStringList> CapabilitiesAndApps::handshakeCapabilities() {
  const bool windowMove = co_await controller_._osControl().supportsWindowMove();
  const QStringList caps = withWindowMove(controller_.capabilities, windowMove);
  // Comparing before storing keeps the log to one line per real change rather than one per
  // connection.
  if (caps != controller_.capabilities) {
    controller_.capabilities = caps;
    controller_.log.info(capabilitiesLine(caps));
  }
  co_return caps;
}

QCoro::Task<> CapabilitiesAndApps::replyDisplays(ClientPtr client) {
  // A null client gets nothing, and the host is not queried.
  if (!client) co_return;
  QString error;
  try {
    const ValueList displays = co_await controller_._osControl().getDisplays();
    controller_.dispatcher()._sendToClient(*client, QStringLiteral("displays"), listReply("displays", displays));
    // Returning here means the logging and the failure reply below run only when the query or the
    // send threw. They run outside the catch block, with the text copied out of it.
    co_return;
  } catch (...) {
    error = failureText();
  }
  controller_.log.error(QStringLiteral("Failed to get displays: ") + error);
  controller_.dispatcher()._sendToClient(*client, QStringLiteral("displays"), listFailure("displays", error));
}

QCoro::Task<> CapabilitiesAndApps::replyApps(ClientPtr client) {
  if (!client) co_return;
  QString error;
  try {
    const ValueList apps = co_await controller_._osControl().getRunningApps();
    controller_.dispatcher()._sendToClient(*client, QStringLiteral("apps_list"), listReply("apps", apps));
    co_return;
  } catch (...) {
    error = failureText();
  }
  controller_.log.error(QStringLiteral("Failed to get apps: ") + error);
  controller_.dispatcher()._sendToClient(*client, QStringLiteral("apps_list"), listFailure("apps", error));
}

QCoro::Task<> CapabilitiesAndApps::replyAppIcon(ClientPtr client, QString bundleId) {
  if (!client) co_return;
  // Unlike displays and apps, a failing icon query is not caught here, so its exception leaves
  // this task to whoever awaits it.
  const QString icon = co_await controller_._osControl().getAppIcon(bundleId);
  controller_.dispatcher()._sendToClient(*client, QStringLiteral("app_icon"), iconReply(bundleId, icon));
}

QCoro::Task<> CapabilitiesAndApps::launchApp(QString bundleId) {
  co_await controller_._osControl().launchApp(bundleId);
}

QCoro::Task<> CapabilitiesAndApps::moveWindowToDisplay(QString displayId) {
  co_await controller_._osControl().moveWindowToDisplay(displayId);
}

}  // namespace glidex
