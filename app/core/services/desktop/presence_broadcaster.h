#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QString>
#include <qcoro/qcorotask.h>

namespace glidex {

class DesktopController;

// Finds the local IPv4 addresses once at start-up and announces the desktop to
// phones with a UDP datagram every 5 s while the control server runs.
class PresenceBroadcaster {
 public:
  static constexpr const char* kPayloadPrefix = "GLIDEX_RESPONSE:";

  explicit PresenceBroadcaster(DesktopController& controller) : controller_(controller) {}

  // Fills the controller's localIps; never fails.
  QCoro::Task<> _getLocalIPs();
  // (Re)starts the presence timer; called after each successful listener start.
  void _startBroadcastResponder();
  // One pass of datagrams, one per local address; never fails.
  QCoro::Task<> _broadcastPresence();

  // "GLIDEX_RESPONSE:" and the compact JSON {"name","os","port","hostname"}.
  static QByteArray presencePayload(const QString& hostName, int port);
  // Where the datagram for a local address goes: its network's broadcast address
  // when discovery found it, else the address with its last part replaced by 255.
  // Null for an address that is not four dotted parts.
  QHostAddress targetFor(const QString& localIp) const;

 private:
  DesktopController& controller_;
  QHash<QString, QHostAddress> broadcastByAddress_;
};

}  // namespace glidex
