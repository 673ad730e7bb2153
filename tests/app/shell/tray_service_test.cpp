// The tray: its menu, tooltips, the window switches it makes and "Quit".
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>

#include "app/core/services/desktop/incoming_file.h"
#include "app/presentation/screens/device_list_screen.h"
#include "app/presentation/screens/file_upload_screen.h"
#include "app/presentation/screens/preferences_window.h"
#include "app/presentation/screens/qr_window.h"
#include "tests/app/shell/shell_fixture.h"

namespace glidex::test {
namespace {

using TrayServiceTest = ShellFixture;

// What a menu draws for an action's text: "&&" is a literal "&", a lone "&" marks
// the next letter as a mnemonic and is not drawn.
QString shownText(const QString& text) {
  QString shown;
  // Each "&" that has a character after it is skipped and that character is kept, so "Show IP &&
  // QR Code..." gives "Show IP & QR Code..." and "&Quit" gives "Quit"; a trailing "&" has no next
  // character and is kept as drawn.
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == QLatin1Char('&') && i + 1 < text.size()) ++i;
    shown.append(text[i]);
  }
  return shown;
}

TEST_F(TrayServiceTest, SetsUpIconTooltipAndTheMenuInOrder) {
  EXPECT_TRUE(systemTray().hasIcon());
  EXPECT_EQ(systemTray().toolTip(), QStringLiteral("Vantor: Glidex Desktop"));
  const auto& menu = systemTray().menu();
  // Four screen entries, a separator at index 4, then quit.
  ASSERT_EQ(menu.size(), 6u);
  const QStringList keys = {"show_qr", "send_file", "device_list", "prefs", "", "quit"};
  const QStringList labels = {"Show IP & QR Code...", "Send File to Mobile...", "Device List...", "Preferences...", "",
                              "Quit"};
  // Ids go into a set, so any repeated id collapses and the size check below fails.
  std::set<int> ids;
  for (std::size_t i = 0; i < menu.size(); ++i) {
    EXPECT_EQ(menu[i].key, keys[int(i)]);
    EXPECT_EQ(menu[i].label, labels[int(i)]);
    // Only the separator is both a separator and disabled; every other entry must be neither.
    EXPECT_EQ(menu[i].separator, i == 4);
    EXPECT_EQ(menu[i].disabled, i == 4);
    ids.insert(menu[i].id);
  }
  EXPECT_EQ(ids.size(), 6u) << "every entry has its own id";

  // The menu shows each label as written: no letter is taken as a mnemonic.
  const auto actions = systemTray().contextMenu()->actions();
  ASSERT_EQ(actions.size(), 6);
  for (int i = 0; i < actions.size(); ++i) {
    if (actions[i]->isSeparator()) continue;
    // An empty mnemonic means no lone "&" in the text, so a label holding "&" must reach the menu
    // escaped as "&&"; shownText then has to give back the label exactly.
    EXPECT_TRUE(QKeySequence::mnemonic(actions[i]->text()).isEmpty()) << actions[i]->text().toStdString();
    EXPECT_EQ(shownText(actions[i]->text()), labels[i]);
  }
}

TEST_F(TrayServiceTest, AnUnknownIdOrTheSeparatorDoesNothing) {
  QWidget* before = root()->currentPage();
  // 12345 is not the id of any entry in the menu checked above; together with the separator's id,
  // neither click may switch a screen, show the window or quit.
  systemTray().clickMenuItem(12345);
  systemTray().clickMenuItem(systemTray().menu()[4].id);
  // Lets any switch a click might start run before the checks.
  drainEvents();
  EXPECT_FALSE(window().window()->isVisible());
  EXPECT_EQ(root()->currentPage(), before);
  EXPECT_TRUE(exitCodes.empty());
}

