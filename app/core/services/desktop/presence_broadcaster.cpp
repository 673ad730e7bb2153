/*
 * Finds the desktop's usable local IPv4 addresses and, on a timer, broadcasts a UDP datagram with
 * the host name and control port to each address's broadcast target. _getLocalIPs fills the
 * controller's localIps and broadcastByAddress_; each timer tick started by
 * _startBroadcastResponder runs _broadcastPresence, which reads both. The timer lives in the
 * controller and stops itself once the server is no longer running.
 */
#include "app/core/services/desktop/presence_broadcaster.h"

#include <QHostInfo>
#include <QTimer>
#include <QUdpSocket>
#include <nlohmann/json.hpp>

#include "app/core/services/desktop_controller.h"
#include "app/core/utils/network_utils.h"
#include "app/core/utils/runtime_config.h"
#include "engine/state/detached_task.h"
#include "engine/state/uncaught_errors.h"

namespace glidex {
namespace {

constexpr std::chrono::milliseconds kPresenceInterval{5000};

}  // namespace

QCoro::Task<> PresenceBroadcaster::_getLocalIPs() {
  try {
    QStringList chosen;
    QHash<QString, QHostAddress> broadcasts;
    if (const auto& injected = RuntimeConfig::current().localAddressesOverride) {
      // Injected addresses get no entry in broadcastByAddress_, so targetFor derives their target
      // from the address.
      for (const QString& address : *injected) chosen << address.trimmed();
    } else {
      const std::vector<LocalIpv4> usable = NetworkUtils::usableIpv4(NetworkUtils::interfaces());
      for (const LocalIpv4& address : usable) {
        if (address.onVirtualInterface) {
          // Virtual interfaces are only logged here; presenceAddresses decides which addresses are
          // announced.
          controller_.log.debug(QStringLiteral("Virtual interface %1: %2").arg(address.interfaceName, address.address));
        }
      }
      for (const LocalIpv4& address : NetworkUtils::presenceAddresses(usable)) {
        chosen << address.address;
        broadcasts.insert(address.address, address.broadcast);
      }
    }
    // The map is replaced as a whole, so addresses from an earlier scan no longer get a target.
    broadcastByAddress_ = std::move(broadcasts);
    controller_.localIps.set(chosen);
    controller_.log.info(QStringLiteral("Found local IPs: [") + chosen.join(QStringLiteral(", ")) + QLatin1Char(']'));
  } catch (...) {
    controller_.log.error(QStringLiteral("Error getting local IPs: ") +
                          QString::fromStdString(engine::describeException(std::current_exception())));
  }
  co_return;
}

void PresenceBroadcaster::_startBroadcastResponder() {
  controller_.presenceTimer = std::make_unique<QTimer>();
  QTimer& timer = *controller_.presenceTimer;
  timer.setInterval(RuntimeConfig::current().scaled(kPresenceInterval));
  QObject::connect(&timer, &QTimer::timeout, &timer, [this, &timer] {
    if (controller_.serverRunning()) {
      engine::startDetached(_broadcastPresence());
      return;
    }
    // The server stopped: the timer ends itself (it is the sender, so it is deleted later).
    timer.stop();
    // The timer is released only while it is still the controller's, so a newer timer is left
    // alone; deleteLater is used because the timer is emitting this very signal.
    if (controller_.presenceTimer.get() == &timer) controller_.presenceTimer.release()->deleteLater();
  });
  timer.start();
}

QByteArray PresenceBroadcaster::presencePayload(const QString& hostName, int port) {
  nlohmann::ordered_json body;
  body["name"] = hostName.toStdString();
  body["os"] = "macos";
  body["port"] = port;
  body["hostname"] = hostName.toStdString();
  // Invalid UTF-8 in the host name is replaced rather than thrown on.
  const std::string json = body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  return QByteArray(kPayloadPrefix) + QByteArray::fromStdString(json);
}

QHostAddress PresenceBroadcaster::targetFor(const QString& localIp) const {
  const auto known = broadcastByAddress_.constFind(localIp);
  if (known != broadcastByAddress_.cend()) return *known;
  const QStringList parts = localIp.split(QLatin1Char('.'));
  if (parts.size() != 4) return {};
  return QHostAddress(QStringList(parts.mid(0, 3)).join(QLatin1Char('.')) + QStringLiteral(".255"));
}

QCoro::Task<> PresenceBroadcaster::_broadcastPresence() {
  QUdpSocket socket;  // Qt enables broadcasting on every UDP socket it creates
  // Port 0 lets the system choose a free port. A new socket is made for each round and closed when
  // the coroutine ends.
  if (!socket.bind(QHostAddress::AnyIPv4, 0)) {
    controller_.log.error(QStringLiteral("Broadcast presence error: ") + socket.errorString());
    co_return;
  }
  const QByteArray payload = presencePayload(QHostInfo::localHostName(), RuntimeConfig::current().controlPort);
  const quint16 port = RuntimeConfig::current().presencePort;
  for (const QString& ip : controller_.localIps()) {
    const QHostAddress target = targetFor(ip);
    if (target.isNull()) continue;
    // A failed send is logged and the remaining addresses are still tried.
    if (socket.writeDatagram(payload, target, port) < 0) {
      controller_.log.error(QStringLiteral("Broadcast error for IP %1: %2").arg(ip, socket.errorString()));
    }
  }
  co_return;
}

}  // namespace glidex
