// A password that cannot be stored (the keyring is locked) must not look saved:
// the dialog stays open with the reason and the old password stays in force.
// Locking the shared test keyring would disturb other tests, so the check runs
// in a child with a session bus and a keyring of its own.
#include <QDeadlineTimer>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include "app/presentation/screens/preferences_window.h"
#include "app/presentation/widgets/modal_overlay.h"
#include "app/presentation/widgets/password_dialog.h"
#include "tests/app/shell/shell_fixture.h"
#include "tests/support/private_keyring.h"

namespace glidex::test {
namespace {

constexpr const char* kChildMarker = "GLIDEX_PASSWORD_DIALOG_LOCKED_KEYRING";

TEST(PasswordDialogLockedKeyring, AFailedSaveKeepsTheDialogOpenWithTheReason) {
  if (qEnvironmentVariableIsSet(kChildMarker)) GTEST_SKIP() << "runs only as the parent";
  for (const char* tool : {"dbus-run-session", "dbus-send", "gnome-keyring-daemon"}) {
    if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) GTEST_SKIP() << tool << " is not installed";
  }
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid() && QDir(home.path()).mkpath(QStringLiteral("data")));
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QString::fromLatin1(kChildMarker), QStringLiteral("1"));
  environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
  environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  environment.remove(QStringLiteral("GNOME_KEYRING_CONTROL"));
  environment.remove(QStringLiteral("DISPLAY"));  // the unlock prompt fails at once instead of waiting for a person
  environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
  QProcess child;
  child.setProcessEnvironment(environment);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QStringLiteral("dbus-run-session"),
              {QStringLiteral("--"), QCoreApplication::applicationFilePath(),
               QStringLiteral("--gtest_also_run_disabled_tests"),
               QStringLiteral("--gtest_filter=PasswordDialogLockedKeyringChild.*")});
  ASSERT_TRUE(child.waitForFinished(60000));
  const QString output = QString::fromUtf8(child.readAll());
  EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
  EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
}

// The shell on a keyring that is started unlocked, given a password, then locked.
class PasswordDialogLockedKeyringChild : public ShellFixture {
 protected:
  void SetUp() override {
    if (!qEnvironmentVariableIsSet(kChildMarker)) GTEST_SKIP() << "runs inside the parent's private session";
    keyring.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    keyring.start(QStringLiteral("gnome-keyring-daemon"),
                  {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
    ASSERT_TRUE(keyring.waitForStarted());
    keyring.write("locked-test");
    keyring.closeWriteChannel();
    // Nothing may ask for the Secret Service before this daemon holds its name:
    // the session bus would start a keyring daemon of its own.
    ASSERT_TRUE(waitForSecretServiceOwner(keyring.processId(), std::chrono::seconds(10)));
    ShellFixture::SetUp();
  }
  void TearDown() override {
    if (!qEnvironmentVariableIsSet(kChildMarker)) return;
    ShellFixture::TearDown();
    keyring.terminate();
    keyring.waitForFinished(5000);
  }

  QProcess keyring;
};

// Disabled in ordinary runs: only the parent above runs it, in its private session.
TEST_F(PasswordDialogLockedKeyringChild, DISABLED_SaveFailsAndTheDialogSaysSo) {
  // Store a password while the keyring is open, then lock it.
  QDeadlineTimer ready(10000);
  while (!ready.hasExpired() && finishTask(settings->setPassword(QStringLiteral("old"))).has_value()) {
    QThread::msleep(50);  // the daemon is not on the bus yet
  }
  ASSERT_EQ(settings->password(), QStringLiteral("old"));
  ASSERT_EQ(QProcess::execute(QStringLiteral("dbus-send"),
                              {QStringLiteral("--session"), QStringLiteral("--print-reply=literal"),
                               QStringLiteral("--dest=org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
                               QStringLiteral("org.freedesktop.Secret.Service.Lock"),
                               QStringLiteral("array:objpath:/org/freedesktop/secrets/aliases/default")}),
            0);

  auto* prefs = page<PreferencesWindow>();
  ASSERT_NE(prefs, nullptr);
  prefs->changeButton()->click();
  QPointer<ModalOverlay> overlay = root()->modal();
  ASSERT_FALSE(overlay.isNull());
  auto* dialog = qobject_cast<PasswordDialog*>(overlay->card());
  dialog->newPasswordField()->setText(QStringLiteral("new-password"));
  dialog->confirmField()->setText(QStringLiteral("new-password"));
  dialog->saveButton()->click();
  ASSERT_TRUE(processEventsUntil([&] { return !dialog->errorLine()->text().isEmpty(); }, 20000));
  EXPECT_TRUE(dialog->errorLine()->text().startsWith(QStringLiteral("The password could not be saved: ")))
      << dialog->errorLine()->text().toStdString();
  EXPECT_FALSE(overlay.isNull()) << "the dialog stays open";
  EXPECT_TRUE(dialog->saveButton()->isEnabled());
  EXPECT_EQ(settings->password(), QStringLiteral("old"));
  EXPECT_EQ(prefs->passwordStatus()->text(),
            QStringLiteral("Password is active. Devices must provide this to connect."));

  dialog->cancelButton()->click();
  EXPECT_TRUE(overlay.isNull() || overlay->isHidden());
}

}  // namespace
}  // namespace glidex::test
