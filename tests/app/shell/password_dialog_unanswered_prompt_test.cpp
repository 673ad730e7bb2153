// The keyring locked at start with a real prompter on a display that nobody
// answers: saving a password from Preferences is refused at once with the reason,
// and once the keyring is unlocked elsewhere (the prompt still up) the same save
// goes through. The store used to wait on a prompt of libsecret's own for a write,
// so the save never finished. The shell runs in a child on the private keyring's
// bus; the parent watches the prompt and unlocks the keyring when the child says.
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QThread>
#include <iostream>
#include <string>

#include "app/presentation/screens/preferences_window.h"
#include "app/presentation/widgets/modal_overlay.h"
#include "app/presentation/widgets/password_dialog.h"
#include "tests/app/shell/shell_fixture.h"
#include "tests/support/private_keyring.h"
#include "tests/support/unanswered_prompt_child.h"
#include "tests/support/xvfb_server.h"

namespace glidex::test {
namespace {

constexpr const char* kChildMarker = "GLIDEX_PASSWORD_DIALOG_UNANSWERED_PROMPT";

TEST(PasswordDialogUnansweredPrompt, APasswordIsSavedOnceTheKeyringIsUnlockedElsewhere) {
  if (qEnvironmentVariableIsSet(kChildMarker)) GTEST_SKIP() << "runs only as the parent";
  if (!XvfbServer::isInstalled() || !PrivateKeyring::prompterInstalled()) {
    GTEST_SKIP() << "Xvfb or gcr-prompter is not installed";
  }
  XvfbServer display;
  ASSERT_TRUE(display.start(1024, 768));
  PrivateKeyring keyring;
  keyring.setPromptDisplay(display.displayName());
  ASSERT_TRUE(keyring.startBus());
  ASSERT_TRUE(keyring.startKeyring());
  ASSERT_TRUE(keyring.write(QStringLiteral("unrelated_value"), QStringLiteral("kept")));
  keyring.stopKeyring();
  ASSERT_TRUE(keyring.startLockedKeyring());

  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QString::fromLatin1(kChildMarker), QStringLiteral("1"));
  environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), keyring.busAddress());
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  QString output;
  EXPECT_TRUE(runChildPastAnUnansweredPrompt(keyring, environment,
                                             {QStringLiteral("--gtest_also_run_disabled_tests"),
                                              QStringLiteral("--gtest_filter=PasswordDialogUnansweredPromptChild.*")},
                                             std::chrono::seconds(30), output));
  EXPECT_TRUE(keyring.keyringRunning());
}

class PasswordDialogUnansweredPromptChild : public ShellFixture {
 protected:
  void SetUp() override {
    if (!qEnvironmentVariableIsSet(kChildMarker)) GTEST_SKIP() << "runs inside the parent's private session";
    ShellFixture::SetUp();
  }
  void TearDown() override {
    if (qEnvironmentVariableIsSet(kChildMarker)) ShellFixture::TearDown();
  }
};

// Disabled in ordinary runs: only the parent above runs it, on its private bus.
TEST_F(PasswordDialogUnansweredPromptChild, DISABLED_SaveIsRefusedWhileLockedThenGoesThrough) {
  click(QStringLiteral("prefs"));
  ASSERT_TRUE(processEventsUntil([&] { return page<PreferencesWindow>() != nullptr; }));
  auto* prefs = page<PreferencesWindow>();
  prefs->setButton()->click();
  QPointer<ModalOverlay> overlay = root()->modal();
  ASSERT_FALSE(overlay.isNull());
  auto* dialog = qobject_cast<PasswordDialog*>(overlay->card());
  ASSERT_NE(dialog, nullptr);
  const auto save = [&] {
    dialog->newPasswordField()->setText(QStringLiteral("open sesame"));
    dialog->confirmField()->setText(QStringLiteral("open sesame"));
    dialog->saveButton()->click();
  };

  QElapsedTimer elapsed;
  elapsed.start();
  save();
  ASSERT_TRUE(processEventsUntil([&] { return !dialog->errorLine()->text().isEmpty(); }, 20000));
  EXPECT_LT(elapsed.elapsed(), 3000) << "the refused save waited";
  EXPECT_TRUE(dialog->errorLine()->text().contains(QStringLiteral("locked"))) << dialog->errorLine()->text().toStdString();
  EXPECT_TRUE(settings->password().isEmpty());

  std::cout << "LOCKED" << std::endl;
  std::string unlocked;
  std::getline(std::cin, unlocked);
  save();
  ASSERT_TRUE(processEventsUntil([&] { return overlay.isNull() || overlay->isHidden(); }, 20000))
      << "the save did not finish: " << dialog->errorLine()->text().toStdString();
  EXPECT_EQ(settings->password(), QStringLiteral("open sesame"));
  EXPECT_EQ(prefs->passwordStatus()->text(), QStringLiteral("Password is active. Devices must provide this to connect."));
}

}  // namespace
}  // namespace glidex::test
