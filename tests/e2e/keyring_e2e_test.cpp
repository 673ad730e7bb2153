// The real program against a keyring of the test's own that is slow to come, hangs
// or holds a password: serving never waits for it, and nothing stored is lost or
// bypassed while it cannot be read.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTcpSocket>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "tests/support/phone_client.h"
#include "tests/support/private_keyring.h"
#include "tests/support/program_under_test.h"
#include "tests/support/xvfb_server.h"

namespace glidex::test {
namespace {

using namespace std::chrono_literals;

const QString kPasswordKey = QStringLiteral("nlnyle_dhpnpa_hgvrfqea");
const QString kBlockedKey = QStringLiteral("blocked_ips");

class KeyringEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(keyring.startBus()); }

  ::testing::AssertionResult startProgram() {
    program.setEnvironment(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), keyring.busAddress());
    if (auto started = program.start(); !started) return started;
    return program.waitForControlPort();
  }

  std::unique_ptr<PhoneClient> keyedPhone() {
    auto phone = std::make_unique<PhoneClient>();
    EXPECT_TRUE(phone->connectTo(program.controlPort()));
    EXPECT_TRUE(phone->handshake(QStringLiteral("Keyring Phone"), 10s));
    return phone;
  }

  // Tries "auth" until it succeeds (each try is answered) or the time is up.
  bool authWithin(PhoneClient& phone, const QString& password, std::chrono::milliseconds limit) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < limit.count()) {
      if (phone.auth(password, 3s)) return true;
      if (!phone.isConnected()) return false;
      waitUntil([] { return false; }, 300ms);
    }
    return false;
  }

  PrivateKeyring keyring;
  ProgramUnderTest program;
};

// A hung keyring daemon used to keep the control port closed for as long as its
// reads took; now the port opens at once and phones are refused until it answers.
TEST_F(KeyringEndToEnd, ServesAtOnceWhileTheKeyringHangsAndLetsPhonesInOnceItAnswers) {
  ASSERT_TRUE(keyring.startKeyring());
  ASSERT_TRUE(keyring.write(kPasswordKey, QStringLiteral("open sesame")));
  keyring.hang();

  ASSERT_TRUE(startProgram());
  auto phone = keyedPhone();
  EXPECT_FALSE(phone->auth(QStringLiteral("open sesame"), 15s)) << "the password cannot be known yet";

  keyring.resume();
  EXPECT_TRUE(authWithin(*phone, QStringLiteral("open sesame"), 20s));
}

// A keyring that was not running at start is read again on the next "auth": the
// stored password and blocked list arrive, and a blocked phone that connected
// meanwhile is turned away instead of being let in.
TEST_F(KeyringEndToEnd, AKeyringThatStartsLateIsReadAgainAndItsBlockedListHolds) {
  ASSERT_TRUE(keyring.startKeyring());
  ASSERT_TRUE(keyring.write(kBlockedKey, QStringLiteral(R"(["127.0.0.1"])")));
  keyring.stopKeyring();

  ASSERT_TRUE(startProgram());
  auto phone = keyedPhone();
  EXPECT_FALSE(phone->auth(std::nullopt, 15s)) << "nothing can be judged while the keyring is away";

  ASSERT_TRUE(keyring.startKeyring());
  EXPECT_FALSE(authWithin(*phone, QString(), 10s));
  EXPECT_TRUE(phone->waitForDisconnected(1s)) << "the blocked phone is sent away once the list is known";

  // Nothing overwrote the stored list, and new connections from the address are refused.
  EXPECT_EQ(keyring.read(kBlockedKey), QStringLiteral(R"(["127.0.0.1"])"));
  PhoneClient again;
  EXPECT_FALSE(again.connectTo(program.controlPort(), 3s));
}

