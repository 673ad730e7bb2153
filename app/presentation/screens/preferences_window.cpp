/*
 * Builds the preferences page as a title strip over a scrolling column of cards, each made by its
 * own builder and added in a fixed order. Controls only start work on the desktop controller, the
 * settings controller or an engine plugin, as detached tasks that nothing awaits. What each
 * section shows comes from the observables the constructor watches, and it also applies their
 * current values once, so the page is right before any change arrives. dispose drops the watches,
 * so no callback reaches these widgets after navigation removes the page.
 */
#include "app/presentation/screens/preferences_window.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

#include "app/core/services/desktop/accessibility_monitor.h"
#include "app/core/services/desktop/device_manager.h"
#include "app/core/services/desktop_controller.h"
#include "app/core/services/settings_controller.h"
#include "app/core/services/shell_bridge.h"
#include "app/core/services/tray_service.h"
#include "app/core/theme/app_theme.h"
#include "app/main/glidex_desktop_app.h"
#include "app/presentation/screens/qr_window.h"
#include "app/presentation/widgets/glyph_icon.h"
#include "app/presentation/widgets/mac_button.h"
#include "app/presentation/widgets/password_dialog.h"
#include "app/presentation/widgets/title_strip.h"
#include "app/presentation/widgets/toggle_switch.h"
#include "engine/engine.h"
#include "engine/plugins/url_launcher.h"
#include "engine/plugins/window_manager.h"
#include "engine/state/detached_task.h"
#include "engine/state/service_registry.h"
#include "engine/state/uncaught_errors.h"

namespace glidex {
namespace {

// Returns the registered SettingsController, first putting a new default one into the registry
// when none is there, so this screen does not need the settings to be set up beforehand; later
// calls find that same instance.
SettingsController& settingsFromRegistry() {
  auto& registry = engine::ServiceRegistry::instance();
  if (!registry.isRegistered<SettingsController>()) {
    return registry.put<SettingsController>(std::make_shared<SettingsController>());
  }
  return registry.find<SettingsController>();
}

QFrame* makeCard(QWidget* parent) {
  auto* card = new QFrame(parent);
  card->setProperty("card", true);
  return card;
}

// Plain text format keeps any markup in the text from being interpreted. The role is optional: a
// null role leaves the property unset, as for the live banner text, which gets its colour from its
// own style sheet.
QLabel* plainLabel(const QString& text, const char* role, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  if (role) label->setProperty("role", QString::fromLatin1(role));
  return label;
}

QFrame* makeDivider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setProperty("divider", true);
  return line;
}

// A card row: icon, a column of texts, then whatever goes at the end.
QHBoxLayout* iconRow(QWidget* card, const QString& glyph, QVBoxLayout* texts) {
  // The icon is top-aligned so it stays level with the first line when the texts wrap. The texts
  // get stretch 1, so anything the caller adds after them keeps its size hint and sits at the
  // right end.
  auto* row = new QHBoxLayout();
  row->setSpacing(12);
  row->addWidget(new GlyphIcon(glyph, AppColors::icon, 20, card), 0, Qt::AlignTop);
  row->addLayout(texts, 1);
  return row;
}

// A failure of an operation the screen only started: show it briefly at the bottom.
void showFailure(const QString& title, const QString& text) {
  // With no app instance the failure is dropped without any message.
  if (auto* app = GlidexDesktopApp::current()) {
    FloatingMessageContent message;
    message.title = title;
    message.text = text;
    message.background = AppColors::error;
    message.textColour = Qt::white;
    app->showFloatingMessage(message);
  }
}

// An empty password is what showPassword treats as none, so once the settings value changes, the
// card switches back to Set Password. The exception is caught here because the task runs detached
// and no caller awaits it.
QCoro::Task<> removePassword(SettingsController& settings) {
  try {
    co_await settings.setPassword(QString());
  } catch (...) {
    showFailure(QStringLiteral("Password Not Removed"),
                QString::fromStdString(engine::describeException(std::current_exception())));
  }
}

}  // namespace