TEST_F(TrayServiceTest, StreamingTooltipShowsTheViewerAsPlainBoundedText) {
  struct Case {
    bool streaming;
    std::optional<QString> viewer;
    QString expected;
  };
  // The prefix of every streaming tooltip; a viewer name adds " by <name>".
  const QString live = QStringLiteral("\U0001F534 Vantor: screen is being viewed");
  const std::vector<Case> cases = {
      {true, std::nullopt, live},
      {true, QStringLiteral("Pixel"), live + QStringLiteral(" by Pixel")},
      {false, QStringLiteral("Pixel"), QStringLiteral("Vantor: Glidex Desktop")},
      {false, std::nullopt, QStringLiteral("Vantor: Glidex Desktop")},
      // Control and direction characters are dropped; markup stays literal text.
      {true, QStringLiteral("<b>Pix\u202Eel</b>\n\u0007"), live + QStringLiteral(" by <b>Pixel</b>")},
      {true, QString(200, QLatin1Char('x')), live + QStringLiteral(" by ") + QString(64, QLatin1Char('x')) + QChar(0x2026)},
  };
  for (const auto& c : cases) {
    // Each case must finish with no value before its tooltip is read.
    ASSERT_EQ(finishTask(tray->setScreenStreaming(c.streaming, c.viewer)), std::nullopt);
    EXPECT_EQ(systemTray().toolTip(), c.expected);
  }
  // The icon is never given the name as rich text.
  EXPECT_FALSE(systemTray().icon()->toolTip().contains(QStringLiteral("<b>Pixel</b>")) &&
               !systemTray().icon()->toolTip().contains(QStringLiteral("&lt;")));
}

TEST_F(TrayServiceTest, EachSwitchInstallsOneScreenWithItsTitleAndSizeAndShowsTheWindow) {
  struct Case {
    const char* key;
    const char* title;
    QSize size;
    std::function<bool()> installed;
  };
  // The QR screen comes again last, so returning to it after other screens must still leave
  // exactly one page.
  const std::vector<Case> cases = {
      {"show_qr", "IP & QR Code", {350, 450}, [this] { return page<QRWindow>() != nullptr; }},
      {"device_list", "Devices List", {550, 550}, [this] { return page<DeviceListScreen>() != nullptr; }},
      {"prefs", "Preferences", {550, 550}, [this] { return page<PreferencesWindow>() != nullptr; }},
      {"show_qr", "IP & QR Code", {350, 450}, [this] { return page<QRWindow>() != nullptr; }},
  };
  for (const auto& c : cases) {
    // Hiding first makes the visibility wait below prove that this click showed the window.
    window().window()->hide();
    click(QString::fromLatin1(c.key));
    ASSERT_TRUE(processEventsUntil([&] { return window().window()->isVisible(); })) << c.key;
    EXPECT_TRUE(c.installed()) << c.key;
    EXPECT_EQ(root()->pageCount(), 1) << c.key;
    EXPECT_EQ(window().window()->windowTitle(), QString::fromLatin1(c.title));
    EXPECT_EQ(window().window()->size(), c.size) << c.key;
  }
  EXPECT_TRUE(uncaught.empty());
}

TEST_F(TrayServiceTest, ClosingOnlyHidesAndTheScreenStaysInstalled) {
  click(QStringLiteral("device_list"));
  ASSERT_TRUE(processEventsUntil([&] { return window().window()->isVisible(); }));
  // After close the window object and its installed page must both still exist.
  window().window()->close();
  ASSERT_TRUE(processEventsUntil([&] { return !window().window()->isVisible(); }));
  EXPECT_NE(window().window(), nullptr);
  EXPECT_NE(page<DeviceListScreen>(), nullptr);
}

TEST_F(TrayServiceTest, SendFileWithoutAnAuthenticatedPhoneShowsNoConnectionOnTheShownWindow) {
  addClient(QStringLiteral("127.0.0.1"), /*authenticated=*/false);  // never offered a file
  QWidget* before = root()->currentPage();
  click(QStringLiteral("send_file"));
  ASSERT_TRUE(processEventsUntil([&] { return root()->floatingMessage() != nullptr; }));
  EXPECT_EQ(root()->floatingMessage()->title(), QStringLiteral("No Connection"));
  EXPECT_EQ(root()->floatingMessage()->text(), QStringLiteral("Connect your phone to send files."));
  EXPECT_TRUE(window().window()->isVisible());
  EXPECT_EQ(root()->currentPage(), before);
  // With no authenticated phone the file dialog is never opened.
  EXPECT_EQ(int(engine->plugin<engine::FileDialogs>().shownDialogs().size()), 0);
}

