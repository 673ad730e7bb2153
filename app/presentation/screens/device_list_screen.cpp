/*
 * Shows the controller's connected clients and blocked addresses as two sections of tiles in a
 * scroll area. Each section is rebuilt from scratch whenever the matching observable list changes.
 * The constructor subscribes to both lists and draws them once, and dispose drops the
 * subscriptions. Disconnect and unblock call the controller's device manager at once. Block first
 * opens a confirmation card as a modal of the running root view.
 */
#include "app/presentation/screens/device_list_screen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/core/services/desktop/device_manager.h"
#include "app/core/services/desktop_controller.h"
#include "app/core/theme/app_theme.h"
#include "app/main/glidex_desktop_app.h"
#include "app/presentation/widgets/glyph_icon.h"
#include "app/presentation/widgets/mac_button.h"
#include "app/presentation/widgets/modal_overlay.h"
#include "engine/state/service_registry.h"

namespace glidex {
namespace {

// A null role leaves the property unset.
QLabel* plainLabel(const QString& text, const char* role, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);  // addresses come from the network
  if (role) label->setProperty("role", QString::fromLatin1(role));
  return label;
}

// Empties a layout recursively. Widgets are hidden, detached and deleted on a later loop turn;
// nested layouts are emptied before their item is deleted.
void clearLayout(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      // The click that changed the list may come from this very tile: delete it later.
      widget->hide();
      // Once detached, an old tile no longer counts among the section's children while the new
      // tiles are built.
      widget->setParent(nullptr);
      widget->deleteLater();
    }
    // Covers nested layouts such as the blocked section's heading row, whose icon and label would
    // otherwise stay behind.
    if (QLayout* inner = item->layout()) clearLayout(inner);
    delete item;
  }
}

// A glyph tool button coloured by its own style sheet; the tip also serves as the accessible name.
QToolButton* iconButton(const QString& glyph, const QColor& colour, const QString& tip, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setText(glyph);
  button->setToolTip(tip);
  button->setAccessibleName(tip);
  button->setCursor(Qt::PointingHandCursor);
  button->setStyleSheet(QStringLiteral("QToolButton { color: %1; font-size: 18px; }").arg(AppTheme::css(colour)));
  return button;
}

QFrame* tile(QWidget* parent) {
  auto* frame = new QFrame(parent);
  frame->setProperty("card", true);
  return frame;
}

}  // namespace

// The controller is looked up once and kept as a reference for the screen's whole life.
DeviceListScreen::DeviceListScreen(QWidget* parent)
    : Screen(parent), controller_(engine::ServiceRegistry::instance().find<DesktopController>()) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* content = new QWidget(scroll);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(10);
  column->addWidget(plainLabel(QStringLiteral("Active Connections"), "heading", content));
  connected_ = new QWidget(content);
  connected_->setObjectName(QStringLiteral("connectedSection"));
  // Each section's layout belongs to its widget and is reached later through layout(); the
  // rebuilds cast it back to QVBoxLayout.
  new QVBoxLayout(connected_);
  connected_->layout()->setContentsMargins(0, 0, 0, 0);
  column->addWidget(connected_);
  blocked_ = new QWidget(content);
  blocked_->setObjectName(QStringLiteral("blockedSection"));
  new QVBoxLayout(blocked_);
  blocked_->layout()->setContentsMargins(0, 12, 0, 0);
  column->addWidget(blocked_);
  column->addStretch(1);
  scroll->setWidget(content);
  outer->addWidget(scroll);

  // Each list rebuilds only its own section. The Subscription objects are held in watches_ until
  // dispose clears them.
  watches_.push_back(controller_.connectedClients.watch([this](const auto& clients) { rebuildConnected(clients); }));
  watches_.push_back(controller_.blockedIps.watch([this](const QStringList& ips) { rebuildBlocked(ips); }));
  // The current lists are drawn straight away, so both sections are filled before any change
  // arrives.
  rebuildConnected(controller_.connectedClients());
  rebuildBlocked(controller_.blockedIps());
}

// Clearing an already empty vector does nothing, so dispose from the root view followed by
// destruction runs twice without effect.
DeviceListScreen::~DeviceListScreen() { dispose(); }

void DeviceListScreen::dispose() { watches_.clear(); }

