// The four screens follow the control service's state live and call its operations.
#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QToolButton>
#include <qcoro/qcorotimer.h>

#include "app/core/services/desktop/control_server.h"
#include "app/core/services/desktop/device_manager.h"
#include "app/presentation/screens/device_list_screen.h"
#include "app/presentation/screens/file_upload_screen.h"
#include "app/presentation/screens/preferences_window.h"
#include "app/presentation/screens/qr_window.h"
#include "app/presentation/widgets/modal_overlay.h"
#include "app/presentation/widgets/password_dialog.h"
#include "app/presentation/widgets/elided_label.h"
#include "app/presentation/widgets/server_qr_code.h"
#include "app/presentation/widgets/toggle_switch.h"
#include "tests/app/shell/shell_fixture.h"

namespace glidex::test {
namespace {

using ShellScreensTest = ShellFixture;

// Lists, in child order, the texts of the labels named objectName that are visible within section;
// labels hidden inside the section are skipped, so a removed phone drops out of the list.
QStringList visibleTexts(QWidget* section, const QString& objectName) {
  drainEvents();  // new tiles are shown by their layout on the next pass of the loop
  QStringList texts;
  for (auto* label : section->findChildren<QLabel*>(objectName)) {
    if (label->isVisibleTo(section)) texts << label->text();
  }
  return texts;
}

// The pairing page shows the listening address in a window of fixed size, and it hides the window
// when a phone arrives while it is the current page; once the preferences replace it, it stops
// watching.
TEST_F(ShellScreensTest, PairingScreenShowsTheAddressAndHidesWhenAPhoneArrivesUntilReplaced) {
  click(QStringLiteral("show_qr"));
  ASSERT_TRUE(processEventsUntil([&] { return page<QRWindow>() && page<QRWindow>()->card(); }));
  const QString expected = QStringLiteral("127.0.0.1:") + QString::number(controller->server().listeningPort());
  EXPECT_EQ(page<QRWindow>()->card()->pairingText(), expected);
  // Plain text, so an address is never read as markup.
  EXPECT_EQ(page<QRWindow>()->card()->findChild<QLabel*>(QStringLiteral("pairingText"))->textFormat(), Qt::PlainText);
  EXPECT_FALSE(window().resizable());
  ASSERT_TRUE(window().window()->isVisible());

  auto first = addClient(QStringLiteral("127.0.0.1"));
  EXPECT_TRUE(processEventsUntil([&] { return !window().window()->isVisible(); }));
  // The last phone leaving does not hide (nor show) anything; a change that leaves a phone does.
  window().window()->show();
  removeClient(first);
  drainEvents();
  EXPECT_TRUE(window().window()->isVisible());
  addClient(QStringLiteral("127.0.0.2"));
  EXPECT_TRUE(processEventsUntil([&] { return !window().window()->isVisible(); }));

  // Replaced, it stops watching.
  QPointer<QRWindow> qr = page<QRWindow>();
  click(QStringLiteral("prefs"));
  ASSERT_TRUE(processEventsUntil([&] { return page<PreferencesWindow>() != nullptr && window().window()->isVisible(); }));
  EXPECT_TRUE(!qr || !qr->watchingConnections());
  // A phone arriving now must not hide the preferences window.
  addClient(QStringLiteral("127.0.0.3"));
  drainEvents();
  EXPECT_TRUE(window().window()->isVisible());
}

TEST_F(ShellScreensTest, QrCodeIsTheSmallestLowCorrectionCodeOfThePairingText) {
  const QrMatrix matrix = ServerQRCode::encode(QStringLiteral("192.168.1.20:8765"));
  EXPECT_EQ(matrix.size, 21);  // version 1 holds 17 bytes at level L
  // At 160 px, 21 modules of 6 whole pixels take 126 px, which leaves (160 - 126) / 2 = 17 px of
  // margin on each side, so pixel (3, 3) lies in the white margin.
  const QImage image = ServerQRCode::render(matrix, 160, 10);
  EXPECT_EQ(image.size(), QSize(160, 160));
  EXPECT_EQ(image.pixelColor(3, 3), QColor(Qt::white));  // quiet zone
  // 6 whole pixels a module, centred: the first eye's centre is at 17 + 3.5 modules.
  EXPECT_EQ(image.pixelColor(38, 38).rgb(), QColor(0x1B, 0x12, 0x26).rgb());
  // Each eye is 7 modules wide: a dark outer ring, a white ring and a dark core of 3 modules. From
  // the centre module at 38 px, 12 px is two modules out, in the white ring, and 18 px is three
  // modules out, on the dark outer ring.
  EXPECT_EQ(image.pixelColor(38 + 12, 38).rgb(), QColor(Qt::white).rgb()) << "the eye's white ring";
  EXPECT_EQ(image.pixelColor(38 + 18, 38).rgb(), QColor(0x1B, 0x12, 0x26).rgb()) << "the eye's dark ring";
}

// The card as drawn on screen is read by a common decoder whatever the address
// (some addresses gave codes that zbar could not find on a fractional grid).
TEST_F(ShellScreensTest, ZbarReadsTheQrCardForEveryKindOfAddress) {
  // Skipped where zbarimg is not on PATH; each address below gives a card whose grabbed image must
  // decode to exactly its pairing text.
  const QString zbar = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
  if (zbar.isEmpty()) GTEST_SKIP() << "zbarimg is not installed";
  QTemporaryDir shots;
  for (const char* address : {"127.0.0.1", "10.1.1.1", "192.168.0.1", "192.168.1.20", "172.16.254.3",
                              "100.64.12.34", "10.200.30.4", "192.168.100.200"}) {
    ServerQRCode card(QString::fromLatin1(address), 8765);
    // Laid out at its size hint so the grab has the size the card asks for.
    card.resize(card.sizeHint());
    const QString path = shots.filePath(QString::fromLatin1(address) + QStringLiteral(".png"));
    ASSERT_TRUE(card.findChild<QLabel*>(QStringLiteral("qrCode"))->grab().save(path));
    QProcess reader;
    // --raw prints only the decoded text and -q drops the summary, so the trimmed output compares
    // directly with pairingText().
    reader.start(zbar, {QStringLiteral("--raw"), QStringLiteral("-q"), path});
    ASSERT_TRUE(reader.waitForFinished(20000));
    EXPECT_EQ(QString::fromUtf8(reader.readAllStandardOutput()).trimmed(), card.pairingText()) << address;
  }
}

TEST_F(ShellScreensTest, PreferencesFollowTheirValuesLive) {
  // The preferences are the first page the shell shows, so no menu click is needed.
  auto* prefs = page<PreferencesWindow>();
  ASSERT_NE(prefs, nullptr) << "the home screen is the preferences";
  // The accessibility banner shows only while access is not granted; no event pass runs between a
  // set and its check, so the page must update synchronously.
  controller->accessibilityGranted.set(true);
  EXPECT_FALSE(prefs->accessibilityBanner()->isVisibleTo(prefs));
  controller->accessibilityGranted.set(false);
  EXPECT_TRUE(prefs->accessibilityBanner()->isVisibleTo(prefs));
  controller->accessibilityGranted.set(true);
  EXPECT_FALSE(prefs->accessibilityBanner()->isVisibleTo(prefs));

  // The live banner follows screenStreaming in the same synchronous way.
  controller->screenStreaming.set(true);
  EXPECT_TRUE(prefs->liveBanner()->isVisibleTo(prefs));
  controller->screenStreaming.set(false);
  EXPECT_FALSE(prefs->liveBanner()->isVisibleTo(prefs));

  controller->allowScreenViewing.set(false);
  EXPECT_FALSE(prefs->screenViewingSwitch()->isChecked());
  // A click writes the switch's new state back to the controller, which the wait then sees.
  prefs->screenViewingSwitch()->click();
  EXPECT_TRUE(processEventsUntil([&] { return controller->allowScreenViewing(); }));

  prefs->startOnLoginSwitch()->click();
  EXPECT_TRUE(processEventsUntil([&] { return controller->startOnLogin(); }));
  EXPECT_TRUE(prefs->startOnLoginSwitch()->isChecked());

  // With no password only Set shows; with one, Change and Remove show and Set is hidden.
  settings->password.set(QString());
  EXPECT_EQ(prefs->passwordStatus()->text(), QStringLiteral("No password set. Recommended for shared networks."));
  EXPECT_TRUE(prefs->setButton()->isVisibleTo(prefs));
  EXPECT_FALSE(prefs->removeButton()->isVisibleTo(prefs));
  settings->password.set(QStringLiteral("pw"));
  EXPECT_EQ(prefs->passwordStatus()->text(),
            QStringLiteral("Password is active. Devices must provide this to connect."));
  EXPECT_TRUE(prefs->changeButton()->isVisibleTo(prefs));
  EXPECT_TRUE(prefs->removeButton()->isVisibleTo(prefs));
  EXPECT_FALSE(prefs->setButton()->isVisibleTo(prefs));

  // A single consented address is enough to see Forget empty the set.
  controller->screenConsentedIps.insert(QStringLiteral("127.0.0.9"));
  prefs->forgetConsentsButton()->click();
  EXPECT_TRUE(processEventsUntil([&] { return controller->screenConsentedIps.empty(); }));
}

TEST_F(ShellScreensTest, CopyOpenAndShowQrFromThePreferences) {
  auto* prefs = page<PreferencesWindow>();
  ASSERT_NE(prefs, nullptr);
  // _copyLink puts the link on the clipboard and shows a floating message built from the given
  // label.
  prefs->_copyLink(prefs->storeLinks().windowsApp, QStringLiteral("Vantor Glidex for Windows"));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), prefs->storeLinks().windowsApp);
  ASSERT_NE(root()->floatingMessage(), nullptr);
  EXPECT_EQ(root()->floatingMessage()->title(), QStringLiteral("Link Copied"));
  EXPECT_EQ(root()->floatingMessage()->text(), QStringLiteral("Vantor Glidex for Windows link copied to clipboard."));