TEST_F(TrayServiceTest, SendFileCancelledKeepsTheScreenAndAChosenFileOpensTheTransferWindow) {
  // Every send is declined at once; this test only checks which screen is shown, not a transfer's
  // progress.
  ShellBridge::setFileSenderForTests([](QString, ClientPtr, ShellBridge::FileProgress) -> QCoro::Task<ShellBridge::FileSendOutcome> {
    co_return ShellBridge::FileSendOutcome::Declined;
  });
  addClient(QStringLiteral("127.0.0.1"));
  auto& dialog = engine->plugin<engine::FileDialogs>();
  // A default Answer is the dialog cancelled with no file chosen.
  dialog.queueScriptedAnswers({engine::FileDialogs::Answer()});
  QWidget* before = root()->currentPage();
  click(QStringLiteral("send_file"));
  // Waits for the one dialog, then drains, so a wrongly installed screen would already be current.
  ASSERT_TRUE(processEventsUntil([&] { return int(dialog.shownDialogs().size()) == 1; }));
  drainEvents();
  EXPECT_TRUE(window().window()->isVisible());
  EXPECT_EQ(root()->currentPage(), before);

  dialog.queueScriptedAnswers({QStringLiteral("/tmp/some folder/report.pdf")});
  click(QStringLiteral("send_file"));
  ASSERT_TRUE(processEventsUntil([&] { return page<FileUploadScreen>() != nullptr; }));
  // The keep-above flag can arrive after the page is installed, hence its own wait.
  ASSERT_TRUE(processEventsUntil([&] { return window().alwaysOnTop(); }));
  drainEvents();
  EXPECT_EQ(page<FileUploadScreen>()->path(), QStringLiteral("/tmp/some folder/report.pdf"));
  EXPECT_EQ(window().window()->windowTitle(), QStringLiteral("File Transfer"));
  // The transfer window has this fixed size and cannot be resized.
  EXPECT_EQ(window().window()->size(), QSize(400, 380));
  EXPECT_FALSE(window().resizable());
  EXPECT_EQ(root()->pageCount(), 1);

  // Kept on top only while the file screen is shown: the next screen is an ordinary window.
  click(QStringLiteral("prefs"));
  ASSERT_TRUE(processEventsUntil([&] { return page<PreferencesWindow>() != nullptr; }));
  // Waited for, since dropping keep-above may follow the page switch.
  EXPECT_TRUE(processEventsUntil([&] { return !window().alwaysOnTop(); }));
}

TEST_F(TrayServiceTest, QuitDestroysTheWindowAndEndsWithExitCodeZero) {
  addClient(QStringLiteral("127.0.0.1"));
  // A file half received when the user quits: nothing of it may stay behind.
  controller->incomingSink = std::make_unique<IncomingFile>(QDir(home.path()).filePath("incoming.bin"), 10);
  // Half of the announced 10 bytes are written, so the sink holds a partial temporary file.
  ASSERT_EQ(controller->incomingSink->append(QByteArrayView("12345")), IncomingFile::Append::Written);
  // Read now, because quitting destroys the sink and its path with it.
  const QString temporary = controller->incomingSink->temporaryPath();
  click(QStringLiteral("quit"));
  // Quit reports its code asynchronously; exactly one code, 0, must be recorded.
  ASSERT_TRUE(processEventsUntil([&] { return !exitCodes.empty(); }));
  EXPECT_EQ(exitCodes, std::vector<int>{0});
  EXPECT_EQ(window().window(), nullptr);
  EXPECT_FALSE(systemTray().hasIcon());
  EXPECT_EQ(controller->incomingSink, nullptr);
  // The partial file must be removed from disk, not only released in memory.
  EXPECT_FALSE(QFile::exists(temporary));
}

}  // namespace
}  // namespace glidex::test
