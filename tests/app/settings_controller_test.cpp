// The password lives in the test session's real keyring (scripts/with-test-session.sh).
#include <gtest/gtest.h>

#include <QProcess>
#include <atomic>
#include <string_view>
#include <QProcessEnvironment>

#include "app/core/services/settings_controller.h"
#include "engine/plugins/secure_store.h"
#include "engine/state/uncaught_errors.h"
#include "tests/app/main_road_fixture.h"

namespace glidex::test {
namespace {

// Keyring tests skip when this variable is empty, because the store reaches the keyring over the
// session bus.
bool haveSessionBus() { return !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"); }

engine::SecureStoreOptions ownAccount() {
  // The account joins the process id, the current test name and a per-process counter, so each
  // store of each test in each process keeps its secret apart.
  static int counter = 0;
  return {QStringLiteral("settings-%1-%2-%3")
              .arg(QCoreApplication::applicationPid())
              .arg(QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name()))
              .arg(++counter)};
}

std::optional<QString> readStored(engine::SecureStore& store, const QString& key) {
  std::optional<QString> stored;
  // The coroutine writes into `out` by reference; `stored` is read only after finishTask has run
  // the task to its end.
  auto read = [](engine::SecureStore& s, const QString& k, std::optional<QString>& out) -> QCoro::Task<> {
    out = co_await s.read(k);
  };
  // finishTask yields nullopt on success and an error text on failure, as the keyring-less test
  // below checks.
  EXPECT_EQ(finishTask(read(store, key, stored)), std::nullopt);
  return stored;
}

// A controller that does not start anything when registered.
struct IdleController : DesktopController {
  QCoro::Task<> onInit() override { co_return; }
};

class SettingsControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here still runs TearDown, which is why TearDown checks for the bus again before
    // touching the store.
    if (!haveSessionBus()) GTEST_SKIP() << "No session bus: run the tests through scripts/with-test-session.sh";
    engine::ServiceRegistry::instance().resetForTests();
    settings.secureStorage = &store;
  }
  void TearDown() override {
    // Removing the key after each test leaves no secret behind in the shared test keyring.
    if (haveSessionBus()) finishTask(store.remove(settings.passwordKey));
    engine::ServiceRegistry::instance().resetForTests();
  }

  engine::SecureStore store{ownAccount()};
  SettingsController settings;
};

TEST_F(SettingsControllerTest, StartsLoadingAndEndsWithTheStoredPasswordOrNone) {
  // Before _loadSettings runs, the state is Loading and the password is unknown; a load that finds
  // nothing makes the empty password known.
  EXPECT_EQ(settings.passwordState(), SettingsController::PasswordState::Loading);
  EXPECT_FALSE(settings.isPasswordKnown());
  EXPECT_EQ(finishTask(settings._loadSettings()), std::nullopt);
  EXPECT_EQ(settings.password(), QString());
  EXPECT_TRUE(settings.isPasswordKnown());

  EXPECT_EQ(finishTask(store.write(settings.passwordKey, QStringLiteral("hunter2"))), std::nullopt);
  // A second controller on the same store acts as a restart: it reads back what was written
  // straight into the keyring and reports Loaded.
  SettingsController restarted;
  restarted.secureStorage = &store;
  EXPECT_EQ(finishTask(restarted._loadSettings()), std::nullopt);
  EXPECT_EQ(restarted.password(), QStringLiteral("hunter2"));
  EXPECT_EQ(restarted.passwordState(), SettingsController::PasswordState::Loaded);
}

TEST_F(SettingsControllerTest, ANewPasswordIsStoredAndAnEmptyOneDeletesIt) {
  EXPECT_EQ(finishTask(settings.setPassword(QStringLiteral("pässwörd"))), std::nullopt);
  EXPECT_EQ(settings.password(), QStringLiteral("pässwörd"));
  EXPECT_EQ(readStored(store, settings.passwordKey), QStringLiteral("pässwörd"));

  // An empty password deletes the keyring entry, so a later read finds nothing rather than an
  // empty string.
  EXPECT_EQ(finishTask(settings.setPassword(QString())), std::nullopt);
  EXPECT_EQ(settings.password(), QString());
  EXPECT_EQ(readStored(store, settings.passwordKey), std::nullopt);
}