// A keyring that is locked when the program starts (an automatic log-in, a session
// over SSH) fails closed: what it holds is unknown, not absent. Nobody answers the
// unlock prompt here, so the keyring stays locked until the test unlocks it.
struct LockedKeyringCase {
  const char* name;
  std::optional<QString> storedPassword;
  std::optional<QString> storedBlockedList;
  // Each "auth" while the keyring is locked, and whether it is let in.
  std::vector<std::pair<std::optional<QString>, bool>> whileLocked;
  // Each "auth" once the keyring was unlocked while the program ran (none: it stays
  // locked); the first one let in is tried until the new values are read.
  std::vector<std::pair<std::optional<QString>, bool>> afterUnlock;
};

void PrintTo(const LockedKeyringCase& c, std::ostream* out) { *out << c.name; }

class KeyringLockedAtStart : public KeyringEndToEnd, public ::testing::WithParamInterface<LockedKeyringCase> {};

TEST_P(KeyringLockedAtStart, StoredValuesAreInForceOrNobodyGetsIn) {
  const LockedKeyringCase& c = GetParam();
  ASSERT_TRUE(keyring.startKeyring());
  // Something of another key, so the locked keyring is never an empty one.
  ASSERT_TRUE(keyring.write(QStringLiteral("unrelated_value"), QStringLiteral("kept")));
  if (c.storedPassword) {
    ASSERT_TRUE(keyring.write(kPasswordKey, *c.storedPassword));
  }
  if (c.storedBlockedList) {
    ASSERT_TRUE(keyring.write(kBlockedKey, *c.storedBlockedList));
  }
  keyring.stopKeyring();
  ASSERT_TRUE(keyring.startLockedKeyring());

  ASSERT_TRUE(startProgram());
  auto phone = keyedPhone();
  for (const auto& [offered, letIn] : c.whileLocked) {
    // Appended rather than concatenated: GCC 12 at -O2 warns falsely on the latter.
    const std::string tried = offered ? std::string(1, '"').append(offered->toStdString()).append(1, '"') : "no password";
    if (letIn) {
      EXPECT_TRUE(authWithin(*phone, offered.value_or(QString()), 20s)) << tried;
    } else {
      EXPECT_FALSE(phone->isConnected() && phone->auth(offered, 15s)) << tried << " got in while the keyring is locked";
    }
  }
  if (c.afterUnlock.empty()) return;

  ASSERT_TRUE(keyring.unlock());
  bool firstLetIn = true;
  for (const auto& [offered, letIn] : c.afterUnlock) {
    // Appended rather than concatenated: GCC 12 at -O2 warns falsely on the latter.
    const std::string tried = offered ? std::string(1, '"').append(offered->toStdString()).append(1, '"') : "no password";
    if (letIn && std::exchange(firstLetIn, false)) {
      EXPECT_TRUE(authWithin(*phone, offered.value_or(QString()), 20s)) << tried << " after the unlock";
    } else {
      EXPECT_EQ(phone->auth(offered, 15s), letIn) << tried << " after the unlock";
    }
  }
}

const QString kStoredPassword = QStringLiteral("open sesame");