  // The fixture's UrlLauncher records rather than opens, so its launched list holds the URL.
  prefs->_launchUrl(prefs->storeLinks().androidApp);
  ASSERT_TRUE(processEventsUntil([&] { return !engine->plugin<engine::UrlLauncher>().launched().empty(); }));
  EXPECT_EQ(engine->plugin<engine::UrlLauncher>().launched().front(), QUrl(prefs->storeLinks().androidApp));

  prefs->showQrButton()->click();
  ASSERT_TRUE(processEventsUntil([&] { return page<QRWindow>() != nullptr; }));
  // Show QR replaces the page instead of stacking it, and it retitles and resizes the window
  // without showing it.
  EXPECT_EQ(root()->pageCount(), 1);
  EXPECT_EQ(window().window()->windowTitle(), QStringLiteral("IP & QR Code"));
  EXPECT_EQ(window().window()->size(), QSize(350, 450));
  EXPECT_FALSE(window().window()->isVisible()) << "Show QR does not show the window itself";
}

TEST_F(ShellScreensTest, PasswordDialogValidatesAndClosesOnlyOnceStored) {
  struct Case {
    QString first, second, error;
  };
  // Blank-only text counts as empty, and that error wins over a mismatch; "  abc " matches "abc",
  // so surrounding spaces are ignored.
  const std::vector<Case> cases = {
      {"", "", "Password cannot be empty."},
      {"   ", "abc", "Password cannot be empty."},
      {"abc", "", "Passwords do not match."},
      {"abc", "abd", "Passwords do not match."},
      {"  abc ", "abc", ""},
      {"x", "x", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(PasswordDialog::validate(c.first, c.second), c.error) << c.first.toStdString();

  auto* prefs = page<PreferencesWindow>();
  settings->password.set(QString());
  prefs->setButton()->click();
  ASSERT_NE(root()->modal(), nullptr);
  auto* dialog = qobject_cast<PasswordDialog*>(root()->modal()->card());
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->title(), QStringLiteral("Set Connection Password"));
  EXPECT_EQ(dialog->newPasswordField()->echoMode(), QLineEdit::Password);

  // An invalid save shows its error and keeps the dialog open.
  dialog->newPasswordField()->setText(QStringLiteral("   "));
  dialog->confirmField()->setText(QStringLiteral("abc"));
  dialog->saveButton()->click();
  EXPECT_EQ(dialog->errorLine()->text(), QStringLiteral("Password cannot be empty."));
  EXPECT_TRUE(dialog->errorLine()->isVisibleTo(dialog));
  // Return in a field does not save.
  dialog->newPasswordField()->setText(QStringLiteral(" s3cret "));
  dialog->confirmField()->setText(QStringLiteral("s3cret"));
  // Return is emitted by hand; after the drain nothing has been stored, so Return did not save.
  emit dialog->confirmField()->returnPressed();
  drainEvents();
  EXPECT_EQ(settings->password(), QString());

  // The overlay is deleted once the password is stored, which turns the guard null; " s3cret " is
  // stored trimmed.
  QPointer<ModalOverlay> overlay = root()->modal();
  dialog->saveButton()->click();
  ASSERT_TRUE(processEventsUntil([&] { return overlay.isNull(); }));
  EXPECT_EQ(settings->password(), QStringLiteral("s3cret"));
  EXPECT_EQ(prefs->passwordStatus()->text(),
            QStringLiteral("Password is active. Devices must provide this to connect."));

  // Change mode differs only in its title; a click outside closes it like Cancel.
  prefs->changeButton()->click();
  auto* change = qobject_cast<PasswordDialog*>(root()->modal()->card());
  EXPECT_EQ(change->title(), QStringLiteral("Change Connection Password"));
  EXPECT_TRUE(change->newPasswordField()->text().isEmpty());
  QPointer<ModalOverlay> second = root()->modal();
  // A press at (1, 1) of the overlay, outside the card.
  QMouseEvent outside(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
  QCoreApplication::sendEvent(second.data(), &outside);
  // Either deleted or merely hidden counts as closed.
  EXPECT_TRUE(second.isNull() || !second->isVisible());
}

// The connected section follows connectedClients, and the blocked section appears only while
// blockedIps holds an address.
TEST_F(ShellScreensTest, DeviceListFollowsConnectionsAndTheBlockedList) {
  click(QStringLiteral("device_list"));
  ASSERT_TRUE(processEventsUntil([&] { return page<DeviceListScreen>() != nullptr; }));
  auto* screen = page<DeviceListScreen>();
  auto* connected = screen->connectedSection();
  auto* blocked = screen->blockedSection();
  // Before any phone connects, the connected section holds only the placeholder label.
  EXPECT_TRUE(connected->findChildren<QLabel*>().size() == 1);
  EXPECT_EQ(connected->findChildren<QLabel*>().front()->text(), QStringLiteral("No devices currently connected."));
  EXPECT_FALSE(blocked->isVisibleTo(screen));

  addClient(QStringLiteral("10.0.0.5"));
  // An address containing markup must show as literal text; every label in the section uses
  // PlainText.
  auto second = addClient(QStringLiteral("<b>10.0.0.6</b>"));
  EXPECT_EQ(visibleTexts(connected, QStringLiteral("address")), (QStringList{"10.0.0.5", "<b>10.0.0.6</b>"}));
  for (auto* label : connected->findChildren<QLabel*>()) EXPECT_EQ(label->textFormat(), Qt::PlainText);
  removeClient(second);
  EXPECT_EQ(visibleTexts(connected, QStringLiteral("address")), (QStringList{"10.0.0.5"}));

  // Block asks first; Cancel changes nothing, Block adds the address.
  screen->confirmBlock(QStringLiteral("10.0.0.5"));
  ASSERT_NE(root()->modal(), nullptr);
  const auto texts = root()->modal()->card()->findChildren<QLabel*>();
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](QLabel* l) {
    return l->text() == QStringLiteral(
                            "This device (10.0.0.5) will be disconnected and permanently blocked from reconnecting.");
  }));
  root()->modal()->card()->findChild<QPushButton*>(QStringLiteral("cancel"))->click();
  drainEvents();
  // Cancel leaves the blocked list empty.
  EXPECT_TRUE(controller->blockedIps().isEmpty());
  screen->confirmBlock(QStringLiteral("10.0.0.5"));
  root()->modal()->card()->findChild<QPushButton*>(QStringLiteral("block"))->click();
  // Block updates blockedIps at once, but the phone leaves connectedClients only after the control
  // service closes it, hence the wait below.
  EXPECT_EQ(controller->blockedIps(), QStringList{QStringLiteral("10.0.0.5")});
  EXPECT_TRUE(blocked->isVisibleTo(screen));
  EXPECT_EQ(visibleTexts(blocked, QStringLiteral("address")), QStringList{QStringLiteral("10.0.0.5")});
  // Its phone goes once the control service has closed it.
  EXPECT_TRUE(processEventsUntil([&] { return controller->connectedClients().empty(); }));
  EXPECT_EQ(visibleTexts(connected, QStringLiteral("address")), QStringList());

  // Unblocking the last address removes the whole section, heading included.
  blocked->findChild<QPushButton*>(QStringLiteral("unblock"))->click();
  drainEvents();
  EXPECT_TRUE(controller->blockedIps().isEmpty());
  EXPECT_FALSE(blocked->isVisibleTo(screen));
}

