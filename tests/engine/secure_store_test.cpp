// Runs against the real Secret Service of the test session (scripts/with-test-session.sh).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <atomic>
#include <QDir>
#include <QThread>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <iostream>
#include <qcoro/qcorotask.h>
#include <string>

#include "engine/plugins/secure_store.h"
#include "tests/support/private_keyring.h"
#include "tests/support/unanswered_prompt_child.h"
#include "tests/support/xvfb_server.h"

namespace engine {
namespace {

// Runs a task to its end on the event loop and hands back its result or rethrows
// its error (QCoro::waitFor never returns when the task throws).
template <class T>
T finish(QCoro::Task<T> task) {
  std::optional<T> value;
  std::exception_ptr error;
  bool done = false;
  auto runner = [](QCoro::Task<T> t, std::optional<T>& v, std::exception_ptr& e, bool& d) -> QCoro::Task<> {
    try {
      v.emplace(co_await t);
    } catch (...) {
      e = std::current_exception();
    }
    d = true;
  };
  auto running = runner(std::move(task), value, error, done);
  QDeadlineTimer deadline(20000);
  while (!done && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
  if (!done) throw std::runtime_error("the task did not finish");
  if (error) std::rethrow_exception(error);
  return std::move(*value);
}

void finish(QCoro::Task<> task) {
  auto wrapped = [](QCoro::Task<> t) -> QCoro::Task<bool> {
    co_await t;
    co_return true;
  };
  finish(wrapped(std::move(task)));
}

// Each test gets items of its own, so parallel test processes sharing one keyring never meet.
SecureStoreOptions ownAccount() {
  static int counter = 0;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return {QStringLiteral("test-%1-%2-%3")
              .arg(QCoreApplication::applicationPid())
              .arg(QString::fromLatin1(info->name()))
              .arg(++counter)};
}

class SecureStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
      GTEST_SKIP() << "No session bus: run the tests through scripts/with-test-session.sh";
    }
  }
  void TearDown() override {
    if (store) finish(store->remove(QStringLiteral("k")));
  }

  std::unique_ptr<SecureStore> store = std::make_unique<SecureStore>(ownAccount());
};

TEST_F(SecureStoreTest, RoundTripOverwriteAndDelete) {
  EXPECT_EQ(finish(store->read(QStringLiteral("k"))), std::nullopt);

  finish(store->write(QStringLiteral("k"), QStringLiteral("first")));
  EXPECT_EQ(finish(store->read(QStringLiteral("k"))), QStringLiteral("first"));

  const QString unicode = QStringLiteral("pässwörd 🔑 \"quoted\"");
  finish(store->write(QStringLiteral("k"), unicode));
  EXPECT_EQ(finish(store->read(QStringLiteral("k"))), unicode);

  finish(store->remove(QStringLiteral("k")));
  EXPECT_EQ(finish(store->read(QStringLiteral("k"))), std::nullopt);
  // Deleting what is not there is not an error.
  EXPECT_NO_THROW(finish(store->remove(QStringLiteral("k"))));
}

TEST_F(SecureStoreTest, KeysAndAccountsAreSeparate) {
  SecureStore other(ownAccount());
  finish(store->write(QStringLiteral("k"), QStringLiteral("mine")));
  EXPECT_EQ(finish(store->read(QStringLiteral("other-key"))), std::nullopt);
  EXPECT_EQ(finish(other.read(QStringLiteral("k"))), std::nullopt);
}

TEST_F(SecureStoreTest, WritesStartedTogetherLandInCallOrder) {
  std::vector<QCoro::Task<>> writes;
  for (int i = 0; i < 20; ++i) writes.push_back(store->write(QStringLiteral("k"), QString::number(i)));
  for (auto& write : writes) finish(std::move(write));
  EXPECT_EQ(finish(store->read(QStringLiteral("k"))), QStringLiteral("19"));
}

// A hung keyring daemon must not hold the caller: the read fails as unreadable at
// its deadline, and the store goes on.
TEST_F(SecureStoreTest, AReadThatDoesNotAnswerInTimeFailsAsUnreadable) {
  finish(store->write(QStringLiteral("k"), QStringLiteral("v")));
  SecureStoreOptions options = ownAccount();
  options.account = store->options().account;
  // Short against the 5-s default, long enough for a real read on a loaded machine
  // (the read after the release below goes to the keyring with this limit too).
  options.readTimeout = std::chrono::milliseconds(1000);
  SecureStore bounded(options);
  auto release = std::make_shared<std::atomic<bool>>(false);
  bounded.setInterceptorForTests([release](const char*, const QString&) {
    while (!*release) QThread::msleep(5);
  });

  QElapsedTimer elapsed;
  elapsed.start();
  try {
    finish(bounded.read(QStringLiteral("k")));
    ADD_FAILURE() << "a hung read answered";
  } catch (const SecureStoreError& error) {
    EXPECT_NE(std::string(error.what()).find("did not answer in time"), std::string::npos) << error.what();
  }
  EXPECT_LT(elapsed.elapsed(), 4000);

  *release = true;
  bounded.setInterceptorForTests({});
  EXPECT_EQ(finish(bounded.read(QStringLiteral("k"))), QStringLiteral("v"));
}

