// Every datagram here goes to 127.0.0.x; address discovery runs on injected tables.
#include <gtest/gtest.h>

#include <QHostInfo>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <nlohmann/json.hpp>

#include "app/core/services/desktop/presence_broadcaster.h"
#include "app/core/services/desktop_controller.h"
#include "app/core/utils/network_utils.h"
#include "app/core/utils/runtime_config.h"
#include "engine/state/service_registry.h"
#include "tests/support/fake_system_control.h"
#include "tests/support/phone_client.h"

namespace glidex::test {
namespace {

// Builds one interface entry with its addresses in the order given; the "interface then address
// order" case depends on that order being kept.
NetworkInterfaceEntry interface(const char* name, std::vector<std::pair<const char*, int>> addresses) {
  NetworkInterfaceEntry entry{QString::fromLatin1(name), {}};
  for (const auto& [ip, prefix] : addresses) entry.addresses.push_back({QHostAddress(QString::fromLatin1(ip)), prefix});
  return entry;
}

// Runs the getLocalIpAddress coroutine to the end on this thread. A nullopt from finishTask means
// the task finished without an error, and the address it produced is then returned.
QString pairingAddressNow() {
  QString result;
  auto run = [](QString& out) -> QCoro::Task<> { out = co_await NetworkUtils::getLocalIpAddress(); };
  EXPECT_EQ(finishTask(run(result)), std::nullopt);
  return result;
}

// Drops the prefix lengths so a filtered list can be compared directly with a plain list of
// address strings, in the same order.
QStringList addressesOf(const std::vector<LocalIpv4>& list) {
  QStringList out;
  for (const auto& entry : list) out << entry.address;
  return out;
}

// Shows the filter by example. A tunnel address is dropped when a physical one exists but is kept
// when it is the only one. Virtual-adapter names match whatever their case (Docker0, VMware,
// bridge100). Loopback, 169.254 link-local and IPv6 addresses never count, even when nothing else
// is left.
TEST(LocalAddressesTest, PresenceUsesRealInterfacesAndFallsBackToVirtualOnes) {
  struct Case {
    const char* what;
    InterfaceTable table;
    QStringList expected;
  };
  const std::vector<Case> cases = {
      {"one Wi-Fi address", {interface("en0", {{"192.168.1.23", 24}})}, {"192.168.1.23"}},
      {"Wi-Fi and a VPN tunnel",
       {interface("utun3", {{"10.8.0.2", 32}}), interface("en0", {{"192.168.1.23", 24}})},
       {"192.168.1.23"}},
      {"only a tunnel", {interface("utun3", {{"10.8.0.2", 32}})}, {"10.8.0.2"}},
      {"keywords ignore case",
       {interface("Docker0", {{"172.17.0.1", 16}}), interface("VMware Network Adapter VMnet8", {{"192.168.56.1", 24}}),
        interface("bridge100", {{"192.168.64.1", 24}}), interface("eth0", {{"10.0.0.5", 24}})},
       {"10.0.0.5"}},
      {"loopback, link-local and IPv6 never count",
       {interface("lo", {{"127.0.0.1", 8}}), interface("en0", {{"169.254.10.20", 16}, {"fe80::1", 64}, {"2001:db8::5", 64}})},
       {}},
      {"interface then address order",
       {interface("en0", {{"192.168.1.23", 24}, {"192.168.1.24", 24}}), interface("en1", {{"10.0.0.9", 8}})},
       {"192.168.1.23", "192.168.1.24", "10.0.0.9"}},
  };
  for (const auto& c : cases) {
    // usableIpv4 does the per-address filtering, and presenceAddresses then picks between real and
    // virtual interfaces on what is left.
    EXPECT_EQ(addressesOf(NetworkUtils::presenceAddresses(NetworkUtils::usableIpv4(c.table))), c.expected) << c.what;
  }
}

TEST(LocalAddressesTest, EachAddressBroadcastsOnItsOwnNetwork) {
  struct Case {
    const char* ip;
    int prefix;
    const char* broadcast;
  };
  const std::vector<Case> cases = {
      {"192.168.1.23", 24, "192.168.1.255"}, {"172.16.5.4", 16, "172.16.255.255"}, {"10.0.1.7", 22, "10.0.3.255"},
      {"10.0.1.7", -1, "10.0.1.255"},       {"10.8.0.2", 32, "10.8.0.255"},       {"10.1.2.3", 8, "10.255.255.255"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NetworkUtils::broadcastAddress(QHostAddress(QString::fromLatin1(c.ip)), c.prefix).toString(),
              QString::fromLatin1(c.broadcast))
        << c.ip << "/" << c.prefix;
  }
}

// Unlike presence, pairing does not skip virtual interfaces. The first usable address in table
// order wins, and "Unknown IP" is returned when nothing usable is left, including for an empty
// table.
TEST(LocalAddressesTest, PairingAddressTakesTheFirstUsableOneVirtualIncluded) {
  EXPECT_EQ(NetworkUtils::pairingAddress({interface("lo", {{"127.0.0.1", 8}}), interface("utun3", {{"10.8.0.2", 32}}),
                                          interface("en0", {{"192.168.1.23", 24}})}),
            QStringLiteral("10.8.0.2"));
  EXPECT_EQ(NetworkUtils::pairingAddress({interface("lo", {{"127.0.0.1", 8}}), interface("en0", {{"169.254.1.1", 16}})}),
            QStringLiteral("Unknown IP"));
  EXPECT_EQ(NetworkUtils::pairingAddress({}), QStringLiteral("Unknown IP"));
}

// Every datagram goes to a listener on an ephemeral port, and presencePort is pointed at it. The
// local-address override keeps real interfaces out of the test. The controller is built last, so
// any configuration it reads at construction already holds these values.
class PresenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::ServiceRegistry::instance().resetForTests();
    savedConfig = RuntimeConfig::current();
    RuntimeConfig::current().localAddressesOverride = QStringList{QStringLiteral("127.0.0.1")};
    ASSERT_TRUE(listener.bind(QHostAddress::AnyIPv4, 0));
    RuntimeConfig::current().presencePort = listener.localPort();
    RuntimeConfig::current().controlPort = 8765;
    previousSink = Logger::setSink([this](Logger::Level, const QString& line) { lines << line; });
    controller = std::make_unique<DesktopController>();
  }
  // The controller is destroyed first, while the capturing sink and the test config are still in
  // place. The injected interface source is cleared so later tests do not inherit a fake table.
  void TearDown() override {
    controller.reset();
    Logger::setSink(previousSink);
    NetworkUtils::setInterfaceSourceForTests({});
    RuntimeConfig::current() = savedConfig;
    engine::ServiceRegistry::instance().resetForTests();
  }

