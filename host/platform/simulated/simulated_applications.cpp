/*
 * Implements the application workspace over bundle folders on disk below a configured root. The
 * frontmost application is chosen by configuration from the running applications, and bundle icons
 * are read through each bundle's Info.plist. configure sets the root, home and frontmost id, and
 * lookups read them through the mutex, which also guards the launch list. Opening an application
 * only records its path and bundle id, in the list and as an applicationLaunched effect in the
 * trace.
 */
#include "host/platform/simulated/simulated_applications.h"

#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <stdexcept>

#include "host/platform/property_list.h"
#include "host/platform/simulated/effect_trace.h"
#include "host/platform/simulated/simulated_running_applications.h"

namespace host::platform {
namespace {

constexpr int kGenericIconSide = 32;
constexpr int kLargestIconSide = 1024;

// Absent or null gives nothing; any value that is not text throws, naming the key.
std::optional<QString> optionalText(const nlohmann::json& entry, const char* key) {
  const auto it = entry.find(key);
  if (it == entry.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw std::runtime_error(std::string("\"applications\" \"") + key + "\" must be text");
  return QString::fromStdString(it->get<std::string>());
}

// Bundles directly in a folder and one level below it (as Utilities is).
std::optional<QString> findBundle(const QString& folder, const QString& bundleIdentifier, int levels) {
  // Entries are sorted by name, so when two bundles share an identifier the first by name wins. A
  // folder ending in .app is never searched inside, and a missing folder simply yields no entries.
  const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
  for (const QFileInfo& entry : entries) {
    if (entry.fileName().endsWith(QLatin1String(".app"))) {
      if (bundleIdentifierAt(entry.filePath()) == bundleIdentifier) return entry.filePath();
    } else if (levels > 0) {
      if (auto found = findBundle(entry.filePath(), bundleIdentifier, levels - 1)) return found;
    }
  }
  return std::nullopt;
}

QImage readPngIcon(const QString& path) {
  // The size comes from the header before decoding, so a picture over 1024 pixels on a side, or
  // one whose size cannot be read, is refused without being decoded.
  QImageReader reader(path, "png");
  const QSize size = reader.size();
  if (!size.isValid() || size.width() > kLargestIconSide || size.height() > kLargestIconSide) return {};
  return reader.read();
}

}  // namespace

SimulatedApplications::SimulatedApplications(const SimulatedRunningApplications& running, EffectTrace& trace)
    : running_(running), trace_(trace), home_(QDir::homePath()) {}

std::optional<RunningApplication> SimulatedApplications::frontmostApplication() const {
  std::optional<QString> frontmost;
  {
    // The id is copied under the lock and matched outside it, so the running list is read without
    // holding mutex_.
    const std::lock_guard lock(mutex_);
    frontmost = frontmost_;
  }
  if (!frontmost) return std::nullopt;
  for (const RunningApplication& app : running_.runningApplications()) {
    if (app.bundleIdentifier == frontmost) return app;
  }
  return std::nullopt;
}

std::optional<QString> SimulatedApplications::applicationPathForBundleIdentifier(const QString& bundleIdentifier) const {
  const QString root = systemRoot();
  const QString home = homeDirectory();
  // Without a configured root nothing is found, even though the home has a default.
  if (root.isEmpty()) return std::nullopt;
  // The folders are searched in this order, one folder level deep, and the first match wins.
  for (const QString& folder : {root + QStringLiteral("/Applications"), home + QStringLiteral("/Applications"),
                                root + QStringLiteral("/System/Applications")}) {
    if (auto found = findBundle(folder, bundleIdentifier, 1)) return found;
  }
  return std::nullopt;
}

QImage SimulatedApplications::iconForFile(const QString& path) const {
  const QFileInfo file(path);
  if (!file.exists()) return {};
  if (const auto info = readPropertyListFile(path + QStringLiteral("/Contents/Info.plist")); info && info->is_object()) {
    const auto name = info->find("CFBundleIconFile");
    if (name != info->end() && name->is_string()) {
      QString iconName = QString::fromStdString(name->get<std::string>());
      // A name without a suffix gets .png, so AppIcon becomes AppIcon.png.
      if (QFileInfo(iconName).suffix().isEmpty()) iconName += QStringLiteral(".png");
      // Only a plain file name inside the bundle's resources.
      if (!iconName.contains(QLatin1Char('/'))) {
        QImage icon = readPngIcon(path + QStringLiteral("/Contents/Resources/") + iconName);
        if (!icon.isNull()) return icon;
      }
    }
  }
  // Like the real workspace, any file has at least a generic icon.
  QImage generic(kGenericIconSide, kGenericIconSide, QImage::Format_ARGB32);
  generic.fill(QColor(0x80, 0x80, 0x80));
  return generic;
}

void SimulatedApplications::openApplication(const QString& path) {
  {
    const std::lock_guard lock(mutex_);
    // The path is added to the list before the trace entry is made. The bundle id is null in the
    // trace when none can be read at the path.
    launched_.push_back(path);
  }
  nlohmann::ordered_json fields;
  fields["path"] = path.toStdString();
  const auto identifier = bundleIdentifierAt(path);
  fields["bundleId"] = identifier ? nlohmann::ordered_json(identifier->toStdString()) : nlohmann::ordered_json();
  trace_.record("applicationLaunched", std::move(fields));
}

QString SimulatedApplications::homeDirectory() const {
  const std::lock_guard lock(mutex_);
  return home_;
}

QString SimulatedApplications::systemRoot() const {
  const std::lock_guard lock(mutex_);
  return root_;
}

QStringList SimulatedApplications::launchedPaths() const {
  const std::lock_guard lock(mutex_);
  return launched_;
}

void SimulatedApplications::configure(const nlohmann::json& config) {
  const auto section = config.find("applications");
  // An absent or null section leaves every setting as it was.
  if (section == config.end() || section->is_null()) return;
  if (!section->is_object()) throw std::runtime_error("\"applications\" must be an object");
  const QString root = optionalText(*section, "root").value_or(QString());
  // With root /r and no home given, the home is /r/Users/user.
  const QString home =
      optionalText(*section, "home").value_or(root.isEmpty() ? QDir::homePath() : root + QStringLiteral("/Users/user"));

  const std::lock_guard lock(mutex_);
  // frontmost is replaced even when absent, which clears an earlier choice. Every check that can
  // throw runs before the first assignment, so a bad section changes nothing.
  frontmost_ = optionalText(*section, "frontmost");
  root_ = root;
  home_ = home;
}

}  // namespace host::platform