// libsecret keeps one bus connection per process, so the store without a Secret
// Service is checked in a child run of this binary whose session bus does not exist.
constexpr const char* kChildMarker = "GLIDEX_SECURE_STORE_WITHOUT_SERVICE";

TEST(SecureStoreWithoutService, EveryOperationFailsClearlyInsteadOfAnsweringAbsent) {
  if (qEnvironmentVariableIsSet(kChildMarker)) {
    SecureStore store(ownAccount());
    EXPECT_THROW(finish(store.read(QStringLiteral("k"))), SecureStoreError);
    EXPECT_THROW(finish(store.remove(QStringLiteral("k"))), SecureStoreError);
    try {
      finish(store.write(QStringLiteral("k"), QStringLiteral("v")));
      ADD_FAILURE() << "a write without a Secret Service succeeded";
    } catch (const SecureStoreError& error) {
      EXPECT_NE(std::string(error.what()).find("No Secret Service"), std::string::npos) << error.what();
    }
    return;
  }

  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QString::fromLatin1(kChildMarker), QStringLiteral("1"));
  environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/glidex-bus"));
  environment.remove(QStringLiteral("DISPLAY"));  // no D-Bus autolaunch either
  QProcess child;
  child.setProcessEnvironment(environment);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_filter=SecureStoreWithoutService.*")});
  ASSERT_TRUE(child.waitForFinished(30000));
  const QString output = QString::fromUtf8(child.readAll());
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
  EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
  EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
}

// A locked keyring must not read as an empty one: a stored password would turn
// into "no password". Both ways a keyring is locked are tried: locked while its
// daemon runs, and started locked (as after an automatic log-in, when the daemon
// knows only the attributes of the items). Locking the shared test keyring would
// disturb tests running beside this one, so a child run gets a session bus and a
// keyring of its own.
constexpr const char* kLockedChildMarker = "GLIDEX_SECURE_STORE_LOCKED_KEYRING";

struct KeyringDaemon {
  QProcess process;

  void start(bool unlocked) {
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList arguments{QStringLiteral("--foreground"), QStringLiteral("--components=secrets")};
    if (unlocked) arguments << QStringLiteral("--unlock");
    process.start(QStringLiteral("gnome-keyring-daemon"), arguments);
    ASSERT_TRUE(process.waitForStarted());
    if (unlocked) process.write("locked-test");
    process.closeWriteChannel();
    ASSERT_TRUE(glidex::test::waitForSecretServiceOwner(process.processId(), std::chrono::seconds(10)));
  }
  void stop() {
    process.terminate();
    process.waitForFinished(5000);
  }
  ~KeyringDaemon() { stop(); }
};

void expectLockedAndNothingElse(SecureStore& store, const char* how) {
  SCOPED_TRACE(how);
  try {
    const auto value = finish(store.read(QStringLiteral("k")));
    ADD_FAILURE() << "a locked item read as " << (value ? "a value" : "absent");
  } catch (const SecureStoreError& error) {
    EXPECT_NE(std::string(error.what()).find("locked"), std::string::npos) << error.what();
  }
  EXPECT_THROW(finish(store.remove(QStringLiteral("k"))), SecureStoreError);
  EXPECT_EQ(finish(store.read(QStringLiteral("never-stored"))), std::nullopt);  // absent stays absent
}

TEST(SecureStoreLockedKeyring, ALockedItemCannotBeReadOrDeletedInsteadOfBeingAbsent) {
  if (qEnvironmentVariableIsSet(kLockedChildMarker)) {
    KeyringDaemon daemon;
    daemon.start(/*unlocked=*/true);
    if (::testing::Test::HasFatalFailure()) return;
    SecureStore store(ownAccount());
    finish(store.write(QStringLiteral("k"), QStringLiteral("secret")));
    ASSERT_EQ(QProcess::execute(QStringLiteral("dbus-send"),
                                {QStringLiteral("--session"), QStringLiteral("--print-reply=literal"),
                                 QStringLiteral("--dest=org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
                                 QStringLiteral("org.freedesktop.Secret.Service.Lock"),
                                 QStringLiteral("array:objpath:/org/freedesktop/secrets/aliases/default")}),
              0);
    expectLockedAndNothingElse(store, "locked while running");

    daemon.stop();
    daemon.start(/*unlocked=*/false);
    if (::testing::Test::HasFatalFailure()) return;
    SecureStore afterRestart(store.options());
    expectLockedAndNothingElse(afterRestart, "started locked");
    return;
  }

  for (const char* tool : {"dbus-run-session", "dbus-send", "gnome-keyring-daemon"}) {
    if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) GTEST_SKIP() << tool << " is not installed";
  }
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid() && QDir(home.path()).mkpath(QStringLiteral("data")));
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QString::fromLatin1(kLockedChildMarker), QStringLiteral("1"));
  environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
  environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
  environment.remove(QStringLiteral("GNOME_KEYRING_CONTROL"));
  environment.remove(QStringLiteral("DISPLAY"));  // the unlock prompt fails at once instead of waiting for a person
  environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
  QProcess child;
  child.setProcessEnvironment(environment);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QStringLiteral("dbus-run-session"),
              {QStringLiteral("--"), QCoreApplication::applicationFilePath(),
               QStringLiteral("--gtest_filter=SecureStoreLockedKeyring.*")});
  ASSERT_TRUE(child.waitForFinished(60000));
  const QString output = QString::fromUtf8(child.readAll());
  EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
  EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
}