// settings_ and controller_ are references bound once. The settings are created on demand, but the
// DesktopController is looked up directly, so the constructor expects it to be registered already.
PreferencesWindow::PreferencesWindow(QWidget* parent)
    : Screen(parent),
      settings_(settingsFromRegistry()),
      controller_(engine::ServiceRegistry::instance().find<DesktopController>()) {
  // The window is made non-resizable only when an engine exists; the call is started and not
  // awaited.
  if (engine::Engine::exists()) {
    engine::startDetached(engine::Engine::instance().plugin<engine::WindowManager>().setResizable(false));
  }

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(new TitleStrip(QStringLiteral("Preferences"), this));

  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget(scroll);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(16, 8, 16, 16);
  column->setSpacing(16);

  // The builders must run before the watches and initial values below, because those write through
  // pointers the builders set (startOnLogin_, screenViewing_, liveBanner_, passwordStatus_ and the
  // three password buttons), which are null until then.
  accessibilityBanner_ = _buildAccessibilityBanner();
  column->addWidget(accessibilityBanner_);
  column->addWidget(buildStartOnLoginCard());
  column->addWidget(buildScreenViewingCard());
  column->addWidget(buildPairingCard());
  column->addWidget(buildPasswordCard());
  column->addWidget(buildAppShareCard());
  column->addStretch(1);
  scroll->setWidget(content);
  layout->addWidget(scroll, 1);

  // Each section follows its own value.
  watches_.push_back(controller_.accessibilityGranted.watch([this](bool granted) { showAccessibility(granted); }));
  watches_.push_back(controller_.startOnLogin.watch([this](bool on) { startOnLogin_->setChecked(on); }));
  watches_.push_back(controller_.allowScreenViewing.watch([this](bool on) { screenViewing_->setChecked(on); }));
  watches_.push_back(controller_.screenStreaming.watch([this](bool on) { liveBanner_->setVisible(on); }));
  watches_.push_back(settings_.password.watch([this](const QString& password) { showPassword(password); }));
  // The current values are applied after subscribing, so the page is correct from the start
  // whether or not watch calls back at once.
  showAccessibility(controller_.accessibilityGranted());
  startOnLogin_->setChecked(controller_.startOnLogin());
  screenViewing_->setChecked(controller_.allowScreenViewing());
  liveBanner_->setVisible(controller_.screenStreaming());
  showPassword(settings_.password());
}

// Calling dispose here ends the watches even when navigation never disposed the screen; clearing
// an already empty vector does nothing.
PreferencesWindow::~PreferencesWindow() { dispose(); }

void PreferencesWindow::dispose() { watches_.clear(); }

// The banner shows only while the permission is missing.
void PreferencesWindow::showAccessibility(bool granted) { accessibilityBanner_->setVisible(!granted); }

// Exactly one button set shows. Example: an empty password gives the "No password set" text and
// only Set Password; "abc" gives the active text with Change and Remove, and hides Set Password.
void PreferencesWindow::showPassword(const QString& password) {
  const bool active = !password.isEmpty();
  passwordStatus_->setText(active ? QStringLiteral("Password is active. Devices must provide this to connect.")
                                  : QStringLiteral("No password set. Recommended for shared networks."));
  change_->setVisible(active);
  remove_->setVisible(active);
  set_->setVisible(!active);
}

