#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

#include "host/areas/applications.h"
#include "host/linux/installed_icon_themes.h"

namespace host::platform {
class X11Connection;
}

namespace host::linux_desktop {

// The applications area on a Linux desktop: the XDG desktop entries the
// desktop shows (GIO's list without hidden and NoDisplay entries), the desktop
// file id as the bundle id, the entry's name, running while one of its windows
// is in the window manager's client list, its icon from the installed icon
// themes, and launching through the entry itself (never a shell, only an id
// that is listed). The list reads every entry; an icon or a launch reads only
// its own entry.
class DesktopEntryApplications final : public Applications {
 public:
  // A top-level window as the window manager lists it.
  struct ClientWindow {
    QString instanceName;  // WM_CLASS, first part
    QString className;     // WM_CLASS, second part
    QString executable;    // file name of the owning process's program ("" when unknown)
  };
  // What ties windows to a desktop entry.
  struct EntryIdentity {
    QString desktopId;       // "org.example.Editor.desktop"
    QString startupWmClass;  // StartupWMClass, "" when absent
    QString executable;      // the program the entry starts ("" when none)
  };

  // `connection` may be null (no X server): then nothing counts as running.
  explicit DesktopEntryApplications(std::shared_ptr<platform::X11Connection> connection);

  engine::Value listApps() override;
  QString appIconPngBase64(const QString& bundleId) override;
  void launchAppByBundleId(const QString& bundleId) override;

  // A window belongs to an entry when its class names the entry (StartupWMClass
  // exactly, or the desktop id without ".desktop", or its last dotted part,
  // ignoring case) or its process runs the entry's program.
  static bool windowBelongsTo(const EntryIdentity& entry, const ClientWindow& window);

 private:
  std::vector<ClientWindow> clientWindows() const;

  std::shared_ptr<platform::X11Connection> connection_;
  InstalledIconThemes iconThemes_;
};

}  // namespace host::linux_desktop
