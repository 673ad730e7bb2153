/*
 * Tests the device manager's blocking, unblocking, disconnecting and access revocation, how it
 * loads preferences and launch-at-login, and how it keeps the blocked list in the secure store.
 * DeviceManagerTest builds an engine of its own (preferences, secure store, launch-at-login and a
 * scripted "autostart" channel) and an uncaught-error hook, all before the shared fixture's SetUp
 * runs, and tears them down in reverse order. BlockedListStorageTest needs a session bus and skips
 * without one. LockedKeyringTest adds a store interceptor that fails reads while a shared flag is
 * set, and a monotonic clock that the test moves forward by kReloadSpacing, so it can drive the
 * reload spacing and the recovery path.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <string_view>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>

#include "app/core/services/desktop/device_manager.h"
#include "engine/channels/method_channel.h"
#include "engine/engine.h"
#include "engine/plugins/launch_at_login.h"
#include "engine/plugins/preferences_store.h"
#include "engine/plugins/secure_store.h"
#include "engine/state/uncaught_errors.h"
#include "tests/app/main_road_fixture.h"

namespace glidex::test {
namespace {

// The secure store needs the session's keyring, so every check of stored data is guarded by this
// and skipped when no session bus is advertised.
bool haveSessionBus() { return !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"); }

// The counter is static and increases across tests, so each SetUp writes under an account of its
// own, for example "device-manager-4242-<test name>-3" for process 4242 on the third call.
QString uniqueAccount() {
  static int counter = 0;
  return QStringLiteral("device-manager-%1-%2-%3")
      .arg(QCoreApplication::applicationPid())
      .arg(QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name()))
      .arg(++counter);
}

// The status line a plain WebSocket upgrade request gets from the control port.
QByteArray upgradeStatus(quint16 port) {
  // A raw TCP socket shows the server's HTTP status line directly, with no WebSocket client
  // between the test and the handshake answer.
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, port);
  // The text returned on a failed connect has no "403" in it, so a refused connection fails the
  // caller's check instead of passing it.
  if (!socket.waitForConnected(3000)) return "no connection";
  socket.write(
      "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
  QByteArray received;
  // Polls in 20 ms reads until a full first line has arrived or the server has closed the socket,
  // whichever comes first.
  waitUntil([&] {
    socket.waitForReadyRead(20);
    received += socket.readAll();
    return received.contains("\r\n") || socket.state() == QAbstractSocket::UnconnectedState;
  });
  // Only the text before the first CRLF, the status line, is returned.
  return received.left(received.indexOf("\r\n"));
}

// A controller on a free loopback port with an engine of its own: preferences in a
// temporary file, the secure store on the test session's keyring under an account
// of this test, and a scripted host answering the "autostart" channel.
class DeviceManagerTest : public MainRoadFixture {
 protected:
  // The engine, its plugins, the channel handler and the error hook all exist before
  // MainRoadFixture::SetUp runs.
  void SetUp() override {
    engine = std::make_unique<engine::Engine>();
    // addPlugin hands back a reference to the plugin the engine now holds; the raw pointers stay
    // valid until engine.reset() at the very end of TearDown.
    preferences = &engine->addPlugin(
        std::make_shared<engine::PreferencesStore>(configDir.filePath(QStringLiteral("preferences.json"))));
    secureStore = &engine->addPlugin(std::make_shared<engine::SecureStore>(engine::SecureStoreOptions{uniqueAccount()}));
    auto& launchAtLogin = engine->addPlugin(std::make_shared<engine::LaunchAtLogin>());
    launchAtLogin.setup(QStringLiteral("VantorHost"), QStringLiteral("/opt/vantor/VantorHost"));
    autostart = std::make_unique<engine::MethodChannel>(engine->hostMessenger(), QStringLiteral("autostart"));
    // Emulates the system side of launch-at-login: each method name is recorded,
    // "autostartSetEnabled" stores the flag it is given, "autostartIsEnabled" answers with that
    // flag, and every other method succeeds with an empty value.
    autostart->setMethodCallHandler([this](const engine::MethodCall& call, engine::MethodResult result) {
      autostartCalls.push_back(call.method);
      if (call.method == "autostartSetEnabled") systemLaunchAtLogin = call.arguments["setEnabledValue"].get<bool>();
      result.success(call.method == "autostartIsEnabled" ? engine::Value(systemLaunchAtLogin) : engine::Value());
    });
    // Uncaught coroutine errors are collected here instead of being lost, so a test can require
    // that none happened.
    engine::setUncaughtErrorHook([this](std::exception_ptr error) {
      uncaught.push_back(engine::describeException(error));
    });
    MainRoadFixture::SetUp();
  }

  void TearDown() override {
    // The blocked list is removed from the keyring so the next test's account starts without it;
    // without a session bus there is nothing to remove.
    if (haveSessionBus()) finishTask(secureStore->remove(QString::fromLatin1(DeviceManager::kBlockedIpsKey)));
    MainRoadFixture::TearDown();
    // The hook, the channel and the engine are released after the fixture, the reverse of SetUp,
    // so the controller is gone before the plugins it used.
    engine::setUncaughtErrorHook({});
    autostart.reset();
    engine.reset();
  }

  DeviceManager& devices() { return controller->devices(); }

  std::optional<QString> storedBlockedList() {
    std::optional<QString> stored;
    // The read runs as a coroutine driven to its end by finishTask; an error from the store fails
    // the expectation rather than the test's thread.
    auto read = [](engine::SecureStore& store, std::optional<QString>& out) -> QCoro::Task<> {
      out = co_await store.read(QString::fromLatin1(DeviceManager::kBlockedIpsKey));
    };
    EXPECT_EQ(finishTask(read(*secureStore, stored)), std::nullopt);
    return stored;
  }

  // Client ids that are connected right now.
  std::size_t connectedCount() const { return controller->connectedClients().size(); }

  // The temporary directory, and the preferences file in it, is deleted when the fixture is
  // destroyed.
  QTemporaryDir configDir;
  std::unique_ptr<engine::Engine> engine;
  engine::PreferencesStore* preferences = nullptr;
  engine::SecureStore* secureStore = nullptr;
  std::unique_ptr<engine::MethodChannel> autostart;
  // Method names the scripted autostart handler received, in order.
  std::vector<std::string> autostartCalls;
  // The launch-at-login state the scripted system reports and changes.
  bool systemLaunchAtLogin = false;
  std::vector<std::string> uncaught;
};

TEST_F(DeviceManagerTest, BlockingTellsEachPhoneClosesItAfterANoticeAndRefusesItFromThenOn) {
  auto first = phone();
  auto second = phone();
  ASSERT_EQ(connectedCount(), 2u);

  QElapsedTimer sinceBlock;
  sinceBlock.start();
  // The in-memory list and the log change at once, while the secure-store write finishes later;
  // that is why the stored value below is awaited with waitUntil.
  devices().blockIp(QStringLiteral("127.0.0.1"));
  EXPECT_EQ(controller->blockedIps(), QStringList{QStringLiteral("127.0.0.1")});
  EXPECT_TRUE(logged(QStringLiteral("IP Blocked permanently: 127.0.0.1")));

  // Each connected phone gets its own "auth_revoked" message with the administrator text before it
  // is closed.
  for (auto* phone : {first.get(), second.get()}) {
    const auto notice = phone->waitFor(QStringLiteral("auth_revoked"));
    ASSERT_TRUE(notice.has_value());
    EXPECT_EQ((*notice)["message"], "Disconnected by server administrator.");
  }
  ASSERT_TRUE(first->waitForDisconnected());
  ASSERT_TRUE(second->waitForDisconnected());
  EXPECT_GE(sinceBlock.elapsed(), 90);  // the phones had time to read the notice
  EXPECT_TRUE(waitUntil([&] { return connectedCount() == 0; }));

  // After the block, a new connection from the same loopback address is refused with 403 at the
  // WebSocket upgrade.
  EXPECT_TRUE(upgradeStatus(port).contains("403")) << upgradeStatus(port).toStdString();

  // A second block keeps one entry.
  devices().blockIp(QStringLiteral("127.0.0.1"));
  EXPECT_EQ(controller->blockedIps(), QStringList{QStringLiteral("127.0.0.1")});

  if (haveSessionBus()) {
    // The list is stored as a JSON array of address strings.
    EXPECT_TRUE(waitUntil([&] { return storedBlockedList() == QStringLiteral(R"(["127.0.0.1"])"); }));
    EXPECT_TRUE(uncaught.empty()) << uncaught.front();
  }
}

// An unblock of an address that is not listed still logs it and leaves the list as it was; a real
// unblock lets a new phone from that address connect.
TEST_F(DeviceManagerTest, UnblockingLetsTheAddressBackAndAlwaysStoresAndLogs) {
  devices().blockIp(QStringLiteral("127.0.0.1"));
  devices().unblockIp(QStringLiteral("10.9.9.9"));  // not in the list
  EXPECT_TRUE(logged(QStringLiteral("IP Unblocked: 10.9.9.9")));
  EXPECT_EQ(controller->blockedIps(), QStringList{QStringLiteral("127.0.0.1")});

  devices().unblockIp(QStringLiteral("127.0.0.1"));
  EXPECT_TRUE(controller->blockedIps().isEmpty());
  auto again = phone();
  EXPECT_EQ(connectedCount(), 1u);

  if (haveSessionBus()) {
    // Unblocking the last address stores an empty JSON array, not nothing.
    EXPECT_TRUE(waitUntil([&] { return storedBlockedList() == QStringLiteral("[]"); }));
  }
}

// disconnectIp matches whole addresses only: neither another address nor a prefix of the phone's
// address reaches it, so the phone gets no notice and stays connected.
TEST_F(DeviceManagerTest, DisconnectingAnotherAddressLeavesPhonesAlone) {
  auto connected = phone();
  devices().disconnectIp(QStringLiteral("10.0.0.7"));
  devices().disconnectIp(QStringLiteral("127.0.0"));  // exact match only
  EXPECT_TRUE(connected->receivesNo(QStringLiteral("auth_revoked"), std::chrono::milliseconds(250)));
  EXPECT_TRUE(connected->isConnected());
  EXPECT_EQ(connectedCount(), 1u);
}

// The revoke runs as a coroutine kept in `running`; the log line is already there right after the
// call, so it runs up to its first wait before returning.
TEST_F(DeviceManagerTest, RevokingClosesEveryPhoneInTurnAndSparesOnesAuthenticatedMeanwhile) {
  auto first = phone();
  auto second = phone();
  ASSERT_EQ(controller->authenticatedClients.size(), 2u);

  bool revoked = false;
  auto revoke = [](DeviceManager& devices, bool& done) -> QCoro::Task<> {
    co_await devices.revokeAllAccess();
    done = true;
  };
  QElapsedTimer elapsed;
  elapsed.start();
  auto running = revoke(devices(), revoked);
  EXPECT_TRUE(logged(QStringLiteral("Password changed. Revoking access for all clients...")));

  // A phone that comes and authenticates while the others are being revoked.
  auto newcomer = phone();
  ASSERT_TRUE(waitUntil([&] { return revoked; }));
  // With two phones revoked 100 ms apart, the whole revoke cannot finish in under about 200 ms;
  // 190 leaves a little room for timer slack.
  EXPECT_GE(elapsed.elapsed(), 190);  // 100 ms per phone, one after the other

  for (auto* old : {first.get(), second.get()}) {
    const auto notice = old->waitFor(QStringLiteral("auth_revoked"));
    ASSERT_TRUE(notice.has_value());
    EXPECT_EQ((*notice)["message"], "Server password was changed.");
    EXPECT_TRUE(old->waitForDisconnected());
  }
  EXPECT_TRUE(newcomer->receivesNo(QStringLiteral("auth_revoked"), std::chrono::milliseconds(150)));
  ASSERT_EQ(connectedCount(), 1u);
  // Only the newcomer is left in the authenticated set.
  EXPECT_EQ(controller->authenticatedClients, std::set<QString>{onlyClient()->id});
}

// A stored value of the wrong type is not used: startOnLogin stored as the string "true" reads as
// false, and a log line names the key.
TEST_F(DeviceManagerTest, StoredPreferencesReachTheControllerAndBadOnesFallBackToDefaults) {
  preferences->setBool(QStringLiteral("minimizeToTray"), false);
  preferences->setBool(QStringLiteral("allowScreenViewing"), false);
  preferences->setStringList(QStringLiteral("screenConsentedIps"), {QStringLiteral("10.0.0.2")});
  preferences->setDouble(QStringLiteral("mouseSensitivity"), 3.5);
  preferences->setString(QStringLiteral("startOnLogin"), QStringLiteral("true"));  // wrong type
  // A stale set on the controller shows that loading replaces the consented addresses outright
  // instead of adding to them.
  controller->screenConsentedIps = {QStringLiteral("stale")};

  EXPECT_EQ(finishTask(devices()._loadSettings()), std::nullopt);
  EXPECT_FALSE(controller->startOnLogin());
  EXPECT_TRUE(logged(QStringLiteral("startOnLogin")));
  EXPECT_FALSE(controller->minimizeToTray());
  EXPECT_FALSE(controller->allowScreenViewing());
  EXPECT_EQ(controller->screenConsentedIps, std::set<QString>{QStringLiteral("10.0.0.2")});
  EXPECT_DOUBLE_EQ(os->mouseSensitivity(), 3.5);

  // Nothing stored: the table's defaults, and the pointer speed keeps its own.
  preferences->remove(QStringLiteral("minimizeToTray"));
  preferences->remove(QStringLiteral("allowScreenViewing"));
  preferences->remove(QStringLiteral("screenConsentedIps"));
  preferences->remove(QStringLiteral("mouseSensitivity"));
  preferences->remove(QStringLiteral("startOnLogin"));
  // When nothing is stored, the pointer speed keeps the value it already has, here 2.0, rather
  // than being reset.
  os->mouseSensitivity.set(2.0);
  EXPECT_EQ(finishTask(devices()._loadSettings()), std::nullopt);
  EXPECT_TRUE(controller->minimizeToTray());
  EXPECT_TRUE(controller->allowScreenViewing());
  EXPECT_TRUE(controller->screenConsentedIps.empty());
  EXPECT_DOUBLE_EQ(os->mouseSensitivity(), 2.0);
}

TEST_F(DeviceManagerTest, LaunchAtLoginFollowsTheStoredSettingAtEveryStart) {
  struct Case {
    std::optional<bool> stored;
    bool system;
    bool expectSetCall;
  };
  // Each case is {stored, system state, set call expected}. For {nullopt, true, true} the missing
  // value counts as false, so the system's true is turned off with one set call; for {nullopt,
  // false, false} the two already agree and no set call is made.
  const std::vector<Case> cases = {
      {true, false, true}, {false, true, true}, {true, true, false}, {std::nullopt, false, false}, {std::nullopt, true, true},
  };
  for (const auto& c : cases) {
    if (c.stored) {
      preferences->setBool(QStringLiteral("startOnLogin"), *c.stored);
    } else {
      preferences->remove(QStringLiteral("startOnLogin"));
    }
    systemLaunchAtLogin = c.system;
    autostartCalls.clear();
    EXPECT_EQ(finishTask(devices()._loadSettings()), std::nullopt);
    // An absent setting means false.
    const bool wanted = c.stored.value_or(false);
    EXPECT_EQ(controller->startOnLogin(), wanted);
    EXPECT_EQ(systemLaunchAtLogin, wanted);
    // Every load asks the system first, and it calls autostartSetEnabled only when the answer
    // differs from the wanted value.
    EXPECT_EQ(autostartCalls.front(), "autostartIsEnabled");
    EXPECT_EQ(std::count(autostartCalls.begin(), autostartCalls.end(), "autostartSetEnabled"), c.expectSetCall ? 1 : 0)
        << "stored " << (c.stored ? int(*c.stored) : -1) << ", system " << c.system;
  }
}

TEST_F(DeviceManagerTest, ToggleStartOnLoginStoresItAndChangesTheSystemSetting) {
  // A toggle both writes the preference and changes the system setting through the autostart
  // channel.
  EXPECT_EQ(finishTask(devices().toggleStartOnLogin(true)), std::nullopt);
  EXPECT_TRUE(controller->startOnLogin());
  EXPECT_EQ(preferences->getBool(QStringLiteral("startOnLogin")), true);
  EXPECT_TRUE(systemLaunchAtLogin);

  EXPECT_EQ(finishTask(devices().toggleStartOnLogin(false)), std::nullopt);
  EXPECT_EQ(preferences->getBool(QStringLiteral("startOnLogin")), false);
  EXPECT_FALSE(systemLaunchAtLogin);
}

class BlockedListStorageTest : public DeviceManagerTest {
 protected:
  void SetUp() override {
    // The skip comes before the parent's SetUp, so no engine or controller is built for a skipped
    // test.
    if (!haveSessionBus()) GTEST_SKIP() << "No session bus: run the tests through scripts/with-test-session.sh";
    DeviceManagerTest::SetUp();
  }

  // Writes raw text under the blocked-list key, so a test can plant any content, valid or not.
  void store(const QString& value) {
    EXPECT_EQ(finishTask(secureStore->write(QString::fromLatin1(DeviceManager::kBlockedIpsKey), value)), std::nullopt);
  }
};

TEST_F(BlockedListStorageTest, TheListSurvivesARestartAndWritesLandInOrder) {
  devices().blockIp(QStringLiteral("10.0.0.1"));
  devices().blockIp(QStringLiteral("10.0.0.2"));
  devices().blockIp(QStringLiteral("10.0.0.3"));
  devices().unblockIp(QStringLiteral("10.0.0.2"));
  // After four changes the stored list matches the in-memory one in the same order, so the writes
  // landed in the order they were made.
  ASSERT_TRUE(waitUntil([&] { return storedBlockedList() == QStringLiteral(R"(["10.0.0.1","10.0.0.3"])"); }));

  // A second controller that shares only the secure store reads back the same list.
  DesktopController restarted;
  restarted.secureStorage = secureStore;
  EXPECT_EQ(finishTask(restarted.devices()._loadBlockedIps()), std::nullopt);
  EXPECT_EQ(restarted.blockedIps(), QStringList({QStringLiteral("10.0.0.1"), QStringLiteral("10.0.0.3")}));
  EXPECT_TRUE(uncaught.empty()) << uncaught.front();
}

TEST_F(BlockedListStorageTest, AnUnusableStoredListIsLoggedAndLeavesTheListEmpty) {
  // Of these, only the empty string loads as an empty list without an error; the others (text that
  // is not JSON, an object, an array holding a number, and null) each log "Error loading blocked
  // IPs", and all of them leave the list empty.
  for (const char* stored : {"", "not json", "{}", R"(["10.0.0.1", 7])", "null"}) {
    store(QString::fromLatin1(stored));
    // The list and the captured log lines are reset so each case is judged on its own.
    controller->blockedIps.set({});
    lines.clear();
    EXPECT_EQ(finishTask(devices()._loadBlockedIps()), std::nullopt) << stored;
    EXPECT_TRUE(controller->blockedIps().isEmpty()) << stored;
    EXPECT_EQ(logged(QStringLiteral("Error loading blocked IPs")), std::string(stored).size() > 0) << stored;
  }
}

// A keyring that cannot be read at start (locked, or not running yet). The test
// store's interceptor stands in for it: reads of the locked keys fail.
class LockedKeyringTest : public BlockedListStorageTest {
 protected:
  void SetUp() override {
    BlockedListStorageTest::SetUp();
    // GTEST_SKIP in the parent returns only from the parent's SetUp, so this one has to stop
    // itself before it touches the store.
    if (IsSkipped()) return;
    // Password reads then go through the same intercepted store, so the lock affects them too.
    settings->secureStorage = secureStore;
    // The lambda holds its own copy of the shared flag, so the test can lock and unlock later;
    // only reads throw, while writes and removes pass through.
    secureStore->setInterceptorForTests([locked = locked](const char* operation, const QString&) {
      if (*locked && std::string_view(operation) == "read") throw engine::SecureStoreError("The keyring is locked");
    });
    // The clock reads the shared value, so the test moves time forward by changing *now.
    Clock::setMonotonicForTests([now = now] { return *now; });
  }
  void TearDown() override {
    // secureStore is still null when SetUp skipped; the interceptor is cleared before the password
    // is removed so the test's hook takes no part in teardown.
    if (secureStore) {
      secureStore->setInterceptorForTests({});
      finishTask(secureStore->remove(settings->passwordKey));
    }
    BlockedListStorageTest::TearDown();
  }

  // Starts locked, so each test begins with a keyring that cannot be read.
  std::shared_ptr<std::atomic<bool>> locked = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<Clock::Monotonic> now = std::make_shared<Clock::Monotonic>(Clock::monotonicNow());
};

// An unreadable list was taken for an empty one: blocked phones got in, and the
// next block overwrote every earlier one.
TEST_F(LockedKeyringTest, AnUnreadableBlockedListAdmitsNobodyAndIsNeverOverwritten) {
  store(QStringLiteral(R"(["10.0.0.9"])"));
  EXPECT_EQ(finishTask(devices()._loadBlockedIps()), std::nullopt);
  // A failed read leaves the list marked Unreadable, not empty.
  EXPECT_EQ(devices().blockedIpsState(), DeviceManager::BlockedListState::Unreadable);
  EXPECT_TRUE(logged(QStringLiteral("Error loading blocked IPs: The keyring is locked")));

  auto client = phone(false);
  // With an unknown list the server refuses an auth that would otherwise pass, since it cannot
  // rule out that the address is blocked.
  EXPECT_FALSE(client->auth(std::nullopt)) << "no password is stored, but the blocked list is unknown";

  // Neither a block nor an unblock writes the list while it cannot be read; both
  // fail to their caller, and the block still disconnects the address's phones.
  const auto blockFailure = finishTask(devices().blockIp(QStringLiteral("127.0.0.1")));
  // The block fails to its caller, yet the phone from that address is still told it is revoked.
  ASSERT_TRUE(blockFailure.has_value());
  EXPECT_NE(blockFailure->find("could not be read"), std::string::npos) << *blockFailure;
  EXPECT_TRUE(client->waitFor(QStringLiteral("auth_revoked")).has_value());
  EXPECT_TRUE(finishTask(devices().unblockIp(QStringLiteral("10.0.0.9"))).has_value());
  EXPECT_TRUE(controller->blockedIps().isEmpty());
  *locked = false;
  // After unlocking, the stored list still holds only its original entry: neither failed call
  // wrote anything.
  EXPECT_EQ(storedBlockedList(), QStringLiteral(R"(["10.0.0.9"])"));

  // Once it can be read, a block lands on top of the stored list.
  *locked = true;
  *now += DeviceManager::kReloadSpacing;
  // This reload is still locked and fails; the block after unlocking yields the stored address
  // first and the new one after it, so the block read the stored list before adding to it.
  EXPECT_EQ(finishTask(devices()._loadBlockedIps()), std::nullopt);
  *locked = false;
  EXPECT_EQ(finishTask(devices().blockIp(QStringLiteral("10.0.0.5"))), std::nullopt);
  EXPECT_EQ(controller->blockedIps(), QStringList({QStringLiteral("10.0.0.9"), QStringLiteral("10.0.0.5")}));
  EXPECT_TRUE(waitUntil([&] { return storedBlockedList() == QStringLiteral(R"(["10.0.0.9","10.0.0.5"])"); }));
  EXPECT_TRUE(uncaught.empty()) << uncaught.front();
}

// The next "auth" reads both again (at most every two seconds): the program
// recovers without a restart, and a blocked phone that connected meanwhile is sent away.
TEST_F(LockedKeyringTest, TheNextAuthReadsThePasswordAndTheListAgain) {
  store(QStringLiteral(R"(["10.0.0.9"])"));
  EXPECT_EQ(finishTask(secureStore->write(settings->passwordKey, QStringLiteral("pw"))), std::nullopt);
  // Both loads run while the keyring is locked, so the password stays unknown.
  EXPECT_EQ(finishTask(settings->_loadSettings()), std::nullopt);
  EXPECT_EQ(finishTask(devices()._loadBlockedIps()), std::nullopt);
  ASSERT_FALSE(settings->isPasswordKnown());

  auto client = phone(false);
  *locked = false;
  // The unlock alone is not enough: less than kReloadSpacing has passed since the failed read, so
  // no new read is made and the auth fails.
  EXPECT_FALSE(client->auth(QStringLiteral("pw"))) << "read again only two seconds after the last try";
  *now += DeviceManager::kReloadSpacing;
  // Once the clock has moved on, this auth reads the password and the list again and succeeds.
  EXPECT_TRUE(client->auth(QStringLiteral("pw")));
  EXPECT_EQ(controller->blockedIps(), QStringList{QStringLiteral("10.0.0.9")});

  // A list that turns out to block the phone's address sends it away.
  *locked = true;
  *now += DeviceManager::kReloadSpacing;
  // A failed reload here marks the list unreadable again; a list that blocks the loopback address
  // is then stored while the keyring is locked.
  EXPECT_EQ(finishTask(devices()._loadBlockedIps()), std::nullopt);
  store(QStringLiteral(R"(["127.0.0.1"])"));
  *locked = false;
  *now += DeviceManager::kReloadSpacing;
  auto blocked = phone(false);
  // This phone's auth triggers the reload, which finds its own address blocked, so the auth fails
  // and the phone is disconnected.
  EXPECT_FALSE(blocked->auth(QStringLiteral("pw"), std::chrono::milliseconds(1500)));
  EXPECT_TRUE(blocked->waitForDisconnected());
  EXPECT_TRUE(logged(QStringLiteral("Blocked IP tried to connect: 127.0.0.1")));
}

// A block made while the list is still being read waits for it, then lands on top.
TEST_F(LockedKeyringTest, ABlockWhileTheListLoadsWaitsForIt) {
  *locked = false;
  store(QStringLiteral(R"(["10.0.0.9"])"));
  auto release = std::make_shared<std::atomic<bool>>(false);
  // Every read waits in 5 ms steps until release is set, which keeps the load in its Loading
  // state.
  secureStore->setInterceptorForTests([release](const char* operation, const QString&) {
    while (std::string_view(operation) == "read" && !*release) QThread::msleep(5);
  });
  // The load task is kept in `loading`, so it stays alive while it waits.
  auto loading = devices()._loadBlockedIps();
  EXPECT_EQ(devices().blockedIpsState(), DeviceManager::BlockedListState::Loading);
  bool blockedDone = false;
  auto block = [](DeviceManager& devices, bool& done) -> QCoro::Task<> {
    co_await devices.blockIp(QStringLiteral("10.0.0.5"));
    done = true;
  }(devices(), blockedDone);
  // Lets events run for 100 ms; the block must not finish while the load is still waiting.
  waitUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_FALSE(blockedDone);
  *release = true;
  EXPECT_TRUE(waitUntil([&] { return blockedDone; }));
  // After release, the stored address comes first and the waiting block's address after it.
  EXPECT_EQ(controller->blockedIps(), QStringList({QStringLiteral("10.0.0.9"), QStringLiteral("10.0.0.5")}));
}

TEST_F(DeviceManagerTest, AStoredPointerSpeedThatIsNotUsableFallsBackToTwo) {
  // Negative, zero and very large speeds are all rejected; the preset 7.0 shows the fallback is
  // 2.0, not the value already set, which differs from the nothing-stored case.
  for (const double stored : {-3.0, 0.0, 1e308}) {
    preferences->setDouble(QStringLiteral("mouseSensitivity"), stored);
    os->mouseSensitivity.set(7.0);
    lines.clear();
    EXPECT_EQ(finishTask(devices()._loadSettings()), std::nullopt);
    EXPECT_DOUBLE_EQ(os->mouseSensitivity(), 2.0) << stored;
    EXPECT_TRUE(logged(QStringLiteral("Ignoring stored preference mouseSensitivity"))) << stored;
  }
}

}  // namespace
}  // namespace glidex::test