// The style sheet is scoped by object name because QLabel derives from QFrame; a plain QFrame
// selector would also style the labels inside the banner. The border uses the amber colour at half
// alpha.
QWidget* PreferencesWindow::_buildAccessibilityBanner() {
  auto* banner = new QFrame(this);
  banner->setObjectName(QStringLiteral("AccessibilityBanner"));
  banner->setStyleSheet(QStringLiteral("QFrame#AccessibilityBanner { background: %1; border: 1px solid %2; "
                                       "border-radius: 12px; }")
                            .arg(AppTheme::css(AppColors::warningBackground),
                                 AppTheme::css(AppColors::withAlpha(AppColors::warningAmber, 0.5))));
  auto* texts = new QVBoxLayout();
  texts->setSpacing(4);
  texts->addWidget(plainLabel(QStringLiteral("Accessibility Permission Required"), "title", banner));
  texts->addWidget(plainLabel(QStringLiteral("Mouse and keyboard control won't work until you allow Vantor under "
                                             "Privacy & Security \u2192 Accessibility."),
                              "caption", banner));
  auto* row = new QHBoxLayout(banner);
  row->setContentsMargins(14, 12, 14, 12);
  row->setSpacing(12);
  row->addWidget(new GlyphIcon(Glyph::warning, AppColors::warningAmber, 22, banner), 0, Qt::AlignTop);
  row->addLayout(texts, 1);
  // The banner is not hidden here; it disappears only when accessibilityGranted changes to true.
  row->addWidget(buildMacButton(
                     QStringLiteral("Open Settings"),
                     [this] { engine::startDetached(controller_.accessibility().openAccessibilitySettings()); },
                     {.isPrimary = true}, banner),
                 0, Qt::AlignVCenter);
  return banner;
}

QWidget* PreferencesWindow::buildStartOnLoginCard() {
  auto* card = makeCard(this);
  auto* texts = new QVBoxLayout();
  texts->addWidget(plainLabel(QStringLiteral("Start Glidex on system startup"), "title", card));
  auto* row = iconRow(card, Glyph::power, texts);
  startOnLogin_ = new ToggleSwitch(card);
  startOnLogin_->setObjectName(QStringLiteral("startOnLoginSwitch"));
  // A click starts the controller call with the new state; the switch is set from the startOnLogin
  // watcher when the controller's value changes.
  connect(startOnLogin_, &ToggleSwitch::clicked, this,
          [this](bool on) { engine::startDetached(controller_.devices().toggleStartOnLogin(on)); });
  row->addWidget(startOnLogin_, 0, Qt::AlignVCenter);
  auto* layout = new QVBoxLayout(card);
  layout->setContentsMargins(14, 12, 14, 12);
  layout->addLayout(row);
  return card;
}

QWidget* PreferencesWindow::buildScreenViewingCard() {
  auto* card = makeCard(this);
  auto* layout = new QVBoxLayout(card);
  layout->setContentsMargins(14, 12, 14, 12);
  layout->setSpacing(8);

  auto* texts = new QVBoxLayout();
  texts->setSpacing(2);
  texts->addWidget(plainLabel(QStringLiteral("Allow screen viewing"), "title", card));
  texts->addWidget(plainLabel(
      QStringLiteral("Lets a paired phone watch this screen. Each device is asked before it can start."), "caption",
      card));
  auto* row = iconRow(card, Glyph::screenShare, texts);
  screenViewing_ = new ToggleSwitch(card);
  screenViewing_->setObjectName(QStringLiteral("screenViewingSwitch"));
  // As with start on login, the switch is then set by the allowScreenViewing watcher, not by this
  // click.
  connect(screenViewing_, &ToggleSwitch::clicked, this,
          [this](bool on) { engine::startDetached(ShellBridge::setAllowScreenViewing(controller_, on)); });
  row->addWidget(screenViewing_, 0, Qt::AlignVCenter);
  layout->addLayout(row);

  // Its visibility is set only by the screenStreaming watcher and the constructor's initial value.
  // The background is the live red at 15% alpha.
  auto* live = new QFrame(card);
  live->setObjectName(QStringLiteral("LiveBanner"));
  live->setStyleSheet(QStringLiteral("QFrame#LiveBanner { background: %1; border-radius: 8px; }")
                          .arg(AppTheme::css(AppColors::withAlpha(AppColors::liveRed, 0.15))));
  auto* liveRow = new QHBoxLayout(live);
  liveRow->setContentsMargins(10, 6, 10, 6);
  liveRow->addWidget(new GlyphIcon(Glyph::dot, AppColors::error, 10, live));
  auto* liveText = plainLabel(QStringLiteral("Your screen is being viewed right now."), nullptr, live);
  liveText->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::css(AppColors::error)));
  liveRow->addWidget(liveText, 1);
  liveBanner_ = live;
  layout->addWidget(live);

  // The saved consents are cleared in a detached task; this card shows no confirmation.
  forgetConsents_ = buildTextButton(QStringLiteral("Forget saved screen-viewing permissions"),
                                    [this] { engine::startDetached(ShellBridge::clearScreenConsents(controller_)); },
                                    card);
  layout->addWidget(forgetConsents_, 0, Qt::AlignLeft);
  return card;
}

