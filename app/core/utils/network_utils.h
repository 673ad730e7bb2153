#pragma once

#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <functional>
#include <qcoro/qcorotask.h>
#include <vector>

namespace glidex {

// One address of a network interface; prefixLength is -1 when the system does not say.
struct InterfaceAddress {
  QHostAddress ip;
  int prefixLength = -1;
};

// A network interface as address discovery sees it, in the system's order.
struct NetworkInterfaceEntry {
  QString name;
  std::vector<InterfaceAddress> addresses;
};

using InterfaceTable = std::vector<NetworkInterfaceEntry>;

// A usable local IPv4 address with the broadcast address of its own network.
struct LocalIpv4 {
  QString interfaceName;
  QString address;
  QHostAddress broadcast;
  bool onVirtualInterface = false;
};

// Finding this machine's IPv4 addresses: for the presence broadcast and for the
// pairing code. The interface table is read from the system unless a test
// injects one; RuntimeConfig's local address override (set in every test)
// replaces discovery altogether.
class NetworkUtils {
 public:
  using InterfaceSource = std::function<InterfaceTable()>;

  // Lower-case fragments of interface names that mark tunnels, bridges, VMs and the like.
  static const QStringList& virtualInterfaceKeywords();
  static bool isVirtualInterface(const QString& name);

  // The interfaces that are up, with their addresses (or the injected table).
  static InterfaceTable interfaces();
  static void setInterfaceSourceForTests(InterfaceSource source);  // empty: the system's again

  // Every IPv4 address that is neither loopback nor link-local, in interface and address order.
  static std::vector<LocalIpv4> usableIpv4(const InterfaceTable& table);
  // The addresses presence goes out on: those of real interfaces, or all when only virtual ones exist.
  static std::vector<LocalIpv4> presenceAddresses(const std::vector<LocalIpv4>& usable);

  // The broadcast address of the address's own network; /24 when the prefix is unknown
  // or leaves no room for one.
  static QHostAddress broadcastAddress(const QHostAddress& ip, int prefixLength);

  // The address for the pairing code: the first usable IPv4, virtual interfaces
  // included; "Unknown IP" when there is none (the pairing window then shows 127.0.0.1).
  static QString pairingAddress(const InterfaceTable& table);
  static QCoro::Task<QString> getLocalIpAddress();

  static constexpr const char* kUnknownAddress = "Unknown IP";
};

}  // namespace glidex
