#include "engine/plugins/system_tray.h"

#include <QCursor>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTextDocument>

namespace engine {

SystemTray::SystemTray(QObject* parent) : QObject(parent) {}

SystemTray::~SystemTray() = default;

bool SystemTray::isSystemTrayAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }

void SystemTray::ensureIcon() {
  if (icon_) return;
  icon_ = std::make_unique<QSystemTrayIcon>();
  // The desktop reports presses as activations: a left click is a trigger, a right
  // click asks for the context menu (which Qt opens itself when one is set).
  connect(icon_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger) emit mouseDown(Qt::LeftButton);
    if (reason == QSystemTrayIcon::Context) emit mouseDown(Qt::RightButton);
  });
}

QCoro::Task<> SystemTray::setIcon(QByteArray imageBytes, int sizePoints, bool /*isTemplate*/) {
  QPixmap pixmap;
  if (!pixmap.loadFromData(imageBytes)) throw std::runtime_error("The tray icon image cannot be read");
  ensureIcon();
  // Drawn at twice the point size so it stays sharp on dense displays.
  const int pixels = sizePoints * 2;
  icon_->setIcon(QIcon(pixmap.scaled(pixels, pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
  icon_->show();
  hasIcon_ = true;
  co_return;
}

QCoro::Task<> SystemTray::setToolTip(QString text) {
  ensureIcon();
  toolTip_ = text;
  // Qt guesses whether a tooltip is rich text; a phone's name must never be.
  icon_->setToolTip(Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal) : text);
  co_return;
}

QCoro::Task<> SystemTray::setContextMenu(std::vector<TrayMenuItem> items) {
  ensureIcon();
  auto menu = std::make_unique<QMenu>();
  for (auto& item : items) {
    item.id = nextId_++;
    if (item.separator) {
      menu->addSeparator();
      continue;
    }
    // Labels are shown as written: "&" would otherwise mark the next letter as a mnemonic.
    QAction* action = menu->addAction(QString(item.label).replace(QLatin1Char('&'), QStringLiteral("&&")));
    action->setEnabled(!item.disabled);
    action->setObjectName(item.key);
    connect(action, &QAction::triggered, this, [this, id = item.id] { clickMenuItem(id); });
  }
  icon_->setContextMenu(menu.get());
  // The old menu may be the one whose item is being handled: it goes from the event loop.
  if (menu_) menu_.release()->deleteLater();
  menu_ = std::move(menu);
  items_ = std::move(items);
  co_return;
}

QCoro::Task<> SystemTray::popUpContextMenu() {
  if (menu_ && !menu_->isVisible()) menu_->popup(QCursor::pos());
  co_return;
}

QCoro::Task<> SystemTray::destroy() {
  if (icon_) icon_->hide();
  icon_.reset();
  // Quit is one of the menu's own items: the menu goes once its handling has returned.
  if (menu_) menu_.release()->deleteLater();
  items_.clear();
  hasIcon_ = false;
  co_return;
}

void SystemTray::clickMenuItem(int id) { emit menuItemClicked(id); }

}  // namespace engine