QWidget* PreferencesWindow::buildPairingCard() {
  auto* card = makeCard(this);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(2);
  texts->addWidget(plainLabel(QStringLiteral("Pair Device"), "title", card));
  texts->addWidget(plainLabel(QStringLiteral("View IP addresses or scan the QR code to connect your mobile device."),
                              "caption", card));
  auto* row = iconRow(card, Glyph::qr, texts);
  // The window already shows: the pairing screen is installed and placed, not shown again.
  showQr_ = buildMacButton(QStringLiteral("Show QR"),
                           [] { engine::startDetached(TrayService::installScreen(new QRWindow(), TrayService::kQrPlacement)); },
                           {}, card);
  row->addWidget(showQr_, 0, Qt::AlignVCenter);
  auto* layout = new QVBoxLayout(card);
  layout->setContentsMargins(14, 12, 14, 12);
  layout->addLayout(row);
  return card;
}

// Change and Set Password open the same dialog and differ only in changeMode; which of the three
// buttons shows is decided by showPassword.
QWidget* PreferencesWindow::buildPasswordCard() {
  auto* card = makeCard(this);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(2);
  texts->addWidget(plainLabel(QStringLiteral("Connection Password"), "title", card));
  passwordStatus_ = plainLabel(QString(), "caption", card);
  passwordStatus_->setObjectName(QStringLiteral("passwordStatus"));
  texts->addWidget(passwordStatus_);
  auto* row = iconRow(card, Glyph::lock, texts);

  auto* buttons = new QVBoxLayout();
  buttons->setSpacing(8);
  change_ = buildMacButton(QStringLiteral("Change"), [this] { _showPasswordDialog(settings_, true); }, {}, card);
  remove_ = buildMacButton(QStringLiteral("Remove"), [this] { engine::startDetached(removePassword(settings_)); },
                           {.isDestructive = true}, card);
  set_ = buildMacButton(QStringLiteral("Set Password"), [this] { _showPasswordDialog(settings_, false); },
                        {.isPrimary = true}, card);
  buttons->addWidget(change_);
  buttons->addWidget(remove_);
  buttons->addWidget(set_);
  row->addLayout(buttons);
  auto* layout = new QVBoxLayout(card);
  layout->setContentsMargins(14, 12, 14, 12);
  layout->addLayout(row);
  return card;
}

// Four rows separated by dividers, each given its link from links_, whose values are the
// StoreLinks defaults.
QWidget* PreferencesWindow::buildAppShareCard() {
  auto* card = makeCard(this);
  auto* layout = new QVBoxLayout(card);
  layout->setContentsMargins(14, 12, 14, 12);
  layout->setSpacing(10);
  layout->addWidget(_buildAppShareRow(Glyph::phone, QStringLiteral("Get the companion app from the App Store."),
                                      QStringLiteral("Vantor Mobile App for iOS"), links_.iosApp));
  layout->addWidget(makeDivider(card));
  layout->addWidget(_buildAppShareRow(Glyph::phone, QStringLiteral("Get the companion app from Google Play."),
                                      QStringLiteral("Vantor Mobile App for Android"), links_.androidApp));
  layout->addWidget(makeDivider(card));
  layout->addWidget(_buildAppShareRow(Glyph::phone, QStringLiteral("Get the desktop app from the Mac App Store."),
                                      QStringLiteral("Vantor Glidex for Macbook"), links_.macApp));
  layout->addWidget(makeDivider(card));
  layout->addWidget(_buildAppShareRow(Glyph::desktop, QStringLiteral("Share the Windows app with others."),
                                      QStringLiteral("Vantor Glidex for Windows"), links_.windowsApp));
  return card;
}