  // Each poll drains every pending datagram, and the wait ends once count have arrived or the
  // timeout passes. Whatever arrived is returned, so with a short timeout an empty result means
  // nothing was sent.
  std::vector<QNetworkDatagram> receive(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(3)) {
    std::vector<QNetworkDatagram> received;
    waitUntil(
        [&] {
          while (listener.hasPendingDatagrams()) received.push_back(listener.receiveDatagram());
          return received.size() >= count;
        },
        timeout);
    return received;
  }

  PresenceBroadcaster& presence() { return controller->presence(); }

  QUdpSocket listener;
  RuntimeConfig savedConfig;
  Logger::Sink previousSink;
  QStringList lines;
  std::unique_ptr<DesktopController> controller;
};

TEST_F(PresenceTest, TheDatagramCarriesThePrefixAndCompactJsonInKeyOrder) {
  // Only the first entry is a usable address. The expectations below show one datagram in total,
  // so the other two entries send nothing and log nothing.
  controller->localIps.set({QStringLiteral("127.0.0.1"), QStringLiteral("not-an-address"), QStringLiteral("127.0.1")});
  EXPECT_EQ(finishTask(presence()._broadcastPresence()), std::nullopt);

  const auto datagrams = receive(1);
  ASSERT_EQ(datagrams.size(), 1u);
  const std::string host = QHostInfo::localHostName().toStdString();
  // Expected payload: the fixed prefix followed by compact JSON with keys in the order name, os,
  // port, hostname. port comes from controlPort (8765), and the local host name appears twice.
  EXPECT_EQ(datagrams.front().data().toStdString(), "GLIDEX_RESPONSE:{\"name\":\"" + host +
                                                        "\",\"os\":\"macos\",\"port\":8765,\"hostname\":\"" + host +
                                                        "\"}");
  EXPECT_TRUE(receive(1, std::chrono::milliseconds(150)).empty());  // the other two are skipped
  EXPECT_TRUE(lines.filter(QStringLiteral("Broadcast")).isEmpty()) << lines.join('\n').toStdString();
}