// A transfer scripted step by step: progress reports, then an outcome or a failure.
struct ScriptedTransfer {
  // Fractions passed to the progress callback, in order.
  std::vector<double> progress;
  // Returned at the end; not reached when failure is set, since the sender throws first.
  std::optional<ShellBridge::FileSendOutcome> outcome;
  // Empty unless the sender should throw with this text.
  QString failure;
};


// For each script the upload screen's status goes through exactly the listed texts; only Completed
// fills the bar and hides the window, and the file always goes to the phone added first.
TEST_F(ShellScreensTest, FileWindowStatusFollowsTheTransferToEachOfItsEnds) {
  struct Case {
    ScriptedTransfer script;
    QStringList statuses;
    bool hidesWindow;
  };
  const QString waiting = QStringLiteral("Waiting for mobile to accept...");
  // Percentages are cut, not rounded: 0.999 shows as 99% and 1.0 as 100%; Completed with no
  // progress goes straight from the waiting text to the complete text.
  const std::vector<Case> cases = {
      {{{0.25, 0.999, 1.0}, ShellBridge::FileSendOutcome::Completed, {}},
       {waiting, "Sending: 25%", "Sending: 99%", "Sending: 100%", QStringLiteral("\u2705 Transfer Complete!")},
       true},
      {{{}, ShellBridge::FileSendOutcome::Completed, {}}, {waiting, QStringLiteral("\u2705 Transfer Complete!")}, true},
      {{{0.0}, ShellBridge::FileSendOutcome::Declined, {}},
       {waiting, "Sending: 0%", QStringLiteral("\u274C Declined by the phone")},
       false},
      {{{0.0}, ShellBridge::FileSendOutcome::NoAnswer, {}},
       {waiting, "Sending: 0%", QStringLiteral("\u274C No answer from the phone")},
       false},
      {{{0.5}, std::nullopt, QStringLiteral("cannot read /tmp/x")},
       {waiting, "Sending: 50%", QStringLiteral("\u274C Error: cannot read /tmp/x")},
       false},
  };
  // Both phones are authenticated, and target was added first.
  auto target = addClient(QStringLiteral("127.0.0.1"));
  addClient(QStringLiteral("127.0.0.2"));
  for (const auto& c : cases) {
    std::vector<ClientPtr> targets;
    // The scripted sender records which phone it was given, waits a moment, reports each fraction,
    // then throws or returns the outcome.
    ShellBridge::setFileSenderForTests(
        [&c, &targets](QString, ClientPtr client, ShellBridge::FileProgress progress) -> QCoro::Task<ShellBridge::FileSendOutcome> {
          targets.push_back(client);
          co_await QCoro::sleepFor(std::chrono::milliseconds(1));  // the phone's answer
          for (double fraction : c.script.progress) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(1));
            progress(fraction);
          }
          if (!c.script.failure.isEmpty()) throw std::runtime_error(c.script.failure.toStdString());
          co_return *c.script.outcome;
        });
    // Shown again each round, because a completed case hides it.
    window().window()->show();
    root()->replaceAll(new FileUploadScreen(QStringLiteral("/home/me/report.pdf")));
    auto* screen = page<FileUploadScreen>();
    EXPECT_EQ(screen->nameLabel()->fullText(), QStringLiteral("report.pdf"));
    // Seeded with the current status so the first entry is the waiting text; every later change is
    // appended while watch lives.
    QStringList seen{screen->state().status()};
    auto watch = screen->state().status.watch([&seen](const QString& status) { seen << status; });
    ASSERT_TRUE(processEventsUntil([&] { return seen.size() == c.statuses.size(); })) << seen.join("|").toStdString();
    EXPECT_EQ(seen, c.statuses);
    EXPECT_EQ(screen->statusLabel()->text(), c.statuses.back());
    // However it ended, the bar stops moving (a range of 0..0 is the moving one).
    EXPECT_GT(screen->progressBar()->maximum(), 0) << c.statuses.back().toStdString();
    if (c.hidesWindow) {
      EXPECT_EQ(screen->progressBar()->value(), screen->progressBar()->maximum());
    }
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_EQ(targets.front(), target) << "the longest-connected phone";
    if (c.hidesWindow) {
      EXPECT_TRUE(processEventsUntil([&] { return !window().window()->isVisible(); }));
    } else {
      // The predicate never holds, so this only runs the loop for 200 ms, long enough for a hide
      // to take effect if one happened.
      processEventsUntil([] { return false; }, 200);
      EXPECT_TRUE(window().window()->isVisible());
    }
  }
  // sendingText drops the fraction of a percent instead of rounding it up.
  EXPECT_EQ(FileUploadScreen::sendingText(0.999), QStringLiteral("Sending: 99%"));
  EXPECT_EQ(FileUploadScreen::displayName(QStringLiteral("no-slash.txt")), QStringLiteral("no-slash.txt"));
}

