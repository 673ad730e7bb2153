#include "host/linux/desktop_entry_applications.h"

#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <algorithm>

#include "host/applications/app_icon.h"
#include "host/applications/application_list.h"
#include "host/linux/x11_window_properties.h"
#include "host/platform/x11/x11_connection.h"

// GIO names a structure member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#pragma pop_macro("signals")

namespace host::linux_desktop {
namespace {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using AppInfoPtr = std::unique_ptr<GAppInfo, GObjectUnref>;

// The entries the desktop shows, in GIO's order.
std::vector<AppInfoPtr> shownEntries() {
  std::vector<AppInfoPtr> shown;
  GList* all = g_app_info_get_all();
  for (GList* item = all; item; item = item->next) {
    AppInfoPtr info(static_cast<GAppInfo*>(item->data));
    if (g_app_info_should_show(info.get()) && g_app_info_get_id(info.get())) shown.push_back(std::move(info));
  }
  g_list_free(all);
  return shown;
}

// One entry by its desktop id, when the desktop shows it: GIO keeps the index
// of ids (watching the applications folders) and reads only this entry's file,
// so an icon or a launch costs the same however many entries there are.
AppInfoPtr shownEntry(const QString& desktopId) {
  if (desktopId.isEmpty()) return nullptr;
  AppInfoPtr info(G_APP_INFO(g_desktop_app_info_new(desktopId.toUtf8().constData())));
  if (!info || g_desktop_app_info_get_is_hidden(G_DESKTOP_APP_INFO(info.get())) ||
      !g_app_info_should_show(info.get())) {
    return nullptr;
  }
  return info;
}

QString text(const char* value) { return value ? QString::fromUtf8(value) : QString(); }

QString fileNameOf(const QString& path) { return path.isEmpty() ? QString() : QFileInfo(path).fileName(); }

DesktopEntryApplications::EntryIdentity identityOf(GAppInfo* info) {
  DesktopEntryApplications::EntryIdentity identity;
  identity.desktopId = text(g_app_info_get_id(info));
  if (G_IS_DESKTOP_APP_INFO(info)) {
    identity.startupWmClass = text(g_desktop_app_info_get_startup_wm_class(G_DESKTOP_APP_INFO(info)));
  }
  identity.executable = fileNameOf(text(g_app_info_get_executable(info)));
  return identity;
}

QString executableOfProcess(unsigned long pid) {
  return fileNameOf(QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget());
}

QImage imageOf(const QIcon& icon) {
  if (icon.isNull()) return {};
  const QPixmap pixmap = icon.pixmap(QSize(AppIcon::kIconSide, AppIcon::kIconSide));
  return pixmap.isNull() ? QImage() : pixmap.toImage();
}

// The entry's icon: a themed name looked up in the installed icon themes (its
// fallback names in order), or a file.
QImage iconOf(GAppInfo* info, InstalledIconThemes& themes) {
  GIcon* icon = g_app_info_get_icon(info);
  if (!icon) return {};
  if (G_IS_THEMED_ICON(icon)) {
    QStringList names;
    for (const gchar* const* name = g_themed_icon_get_names(G_THEMED_ICON(icon)); name && *name; ++name) {
      names << QString::fromUtf8(*name);
    }
    return imageOf(themes.find(names, AppIcon::kIconSide));
  }
  if (G_IS_FILE_ICON(icon)) {
    gchar* path = g_file_get_path(g_file_icon_get_file(G_FILE_ICON(icon)));
    const QString file = text(path);
    g_free(path);
    if (!file.isEmpty()) return imageOf(QIcon(file));
  }
  return {};
}

}  // namespace

DesktopEntryApplications::DesktopEntryApplications(std::shared_ptr<platform::X11Connection> connection)
    : connection_(std::move(connection)) {}

bool DesktopEntryApplications::windowBelongsTo(const EntryIdentity& entry, const ClientWindow& window) {
  const auto sameName = [](const QString& a, const QString& b) {
    return !a.isEmpty() && a.compare(b, Qt::CaseInsensitive) == 0;
  };
  const auto classIs = [&](const QString& name) {
    return sameName(name, window.instanceName) || sameName(name, window.className);
  };
  if (!entry.startupWmClass.isEmpty()) {
    if (window.className == entry.startupWmClass || window.instanceName == entry.startupWmClass) return true;
  }
  QString stem = entry.desktopId;
  if (stem.endsWith(QLatin1String(".desktop"))) stem.chop(8);
  if (classIs(stem) || classIs(stem.section(QLatin1Char('.'), -1))) return true;
  return !entry.executable.isEmpty() && entry.executable == window.executable;
}

std::vector<DesktopEntryApplications::ClientWindow> DesktopEntryApplications::clientWindows() const {
  std::vector<ClientWindow> found;
  if (!connection_) return found;
  const X11WindowProperties properties(connection_->display());
  for (const unsigned long window : properties.windows(properties.rootWindow(), "_NET_CLIENT_LIST")) {
    ClientWindow client;
    const auto names = properties.windowClass(window);
    if (names.size() == 2) {
      client.instanceName = names[0];
      client.className = names[1];
    }
    if (const auto pid = properties.cardinal(window, "_NET_WM_PID")) client.executable = executableOfProcess(*pid);
    found.push_back(std::move(client));
  }
  return found;
}

engine::Value DesktopEntryApplications::listApps() {
  const std::vector<ClientWindow> windows = clientWindows();
  std::vector<engine::Value> apps;
  for (const auto& info : shownEntries()) {
    const EntryIdentity identity = identityOf(info.get());
    const bool running = std::any_of(windows.begin(), windows.end(),
                                     [&](const ClientWindow& window) { return windowBelongsTo(identity, window); });
    engine::Value entry = engine::Value::object();
    entry["bundleId"] = identity.desktopId.toStdString();
    entry["name"] = text(g_app_info_get_name(info.get())).toStdString();
    entry["isRunning"] = running;
    apps.push_back(std::move(entry));
  }
  std::stable_sort(apps.begin(), apps.end(), &ApplicationList::compareAppsByName);
  engine::Value list = engine::Value::array();
  for (auto& app : apps) list.push_back(std::move(app));
  return list;
}

QString DesktopEntryApplications::appIconPngBase64(const QString& bundleId) {
  const AppInfoPtr info = shownEntry(bundleId);
  return info ? AppIcon::encodeIcon(iconOf(info.get(), iconThemes_)) : QString();
}

void DesktopEntryApplications::launchAppByBundleId(const QString& bundleId) {
  const AppInfoPtr info = shownEntry(bundleId);
  if (!info) return;
  // GIO starts the entry's command line itself (split into arguments, no shell);
  // the outcome is not reported.
  GError* error = nullptr;
  if (!g_app_info_launch(info.get(), nullptr, nullptr, &error)) g_clear_error(&error);
}

}  // namespace host::linux_desktop