// Each button copies the link (and the title) into its lambda, so the buttons do not depend on the
// row's arguments after this returns.
QWidget* PreferencesWindow::_buildAppShareRow(const QString& icon, const QString& description, const QString& title,
                                              const QString& link) {
  auto* rowWidget = new QWidget(this);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(2);
  texts->addWidget(plainLabel(title, "title", rowWidget));
  texts->addWidget(plainLabel(description, "caption", rowWidget));
  auto* row = iconRow(rowWidget, icon, texts);
  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(8);
  buttons->addWidget(buildMacButton(QStringLiteral("Copy Link"), [this, link, title] { _copyLink(link, title); }, {},
                                    rowWidget));
  buttons->addWidget(
      buildMacButton(QStringLiteral("Open"), [this, link] { _launchUrl(link); }, {.isPrimary = true}, rowWidget));
  // The link is passed as the coroutine's by-value parameter, so it is stored in the coroutine
  // frame and lives as long as the detached task; a capture of the inner lambda would not outlive
  // the temporary lambda object.
  buttons->addWidget(buildMacButton(
      QStringLiteral("Share"),
      [link] { engine::startDetached([](QString text) -> QCoro::Task<> {
                 co_await engine::Engine::instance().plugin<engine::UrlLauncher>().share(text);
               }(link)); },
      {.isSecondary = true}, rowWidget));
  auto* layout = new QVBoxLayout(rowWidget);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  layout->addLayout(row);
  layout->addLayout(buttons);
  // The 32-pixel lead is the icon's 20 plus the row spacing of 12, so the buttons line up under
  // the texts; the stretch at the end keeps them packed to the left.
  buttons->insertSpacing(0, 32);
  buttons->addStretch(1);
  return rowWidget;
}

// The clipboard is set even without an app; only the confirmation needs one, and it shows for two
// seconds with a margin of 16.
void PreferencesWindow::_copyLink(const QString& link, const QString& title) {
  QGuiApplication::clipboard()->setText(link);
  if (auto* app = GlidexDesktopApp::current()) {
    FloatingMessageContent message;
    message.title = QStringLiteral("Link Copied");
    message.text = title + QStringLiteral(" link copied to clipboard.");
    message.background = AppColors::surface;
    message.textColour = AppColors::mainText;
    message.duration = std::chrono::seconds(2);
    message.margin = 16;
    app->showFloatingMessage(message);
  }
}

// The URL is a by-value coroutine parameter, so it is kept in the frame of the detached task; the
// string is parsed by QUrl as it stands.
void PreferencesWindow::_launchUrl(const QString& link) {
  engine::startDetached([](QUrl url) -> QCoro::Task<> {
    co_await engine::Engine::instance().plugin<engine::UrlLauncher>().launch(url);
  }(QUrl(link)));
}

// The dialog is created before the app is checked; with no app it is deleted later and null is
// returned, and otherwise it goes to showModal and is returned.
PasswordDialog* PreferencesWindow::_showPasswordDialog(SettingsController& settings, bool changeMode) {
  auto* app = GlidexDesktopApp::current();
  auto* dialog = new PasswordDialog(settings, changeMode);
  if (!app) {
    dialog->deleteLater();
    return nullptr;
  }
  app->showModal(dialog);
  return dialog;
}

}  // namespace glidex