TEST_F(ShellScreensTest, FileWindowCutsALongNameWithAnEllipsisInItsBoldTitleFont) {
  addClient(QStringLiteral("127.0.0.1"));
  // The sender does not finish within the test, so the screen stays mid-transfer while the name is
  // measured.
  ShellBridge::setFileSenderForTests([](QString, ClientPtr, ShellBridge::FileProgress) -> QCoro::Task<ShellBridge::FileSendOutcome> {
    co_await QCoro::sleepFor(std::chrono::seconds(30));
    co_return ShellBridge::FileSendOutcome::Completed;
  });
  const QString name = QStringLiteral("Quarterly report of the regional offices, final version (2).pdf");
  click(QStringLiteral("show_qr"));  // any screen: the window is then placed and shown
  ASSERT_TRUE(processEventsUntil([&] { return window().window()->isVisible(); }));
  root()->replaceAll(new FileUploadScreen(QStringLiteral("/home/me/") + name));
  // A fixed 400-px width forces the long name to be cut.
  window().window()->setFixedSize(400, 380);
  auto* label = page<FileUploadScreen>()->nameLabel();
  ASSERT_TRUE(processEventsUntil([&] { return label->text().endsWith(QStringLiteral("\u2026")); }))
      << label->text().toStdString();
  EXPECT_GE(label->font().weight(), QFont::DemiBold) << "measured in the title's own font";
  EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width());
  // Without the trailing ellipsis the text is a prefix of the full name, and more than 20
  // characters of it remain.
  EXPECT_TRUE(name.startsWith(label->text().chopped(1))) << "cut at the end only";
  EXPECT_GT(label->text().size(), 20);
}

