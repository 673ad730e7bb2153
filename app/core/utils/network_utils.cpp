/*
 * Reads the interfaces that are up, from the system or from a test source, into a table of names
 * and addresses. From that table it keeps IPv4 addresses that are neither loopback nor link-local,
 * each with a broadcast address from its prefix and a flag for names that look virtual. Presence
 * uses the non-virtual addresses when there are any; pairing takes the first usable address,
 * virtual or not. getLocalIpAddress lets the runtime config's address list win and answers
 * kUnknownAddress on any exception.
 */
#include "app/core/utils/network_utils.h"

#include <QNetworkInterface>

#include "app/core/utils/runtime_config.h"

namespace glidex {
namespace {

NetworkUtils::InterfaceSource& injectedSource() {
  static NetworkUtils::InterfaceSource source;
  return source;
}

InterfaceTable systemInterfaces() {
  InterfaceTable table;
  for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
    // Interfaces that are down are left out; every address of an up interface is kept, IPv6
    // included, for usableIpv4 to filter.
    if (!interface.flags().testFlag(QNetworkInterface::IsUp)) continue;
    NetworkInterfaceEntry entry{interface.humanReadableName(), {}};
    for (const QNetworkAddressEntry& address : interface.addressEntries()) {
      entry.addresses.push_back({address.ip(), address.prefixLength()});
    }
    table.push_back(std::move(entry));
  }
  return table;
}

bool isUsableIpv4(const QHostAddress& ip) {
  if (ip.protocol() != QAbstractSocket::IPv4Protocol) return false;
  const QString text = ip.toString();
  // 127.x is loopback and 169.254.x is link-local; both are dropped.
  return !text.startsWith(QLatin1String("127.")) && !text.startsWith(QLatin1String("169.254."));
}

}  // namespace

const QStringList& NetworkUtils::virtualInterfaceKeywords() {
  static const QStringList keywords = {
      QStringLiteral("vethernet"), QStringLiteral("hyper-v"),     QStringLiteral("default switch"),
      QStringLiteral("vmware"),    QStringLiteral("vmnet"),       QStringLiteral("virtualbox"),
      QStringLiteral("vbox"),      QStringLiteral("docker"),      QStringLiteral("wsl"),
      QStringLiteral("veth"),      QStringLiteral("vpn"),         QStringLiteral("tap-windows"),
      QStringLiteral("openvpn"),   QStringLiteral("wireguard"),   QStringLiteral("tailscale"),
      QStringLiteral("zerotier"),  QStringLiteral("bluetooth"),   QStringLiteral("loopback"),
      QStringLiteral("npcap"),     QStringLiteral("utun"),        QStringLiteral("awdl"),
      QStringLiteral("llw"),       QStringLiteral("bridge"),      QStringLiteral("anpi"),
  };
  return keywords;
}

bool NetworkUtils::isVirtualInterface(const QString& name) {
  // Case-insensitive substring match: "my-VPN link" matches "vpn".
  const QString lower = name.toLower();
  for (const QString& keyword : virtualInterfaceKeywords()) {
    if (lower.contains(keyword)) return true;
  }
  return false;
}

InterfaceTable NetworkUtils::interfaces() {
  // An empty test source tests false, so the system is read then.
  if (const auto& source = injectedSource()) return source();
  return systemInterfaces();
}

void NetworkUtils::setInterfaceSourceForTests(InterfaceSource source) { injectedSource() = std::move(source); }

std::vector<LocalIpv4> NetworkUtils::usableIpv4(const InterfaceTable& table) {
  std::vector<LocalIpv4> usable;
  for (const auto& interface : table) {
    const bool onVirtual = isVirtualInterface(interface.name);
    for (const auto& address : interface.addresses) {
      if (!isUsableIpv4(address.ip)) continue;
      // Order follows the table, so pairingAddress's front() is the first usable address of the
      // first interface that has one.
      usable.push_back({interface.name, address.ip.toString(), broadcastAddress(address.ip, address.prefixLength),
                        onVirtual});
    }
  }
  return usable;
}

std::vector<LocalIpv4> NetworkUtils::presenceAddresses(const std::vector<LocalIpv4>& usable) {
  std::vector<LocalIpv4> preferred;
  for (const auto& address : usable) {
    if (!address.onVirtualInterface) preferred.push_back(address);
  }
  // When every usable address is on a virtual-looking interface, all of them are kept rather than
  // none.
  return preferred.empty() ? usable : preferred;
}

QHostAddress NetworkUtils::broadcastAddress(const QHostAddress& ip, int prefixLength) {
  // /31 and /32 links have no broadcast address; they get the /24 guess like unknown prefixes.
  if (prefixLength < 0 || prefixLength > 30) prefixLength = 24;
  const quint32 hostMask = prefixLength == 0 ? 0xFFFFFFFFu : (0xFFFFFFFFu >> prefixLength);
  return QHostAddress(ip.toIPv4Address() | hostMask);
}

QString NetworkUtils::pairingAddress(const InterfaceTable& table) {
  const auto usable = usableIpv4(table);
  return usable.empty() ? QString::fromLatin1(kUnknownAddress) : usable.front().address;
}

QCoro::Task<QString> NetworkUtils::getLocalIpAddress() {
  try {
    // A configured address list overrides the interfaces: its first entry is used trimmed, or
    // kUnknownAddress is returned when the list is empty.
    if (const auto& injected = RuntimeConfig::current().localAddressesOverride) {
      co_return injected->isEmpty() ? QString::fromLatin1(kUnknownAddress) : injected->front().trimmed();
    }
    co_return pairingAddress(interfaces());
  } catch (...) {
    co_return QString::fromLatin1(kUnknownAddress);
  }
}

}  // namespace glidex
