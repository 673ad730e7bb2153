// The screens' own buttons, pressed where the user sees them: each does what it says.
#include <QLabel>
#include <QLineEdit>
#include <qcoro/qcorotimer.h>

#include "app/core/services/desktop/file_transfer.h"
#include "app/core/services/desktop/message_data.h"
#include "app/presentation/screens/device_list_screen.h"
#include "app/presentation/screens/file_upload_screen.h"
#include "app/presentation/screens/preferences_window.h"
#include "app/presentation/screens/qr_window.h"
#include "app/presentation/widgets/password_dialog.h"
#include "engine/state/detached_task.h"
#include "tests/app/shell/on_screen_press.h"
#include "tests/app/shell/shell_fixture.h"

namespace glidex::test {
namespace {

using OnScreenButtonsTest = ShellFixture;

// A transfer that takes a while; its flag is kept in its own frame, since it may
// outlive the test that started it.
QCoro::Task<ShellBridge::FileSendOutcome> slowTransfer(std::shared_ptr<bool> ended) {
  // The two-second sleep keeps a transfer running well past the moment the file window's button is
  // pressed.
  co_await QCoro::sleepFor(std::chrono::seconds(2));
  *ended = true;
  co_return ShellBridge::FileSendOutcome::Declined;
}

TEST_F(OnScreenButtonsTest, EachButtonDoesWhatItSays) {
  struct Case {
    const char* name;
    std::function<void()> open;  // installs the screen, leaving the window shown
    QString button;
    std::function<bool()> done;
  };
  // Holds the device list case's client for the rest of the test.
  std::optional<ClientPtr> phone;
  // Shared with the transfer, which may outlive the test.
  auto transferEnded = std::make_shared<bool>(false);
  // Opens a screen by its key and waits until the shared window is visible.
  const auto showScreen = [this](const char* key) {
    click(QString::fromLatin1(key));
    ASSERT_TRUE(processEventsUntil([&] { return window().window()->isVisible(); }));
  };
  // Each case opens a screen, presses one labelled button where it is drawn and waits for the
  // effect its `done` check names.
  const std::vector<Case> cases = {
      {"Preferences' Remove",
       [&] {
         settings->password.set(QStringLiteral("pw"));
         showScreen("prefs");
       },
       QStringLiteral("Remove"), [&] { return settings->password().isEmpty(); }},
      {"Device list's Disconnect",
       [&] {
         phone = addClient(QStringLiteral("10.0.0.7"));
         showScreen("device_list");
       },
       QStringLiteral("Disconnect"), [&] { return controller->connectedClients().empty(); }},
      {"Pairing screen's Close", [&] { showScreen("show_qr"); }, QStringLiteral("Close"),
       [&] { return !window().window()->isVisible(); }},
      {"File window's Cancel / Hide",
       [&] {
         addClient(QStringLiteral("10.0.0.8"));
         // Any transfer the file screen starts now takes two seconds, so its check can require the
         // window hidden while slowTransfer has not ended.
         ShellBridge::setFileSenderForTests(
             [transferEnded](QString, ClientPtr, ShellBridge::FileProgress) { return slowTransfer(transferEnded); });
         showScreen("prefs");
         // The window is first shown on the preferences screen, whose content is then replaced by
         // a file upload screen.
         root()->replaceAll(new FileUploadScreen(QStringLiteral("/tmp/a.txt")));
       },
       QStringLiteral("Cancel / Hide"),
       [&] { return !window().window()->isVisible() && !*transferEnded; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.open();
    // Some buttons come only once the screen has what it shows (the pairing address).
    ASSERT_TRUE(processEventsUntil([&] { return visibleButton(window().window(), c.button) != nullptr; }));
    processEventsUntil([] { return false; }, 200);  // the page has faded in
    // The click goes to whatever widget lies under the button's centre, so a button that is still
    // covered does not count as pressed.
    ASSERT_TRUE(pressOnScreen(window().window(), c.button));
    EXPECT_TRUE(processEventsUntil(c.done));
    // Hiding the window after each case lets the next case's showScreen wait for it to appear
    // again.
    window().window()->hide();
  }
}

TEST_F(OnScreenButtonsTest, BlockAsksFirstAndBlocksOnlyFromItsConfirmation) {
  addClient(QStringLiteral("10.0.0.9"));
  click(QStringLiteral("device_list"));
  ASSERT_TRUE(processEventsUntil([&] { return page<DeviceListScreen>() && window().window()->isVisible(); }));
  processEventsUntil([] { return false; }, 200);

  // The first press only opens a confirmation overlay; nothing is blocked or disconnected yet.
  ASSERT_TRUE(pressOnScreen(window().window(), QStringLiteral("Block Device")));
  ASSERT_NE(root()->modal(), nullptr) << "a confirmation opens";
  processEventsUntil([] { return false; }, 300);  // longer than a disconnect takes
  EXPECT_TRUE(controller->blockedIps().isEmpty());
  EXPECT_EQ(controller->connectedClients().size(), 1u);
  // The dialog covers the screen: its buttons cannot be reached meanwhile.
  EXPECT_FALSE(pressOnScreen(page<DeviceListScreen>()->connectedSection(), QStringLiteral("Disconnect")));

  QPointer<ModalOverlay> first = root()->modal();
  ASSERT_TRUE(pressOnScreen(first->card(), QStringLiteral("Cancel")));
  EXPECT_TRUE(processEventsUntil([&] { return first.isNull() || !first->isVisible(); }));
  EXPECT_TRUE(controller->blockedIps().isEmpty());

  ASSERT_TRUE(pressOnScreen(window().window(), QStringLiteral("Block Device")));
  ASSERT_NE(root()->modal(), nullptr);
  ASSERT_TRUE(pressOnScreen(root()->modal()->card(), QStringLiteral("Block")));
  // The confirmed Block records the address at once, while the disconnect that follows has to be
  // waited for.
  EXPECT_EQ(controller->blockedIps(), QStringList{QStringLiteral("10.0.0.9")});
  EXPECT_TRUE(processEventsUntil([&] { return controller->connectedClients().empty(); }));
}

TEST_F(OnScreenButtonsTest, AScreenSwitchClosesTheOldScreensDialogWithWhatWasTypedInIt) {
  settings->password.set(QString());
  click(QStringLiteral("prefs"));
  ASSERT_TRUE(processEventsUntil([&] { return page<PreferencesWindow>() && window().window()->isVisible(); }));
  processEventsUntil([] { return false; }, 200);
  ASSERT_TRUE(pressOnScreen(window().window(), QStringLiteral("Set Password")));
  ASSERT_NE(root()->modal(), nullptr);
  // The modal's card is the password dialog; the QPointer turns null when the dialog is deleted.
  QPointer<PasswordDialog> dialog = qobject_cast<PasswordDialog*>(root()->modal()->card());
  ASSERT_NE(dialog, nullptr);
  dialog->newPasswordField()->setText(QStringLiteral("half-typed"));

  click(QStringLiteral("device_list"));
  ASSERT_TRUE(processEventsUntil([&] { return page<DeviceListScreen>() != nullptr; }));
  EXPECT_TRUE(processEventsUntil([&] { return !dialog || !dialog->isVisible(); })) << "the dialog went with its screen";
  // Delivering pending deferred deletes now lets the QPointer check below see whether the dialog
  // was deleted.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(dialog.isNull()) << "and what was typed in it";
  EXPECT_EQ(root()->modal(), nullptr);
}

TEST_F(OnScreenButtonsTest, TheWindowShownForAnIncomingFilePromptIsHiddenAgainAfterIt) {
  struct Case {
    const char* name;
    engine::AlertButton answer;
  };
  // Both declining the offer and accepting it but cancelling the save dialog must leave the window
  // hidden afterwards.
  for (const Case& c : {Case{"declined", engine::AlertButton::No}, Case{"accepted, save cancelled", engine::AlertButton::Yes}}) {
    SCOPED_TRACE(c.name);
    auto phone = addClient(QStringLiteral("10.0.0.10"));
    // Each round starts hidden, so the window becoming visible can only come from the prompt.
    ASSERT_FALSE(window().window()->isVisible());
    engine::Value offer = engine::Value::object();
    offer["name"] = "photo.jpg";
    offer["size"] = 1024;
    const MessageData data(offer);
    // The offer for a 1024-byte photo.jpg runs as a detached task, so the test keeps control while
    // the prompt is open.
    engine::startDetached(controller->fileTransfer().onOffer(phone, data));
    auto& alerts = engine->plugin<engine::Alerts>();
    ASSERT_TRUE(processEventsUntil([&] { return alerts.openAlertCount() == 1; }));
    EXPECT_TRUE(window().window()->isVisible()) << "shown for the prompt";
    ASSERT_TRUE(alerts.answerOpen(c.answer));
    if (c.answer == engine::AlertButton::Yes) {
      auto& dialogs = engine->plugin<engine::FileDialogs>();
      ASSERT_TRUE(processEventsUntil([&] { return dialogs.openDialogCount() == 1; }));
      // Answering the save dialog with no path cancels the save.
      ASSERT_TRUE(dialogs.answerOpen(std::nullopt));
    }
    EXPECT_TRUE(processEventsUntil([&] { return !window().window()->isVisible(); })) << "hidden again";
    // Removing the client lets the next round use the same address again.
    removeClient(phone);
  }
}

}  // namespace
}  // namespace glidex::test