// Counts the pixels of an image that are clearly of one hue (colour emoji are).
int colouredPixels(const QImage& image, int hueFrom, int hueTo) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.hsvSaturation() > 120 && c.value() > 120 && c.hsvHue() >= hueFrom && c.hsvHue() <= hueTo) ++count;
    }
  }
  return count;
}

// Needs the colour emoji font and is skipped without it.
TEST_F(ShellScreensTest, StatusMarksShowInColourAndTheScrollbarIsDark) {
  if (!QFontDatabase::families().contains(QStringLiteral("Noto Color Emoji"))) {
    GTEST_SKIP() << "the colour emoji font (fonts-noto-color-emoji) is not installed";
  }
  window().window()->resize(400, 380);
  window().window()->show();
  root()->replaceAll(new FileUploadScreen(QStringLiteral("/tmp/a.txt")));
  auto* status = page<FileUploadScreen>()->statusLabel();
  // The complete mark must show more than 20 pixels with a hue from 80 to 160.
  status->setText(QString::fromUtf8(FileUploadScreen::kComplete));
  EXPECT_GT(colouredPixels(status->grab().toImage(), 80, 160), 20) << "a green check mark";
  status->setText(QString::fromUtf8(FileUploadScreen::kDeclined));
  // Red straddles hue 0, so the counts for hues 0 to 15 and 345 to 359 are added; only the left
  // half of the label is measured.
  EXPECT_GT(colouredPixels(status->grab().toImage().copy(0, 0, status->width() / 2, status->height()), 0, 15) +
                colouredPixels(status->grab().toImage().copy(0, 0, status->width() / 2, status->height()), 345, 359),
            20)
      << "a red cross";

  // The preferences are taller than their window: their scrollbar is drawn dark.
  window().window()->resize(550, 550);
  // A fresh preferences page at 550x550, drained so that its layout and scrollbars settle.
  root()->replaceAll(new PreferencesWindow());
  drainEvents();
  QScrollBar* bar = nullptr;
  // The last visible vertical bar found is the one checked.
  for (auto* candidate : page<PreferencesWindow>()->findChildren<QScrollBar*>()) {
    if (candidate->isVisible() && candidate->orientation() == Qt::Vertical) bar = candidate;
  }
  ASSERT_NE(bar, nullptr);
  const QImage image = bar->grab().toImage();
  int lightest = 0;
  // The brightest pixel anywhere on the bar must stay below a lightness of 0x80.
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) lightest = std::max(lightest, image.pixelColor(x, y).lightness());
  }
  EXPECT_LT(lightest, 0x80) << "a light scrollbar on the dark page";
}

TEST_F(ShellScreensTest, FileWindowWithNoEligiblePhoneSaysSo) {
  // The only phone is not authenticated, so no phone is eligible.
  addClient(QStringLiteral("127.0.0.1"), /*authenticated=*/false);
  bool offered = false;
  ShellBridge::setFileSenderForTests([&offered](QString, ClientPtr, ShellBridge::FileProgress) -> QCoro::Task<ShellBridge::FileSendOutcome> {
    offered = true;
    co_return ShellBridge::FileSendOutcome::Completed;
  });
  root()->replaceAll(new FileUploadScreen(QStringLiteral("/tmp/a.txt")));
  auto* screen = page<FileUploadScreen>();
  // The screen fails with this message without ever calling the sender.
  ASSERT_TRUE(processEventsUntil([&] { return screen->state().status().startsWith(QStringLiteral("\u274C")); }));
  EXPECT_EQ(screen->state().status(), QStringLiteral("\u274C Error: No phone is connected"));
  EXPECT_FALSE(offered);
}

}  // namespace
}  // namespace glidex::test