// The keyring locked at start, with a real prompter on a display that nobody
// answers: the store asks once to unlock it and leaves the prompt to the person.
// Meanwhile reads and writes fail at once as locked; once the keyring is unlocked
// elsewhere (the prompt still up) the same store reads and writes, and it ends
// without waiting for the prompt. It used to tie the prompt to the first read's
// deadline and dismiss it then, which made gnome-keyring abort, libsecret complain
// and the store's worker hang. The store runs in a child on the private keyring's
// bus; the parent watches the prompt and unlocks the keyring when the child says.
constexpr const char* kPromptChildMarker = "GLIDEX_SECURE_STORE_UNANSWERED_PROMPT";
const QString kPromptedKey = QStringLiteral("k");

void runStoreAgainstUnansweredPrompt() {
  SecureStore store(SecureStoreOptions{QString::fromLatin1(glidex::test::PrivateKeyring::kProgramAccount)});
  const auto expectLockedAtOnce = [](QCoro::Task<std::optional<QString>> operation, const char* what) {
    SCOPED_TRACE(what);
    QElapsedTimer elapsed;
    elapsed.start();
    try {
      finish(std::move(operation));
      ADD_FAILURE() << "it succeeded on a locked keyring";
    } catch (const SecureStoreError& error) {
      EXPECT_NE(std::string(error.what()).find("locked"), std::string::npos) << error.what();
    } catch (const std::exception& error) {
      ADD_FAILURE() << error.what();
    }
    EXPECT_LT(elapsed.elapsed(), 2000) << "it waited";
  };
  expectLockedAtOnce(store.read(kPromptedKey), "first read");
  expectLockedAtOnce(store.read(kPromptedKey), "second read");
  expectLockedAtOnce(
      [](SecureStore& s) -> QCoro::Task<std::optional<QString>> {
        co_await s.write(QStringLiteral("fresh"), QStringLiteral("new"));
        co_return std::nullopt;
      }(store),
      "write");

  std::cout << "LOCKED" << std::endl;
  std::string unlocked;
  std::getline(std::cin, unlocked);
  EXPECT_EQ(finish(store.read(kPromptedKey)), QStringLiteral("stored"));
  EXPECT_NO_THROW(finish(store.write(QStringLiteral("fresh"), QStringLiteral("new"))));
  EXPECT_EQ(finish(store.read(QStringLiteral("fresh"))), QStringLiteral("new"));
}

TEST(SecureStoreUnansweredPrompt, ReadsAndWritesFailAtOnceThenWorkOnceUnlockedElsewhere) {
  if (qEnvironmentVariableIsSet(kPromptChildMarker)) {
    runStoreAgainstUnansweredPrompt();
    return;
  }
  if (!glidex::test::XvfbServer::isInstalled() || !glidex::test::PrivateKeyring::prompterInstalled()) {
    GTEST_SKIP() << "Xvfb or gcr-prompter is not installed";
  }
  glidex::test::XvfbServer display;
  ASSERT_TRUE(display.start(1024, 768));
  glidex::test::PrivateKeyring keyring;
  keyring.setPromptDisplay(display.displayName());
  ASSERT_TRUE(keyring.startBus());
  ASSERT_TRUE(keyring.startKeyring());
  ASSERT_TRUE(keyring.write(kPromptedKey, QStringLiteral("stored")));
  keyring.stopKeyring();
  ASSERT_TRUE(keyring.startLockedKeyring());

  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QString::fromLatin1(kPromptChildMarker), QStringLiteral("1"));
  environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), keyring.busAddress());
  QString output;
  EXPECT_TRUE(glidex::test::runChildPastAnUnansweredPrompt(
      keyring, environment, {QStringLiteral("--gtest_filter=SecureStoreUnansweredPrompt.*")},
      std::chrono::seconds(20), output));
  EXPECT_FALSE(output.contains(QStringLiteral("g_task_return_error"))) << output.toStdString();
  EXPECT_TRUE(keyring.keyringRunning());
}

}  // namespace
}  // namespace engine