// An empty list shows a single caption. Otherwise there is one tile per client, with its address,
// a disconnect button and a block button.
void DeviceListScreen::rebuildConnected(const std::vector<ClientPtr>& clients) {
  auto* layout = static_cast<QVBoxLayout*>(connected_->layout());
  clearLayout(layout);
  layout->setSpacing(8);
  if (clients.empty()) {
    layout->addWidget(plainLabel(QStringLiteral("No devices currently connected."), "caption", connected_));
    return;
  }
  for (const ClientPtr& client : clients) {
    // The address is copied into a QString, and that string is what the button lambdas capture.
    const QString ip = client->ip;
    auto* frame = tile(connected_);
    frame->setObjectName(QStringLiteral("connectedTile"));
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(12, 8, 8, 8);
    row->addWidget(new GlyphIcon(Glyph::phone, AppColors::icon, 20, frame));
    auto* texts = new QVBoxLayout();
    texts->setSpacing(0);
    texts->addWidget(plainLabel(QStringLiteral("Connected Device"), "title", frame));
    auto* address = plainLabel(ip, "caption", frame);
    address->setObjectName(QStringLiteral("address"));
    texts->addWidget(address);
    row->addLayout(texts, 1);
    auto* disconnect = iconButton(Glyph::linkBreak, AppColors::warningAmber, QStringLiteral("Disconnect"), frame);
    // Disconnect acts at once, without confirmation. The connection's context is this screen, so
    // it goes away with the screen.
    connect(disconnect, &QToolButton::clicked, this, [this, ip] { controller_.devices().disconnectIp(ip); });
    auto* block = iconButton(Glyph::noEntry, AppColors::error, QStringLiteral("Block Device"), frame);
    connect(block, &QToolButton::clicked, this, [this, ip] { confirmBlock(ip); });
    row->addWidget(disconnect);
    row->addWidget(block);
    layout->addWidget(frame);
  }
}

// Spacing is set again on each rebuild because the same layout object is reused.
void DeviceListScreen::rebuildBlocked(const QStringList& blocked) {
  auto* layout = static_cast<QVBoxLayout*>(blocked_->layout());
  clearLayout(layout);
  layout->setSpacing(8);
  // Hiding the section when the list is empty also hides its 12 px top margin.
  blocked_->setVisible(!blocked.isEmpty());
  if (blocked.isEmpty()) return;  // not even the heading
  auto* heading = new QHBoxLayout();
  heading->addWidget(new GlyphIcon(Glyph::shield, AppColors::icon, 18, blocked_));
  heading->addWidget(plainLabel(QStringLiteral("Blocked Devices"), "heading", blocked_), 1);
  layout->addLayout(heading);
  for (const QString& ip : blocked) {
    auto* frame = tile(blocked_);
    frame->setObjectName(QStringLiteral("blockedTile"));
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(12, 8, 8, 8);
    row->addWidget(new GlyphIcon(Glyph::noEntry, AppColors::error, 18, frame));
    auto* address = plainLabel(ip, "title", frame);
    address->setObjectName(QStringLiteral("address"));
    row->addWidget(address, 1);
    // Unblock acts at once, with no confirmation.
    auto* unblock = buildTextButton(Glyph::openLock + QStringLiteral(" Unblock"),
                                    [this, ip] { controller_.devices().unblockIp(ip); }, frame);
    unblock->setObjectName(QStringLiteral("unblock"));
    row->addWidget(unblock);
    layout->addWidget(frame);
  }
}

// Does nothing when no root view is running. Otherwise it builds the dialog card and passes it to
// showModal.
void DeviceListScreen::confirmBlock(const QString& ip) {
  auto* app = GlidexDesktopApp::current();
  if (!app) return;
  auto* card = new QFrame();
  card->setObjectName(QStringLiteral("BlockDialog"));
  card->setProperty("dialog", true);
  card->setFixedWidth(340);
  auto* layout = new QVBoxLayout(card);
  layout->setContentsMargins(20, 18, 20, 18);
  layout->setSpacing(12);
  layout->addWidget(plainLabel(QStringLiteral("Block Device?"), "heading", card));
  auto* text = plainLabel(QStringLiteral("This device (") + ip +
                              QStringLiteral(") will be disconnected and permanently blocked from reconnecting."),
                          nullptr, card);
  text->setWordWrap(true);
  layout->addWidget(text);
  auto* buttons = new QHBoxLayout();
  // Cancel reaches the overlay through the card alone and captures nothing from the screen.
  auto* cancel = buildMacButton(QStringLiteral("Cancel"), [card] { ModalOverlay::of(card)->dismiss(); }, {}, card);
  cancel->setObjectName(QStringLiteral("cancel"));
  // The controller outlives every dialog; the screen may not.
  DesktopController* controller = &controller_;
  auto* block = buildMacButton(QStringLiteral("Block"),
                               [card, controller, ip] {
                                 controller->devices().blockIp(ip);
                                 ModalOverlay::of(card)->dismiss();
                               },
                               {.isDestructive = true}, card);
  block->setObjectName(QStringLiteral("block"));
  block->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: 1px solid %1; }")
                           .arg(AppTheme::css(AppColors::error)));
  buttons->addWidget(cancel, 1);
  buttons->addWidget(block, 1);
  layout->addLayout(buttons);
  // showModal dismisses any dialog already open, so a second confirmation replaces the first.
  app->showModal(card);
}

}  // namespace glidex
