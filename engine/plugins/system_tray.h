#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>
#include <qcoro/qcorotask.h>
#include <vector>

class QMenu;
class QSystemTrayIcon;

namespace engine {

// One entry of the tray's context menu. The tray gives every entry a numeric id
// when the menu is set; clicks are reported by that id.
struct TrayMenuItem {
  QString key;  // empty for a separator
  QString label;
  bool separator = false;
  bool disabled = false;
  int id = 0;  // assigned by the tray
};

// The tray facility: one icon in the desktop's system tray with a tooltip and a
// context menu. Clicks on the icon and on menu entries are reported as signals;
// nothing here decides what they do. Where the desktop has no system tray the
// icon is still kept (Qt embeds it if a tray appears later).
class SystemTray : public QObject {
  Q_OBJECT

 public:
  explicit SystemTray(QObject* parent = nullptr);
  ~SystemTray() override;

  static bool isSystemTrayAvailable();

  // The icon's image file bytes (any format Qt reads) and its size in points.
  // A template image would be recoloured by the system; this desktop never does.
  QCoro::Task<> setIcon(QByteArray imageBytes, int sizePoints, bool isTemplate);
  QCoro::Task<> setToolTip(QString text);
  // Replaces the menu; entries get fresh ids, readable back through menu().
  QCoro::Task<> setContextMenu(std::vector<TrayMenuItem> items);
  // Opens the context menu at the pointer without activating the application.
  QCoro::Task<> popUpContextMenu();
  // Removes the icon from the tray.
  QCoro::Task<> destroy();

  const std::vector<TrayMenuItem>& menu() const { return items_; }
  QString toolTip() const { return toolTip_; }
  bool hasIcon() const { return hasIcon_; }
  QSystemTrayIcon* icon() const { return icon_.get(); }
  QMenu* contextMenu() const { return menu_.get(); }

  // Reports a click on the entry with this id, as a click in the menu does.
  void clickMenuItem(int id);

 signals:
  void menuItemClicked(int id);
  // A press of the left or right mouse button on the icon.
  void mouseDown(Qt::MouseButton button);

 private:
  void ensureIcon();

  std::unique_ptr<QSystemTrayIcon> icon_;
  std::unique_ptr<QMenu> menu_;
  std::vector<TrayMenuItem> items_;
  QString toolTip_;
  bool hasIcon_ = false;
  int nextId_ = 1;
};

}  // namespace engine