// libsecret keeps one bus connection per process, so a keyring that cannot be
// reached is tried in a child run of this binary whose session bus does not exist.
constexpr const char* kChildMarker = "GLIDEX_SETTINGS_WITHOUT_KEYRING";

// A keyring locked at start is asked again (rate-limited), so the program recovers
// without a restart; it stays closed while the keyring cannot be read.
TEST_F(SettingsControllerTest, AnUnreadablePasswordIsReadAgainAtMostEveryTwoSeconds) {
  EXPECT_EQ(finishTask(store.write(settings.passwordKey, QStringLiteral("pw"))), std::nullopt);
  // Shared atomics let the interceptor, which the store keeps, and the test see the same lock flag
  // and read count.
  auto locked = std::make_shared<std::atomic<bool>>(true);
  auto reads = std::make_shared<std::atomic<int>>(0);
  // Only reads are counted, and each read throws while `locked` is true, as a locked keyring
  // would.
  store.setInterceptorForTests([locked, reads](const char* operation, const QString&) {
    if (std::string_view(operation) != "read") return;
    ++*reads;
    if (*locked) throw engine::SecureStoreError("The keyring is locked");
  });
  // Time is frozen and advanced only by hand, so the two-second limit can be hit to the
  // millisecond.
  auto now = std::make_shared<Clock::Monotonic>(Clock::monotonicNow());
  Clock::setMonotonicForTests([now] { return *now; });

  EXPECT_EQ(finishTask(settings._loadSettings()), std::nullopt);
  EXPECT_EQ(settings.passwordState(), SettingsController::PasswordState::Unreadable);

  *locked = false;
  *now += std::chrono::milliseconds(1999);
  // At 1999 ms after the failed load no retry is started, so the read count stays at one.
  settings.reloadIfUnreadable();
  EXPECT_EQ(settings.passwordState(), SettingsController::PasswordState::Unreadable) << "too soon";
  *now += std::chrono::milliseconds(1);
  // At exactly 2000 ms a retry starts and the state turns Loading at once; the read finishes
  // later, hence the wait.
  settings.reloadIfUnreadable();
  EXPECT_EQ(settings.passwordState(), SettingsController::PasswordState::Loading);
  EXPECT_TRUE(waitUntil([&] { return settings.isPasswordKnown(); }));
  EXPECT_EQ(settings.password(), QStringLiteral("pw"));
  // Two reads: the failed load and the single retry.
  EXPECT_EQ(*reads, 2);

  settings.reloadIfUnreadable();  // known: nothing is read
  // A predicate that is never true turns waitUntil into a 50 ms pause, long enough for a wrongly
  // started read to show in the count.
  waitUntil([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_EQ(*reads, 2);
  // The interceptor and fake clock are undone here because TearDown does not reset them.
  store.setInterceptorForTests({});
  Clock::resetForTests();
}

TEST(SettingsWithoutKeyring, TheLoadSaysUnreadableAndAFailedWriteKeepsTheOldPassword) {
  // The body runs in two processes: the parent further down starts this binary again with the
  // marker set, and that child takes this branch.
  if (qEnvironmentVariableIsSet(kChildMarker)) {
    engine::ServiceRegistry::instance().resetForTests();
    QStringList lines;
    // Every log line is captured, so the checks below can see whether access was revoked and
    // whether the new secret appears.
    const auto previous = Logger::setSink([&](Logger::Level, const QString& line) { lines << line; });
    engine::SecureStore store(ownAccount());
    SettingsController settings;
    settings.secureStorage = &store;

    EXPECT_EQ(finishTask(settings._loadSettings()), std::nullopt);
    EXPECT_EQ(settings.passwordState(), SettingsController::PasswordState::Unreadable);
    EXPECT_FALSE(settings.isPasswordKnown());
    EXPECT_EQ(settings.password(), QString());

    // Forcing an old password in the Loaded state models a keyring that worked before and fails
    // only for this write.
    settings.password.set(QStringLiteral("old"));
    settings.passwordState.set(SettingsController::PasswordState::Loaded);
    // A controller with phones to revoke would log "Revoking access" if the change went on.
    engine::ServiceRegistry::instance().put<DesktopController>(std::make_shared<IdleController>());
    const auto failure = finishTask(settings.setPassword(QStringLiteral("new")));
    ASSERT_TRUE(failure.has_value());
    EXPECT_NE(failure->find("No Secret Service"), std::string::npos) << *failure;
    EXPECT_EQ(settings.password(), QStringLiteral("old"));
    EXPECT_TRUE(settings.isPasswordKnown());
    EXPECT_TRUE(lines.filter(QStringLiteral("Revoking access")).isEmpty());  // nobody was disconnected
    EXPECT_TRUE(lines.filter(QStringLiteral("new")).isEmpty());              // the secret is never logged
    Logger::setSink(previous);
    engine::ServiceRegistry::instance().resetForTests();
    return;
  }

  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QString::fromLatin1(kChildMarker), QStringLiteral("1"));
  // The bus address names a socket path that does not exist, so the child cannot reach any
  // keyring.
  environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/glidex-bus"));
  environment.remove(QStringLiteral("DISPLAY"));
  QProcess child;
  child.setProcessEnvironment(environment);
  child.setProcessChannelMode(QProcess::MergedChannels);
  // The filter selects only this suite, so the child runs just this test and must report exactly
  // one pass.
  child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=SettingsWithoutKeyring.*")});
  ASSERT_TRUE(child.waitForFinished(30000));
  const QString output = QString::fromUtf8(child.readAll());
  EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
  EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
}

// Phones on a real control port while the password changes.
class PasswordChangeTest : public MainRoadFixture {
 protected:
  void SetUp() override {
    if (!haveSessionBus()) GTEST_SKIP() << "No session bus: run the tests through scripts/with-test-session.sh";
    MainRoadFixture::SetUp();
    settings->secureStorage = &store;
    // Registered as at run time, so setPassword finds it. Its own start-up stops at
    // once without an engine; that failure is of no interest here.
    engine::setUncaughtErrorHook([](std::exception_ptr) {});
    engine::ServiceRegistry::instance().put<DesktopController>(sharedController(), true);
    QCoreApplication::processEvents();
    engine::setUncaughtErrorHook({});
  }
  void TearDown() override {
    if (haveSessionBus()) finishTask(store.remove(settings->passwordKey));
    MainRoadFixture::TearDown();
  }

  // The fixture's controller, also reachable through the registry as at run time.
  std::shared_ptr<DesktopController> sharedController() {
    // The no-op deleter leaves ownership with the fixture, so releasing the registry's copy does
    // not destroy the controller.
    return std::shared_ptr<DesktopController>(controller.get(), [](DesktopController*) {});
  }

  engine::SecureStore store{ownAccount()};
};

TEST_F(PasswordChangeTest, EverySavedPasswordRevokesEveryPhone) {
  // The rounds switch to a new password, save the same one again, then clear it; every save,
  // including the unchanged one, must revoke both phones.
  for (const QString& next : {QStringLiteral("new secret"), QStringLiteral("new secret"), QString()}) {
    const QString current = settings->password();
    // Each phone authenticates with the password in force at the start of the round, or with none
    // while it is empty.
    auto first = phone(true, current.isEmpty() ? std::nullopt : std::optional<QString>(current));
    auto second = phone(true, current.isEmpty() ? std::nullopt : std::optional<QString>(current));
    ASSERT_EQ(controller->authenticatedClients.size(), 2u);

    EXPECT_EQ(finishTask(settings->setPassword(next)), std::nullopt);
    for (auto* old : {first.get(), second.get()}) {
      const auto notice = old->waitFor(QStringLiteral("auth_revoked"));
      ASSERT_TRUE(notice.has_value());
      EXPECT_EQ((*notice)["message"], "Server password was changed.");
      EXPECT_TRUE(old->waitForDisconnected());
    }
    EXPECT_TRUE(controller->authenticatedClients.empty());
  }

  EXPECT_EQ(finishTask(settings->setPassword(QStringLiteral("final"))), std::nullopt);
  auto wrong = phone(false);
  // After the changes, only the latest password is accepted from a fresh phone.
  EXPECT_FALSE(wrong->auth(QStringLiteral("new secret")));
  auto right = phone(false);
  EXPECT_TRUE(right->auth(QStringLiteral("final")));
}

}  // namespace
}  // namespace glidex::test