INSTANTIATE_TEST_SUITE_P(
    Cases, KeyringLockedAtStart,
    ::testing::Values(
        LockedKeyringCase{"PasswordStored",
                          kStoredPassword,
                          std::nullopt,
                          {{std::nullopt, false}, {QString(), false}, {QStringLiteral("guess"), false},
                           {kStoredPassword, false}},
                          {}},
        LockedKeyringCase{"BlockedAddressStored",
                          std::nullopt,
                          QStringLiteral(R"(["127.0.0.1"])"),
                          {{std::nullopt, false}, {QString(), false}},
                          {}},
        LockedKeyringCase{"NothingStored", std::nullopt, std::nullopt, {{std::nullopt, true}}, {}},
        LockedKeyringCase{"PasswordStoredThenUnlocked",
                          kStoredPassword,
                          std::nullopt,
                          {{std::nullopt, false}, {kStoredPassword, false}},
                          {{kStoredPassword, true}, {std::nullopt, false}, {QStringLiteral("guess"), false}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Guessing is slowed down: after five wrong passwords even the right one is refused
// for a moment, with the usual "auth_failed".
TEST_F(KeyringEndToEnd, FiveWrongPasswordsHoldTheAddressBackForASecond) {
  ASSERT_TRUE(keyring.startKeyring());
  ASSERT_TRUE(keyring.write(kPasswordKey, QStringLiteral("open sesame")));
  ASSERT_TRUE(startProgram());
  auto phone = keyedPhone();

  for (int i = 0; i < 5; ++i) EXPECT_FALSE(phone->auth(QStringLiteral("guess %1").arg(i), 15s));
  EXPECT_FALSE(phone->auth(QStringLiteral("open sesame"))) << "held back: not even compared";
  waitUntil([] { return false; }, 1100ms);
  EXPECT_TRUE(phone->auth(QStringLiteral("open sesame")));

  // A success starts the count again.
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(phone->auth(QStringLiteral("guess %1").arg(i)));
  EXPECT_TRUE(phone->auth(QStringLiteral("open sesame")));
}

// The keyring locked at start with a real prompter on a display: the program asks
// once to unlock it and leaves the prompt to the person. It used to tie the prompt
// to its first read's 5-s deadline and dismiss it then, which made gnome-keyring
// abort and left the program's keyring worker stuck: the right password was never
// let in and the program could not quit.
class KeyringPromptEndToEnd : public KeyringEndToEnd {
 protected:
  void SetUp() override {
    if (!XvfbServer::isInstalled() || !PrivateKeyring::prompterInstalled()) {
      GTEST_SKIP() << "Xvfb or gcr-prompter is not installed";
    }
    ASSERT_TRUE(display.start(1024, 768));
    keyring.setPromptDisplay(display.displayName());
    KeyringEndToEnd::SetUp();
  }

  XvfbServer display;
};

TEST_F(KeyringPromptEndToEnd, AnUnansweredPromptStaysUpAndAnUnlockElsewhereLetsTheRightPasswordIn) {
  ASSERT_TRUE(keyring.startKeyring());
  ASSERT_TRUE(keyring.write(kPasswordKey, kStoredPassword));
  keyring.stopKeyring();
  ASSERT_TRUE(keyring.startLockedKeyring());
  program.captureLog();
  ASSERT_TRUE(startProgram());
  auto phone = keyedPhone();

  EXPECT_FALSE(phone->auth(kStoredPassword, 15s)) << "the keyring is locked";
  ASSERT_TRUE(waitUntil([&] { return keyring.promptOnScreen(); }, 10s)) << "no unlock prompt appeared";
  // Past the 5 s a read may take, nobody answering: the prompt stays, the keyring runs.
  for (int i = 0; i < 3; ++i) {
    waitUntil([] { return false; }, 2s);
    EXPECT_FALSE(phone->isConnected() && phone->auth(kStoredPassword, 15s)) << "got in while the keyring is locked";
  }
  EXPECT_TRUE(keyring.promptOnScreen()) << "the prompt was taken away from the person";
  ASSERT_TRUE(keyring.keyringRunning()) << "the keyring daemon ended";

  // Unlocked elsewhere (a keyring manager), the prompt still unanswered.
  ASSERT_TRUE(keyring.unlock());
  if (!phone->isConnected()) phone = keyedPhone();
  EXPECT_TRUE(authWithin(*phone, kStoredPassword, 3s));

  // Quit ends the program in order.
  program.process().terminate();
  ASSERT_TRUE(program.process().waitForFinished(10000)) << "the program did not quit";
  EXPECT_EQ(program.process().exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.process().exitCode(), 0);
  waitUntil([&] { return !keyring.keyringRunning(); }, 1s);
  EXPECT_TRUE(keyring.keyringRunning()) << "the keyring daemon ended when the program quit";
  EXPECT_FALSE(program.output().contains(QStringLiteral("g_task_return_error"))) << program.output().toStdString();
}

}  // namespace
}  // namespace glidex::test