TEST_F(PresenceTest, AHostNameOutsideAsciiStaysValidUtf8Json) {
  const QByteArray payload = PresenceBroadcaster::presencePayload(QStringLiteral("Zoë's \"Mac\""), 8765);
  ASSERT_TRUE(payload.startsWith("GLIDEX_RESPONSE:"));
  // The prefix "GLIDEX_RESPONSE:" is 16 characters, so mid(16) is the JSON body. ordered_json
  // keeps the parsed key order, which is what the key check below relies on.
  const auto body = nlohmann::ordered_json::parse(payload.mid(16).toStdString());
  EXPECT_EQ(body["name"], "Zoë's \"Mac\"");
  EXPECT_EQ(body["hostname"], "Zoë's \"Mac\"");
  std::vector<std::string> keys;
  for (const auto& [key, value] : body.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "os", "port", "hostname"}));
}

TEST_F(PresenceTest, WithoutAddressesNothingIsSentOrLogged) {
  // localIps is never set in this test, so the broadcast finds no targets even though the address
  // override holds 127.0.0.1.
  EXPECT_EQ(finishTask(presence()._broadcastPresence()), std::nullopt);
  EXPECT_TRUE(receive(1, std::chrono::milliseconds(150)).empty());
  EXPECT_TRUE(lines.isEmpty());
}

TEST_F(PresenceTest, TheTimerSendsWhileTheServerRunsAndEndsItselfAfterwards) {
  RuntimeConfig::current().timeScale = 100;  // 5 s becomes 50 ms
  controller->localIps.set({QStringLiteral("127.0.0.1")});
  controller->serverRunning.set(true);
  // The timer sends only while serverRunning is true. Once it turns false the timer clears
  // presenceTimer itself, and after the backlog is drained no further datagram may arrive.
  presence()._startBroadcastResponder();
  EXPECT_EQ(receive(2).size(), 2u);

  controller->serverRunning.set(false);
  EXPECT_TRUE(waitUntil([&] { return controller->presenceTimer == nullptr; }));
  while (listener.hasPendingDatagrams()) listener.receiveDatagram();
  EXPECT_TRUE(receive(1, std::chrono::milliseconds(200)).empty());
}

TEST_F(PresenceTest, LocalAddressesComeFromTheOverrideOrTheInterfaceTable) {
  RuntimeConfig::current().localAddressesOverride = QStringList{QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2")};
  // With an override, discovery copies it unchanged, and the pairing address is its first entry.
  EXPECT_EQ(finishTask(presence()._getLocalIPs()), std::nullopt);
  EXPECT_EQ(controller->localIps(), QStringList({QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2")}));
  EXPECT_EQ(pairingAddressNow(), QStringLiteral("127.0.0.1"));

  // Discovery proper, on an injected table: nothing is sent here.
  RuntimeConfig::current().localAddressesOverride.reset();
  NetworkUtils::setInterfaceSourceForTests([] {
    return InterfaceTable{interface("utun3", {{"10.8.0.2", 32}}), interface("en0", {{"192.168.1.23", 24}}),
                          interface("en1", {{"172.16.5.4", 16}})};
  });
  EXPECT_EQ(finishTask(presence()._getLocalIPs()), std::nullopt);
  EXPECT_EQ(controller->localIps(), QStringList({QStringLiteral("192.168.1.23"), QStringLiteral("172.16.5.4")}));
  EXPECT_TRUE(lines.contains(QStringLiteral("Found local IPs: [192.168.1.23, 172.16.5.4]")));
  EXPECT_EQ(presence().targetFor(QStringLiteral("172.16.5.4")).toString(), QStringLiteral("172.16.255.255"));
  EXPECT_EQ(pairingAddressNow(), QStringLiteral("10.8.0.2"));
}

}  // namespace
}  // namespace glidex::test
