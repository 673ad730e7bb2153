#include "tests/support/desktop_entry_folder.h"

#include <QDir>
#include <QFile>
#include <QImage>

namespace glidex::test {
namespace {

bool writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(path.section(QLatin1Char('/'), 0, -2));
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

}  // namespace

DesktopEntryFolder::DesktopEntryFolder() {
  QDir().mkpath(dataPath() + QStringLiteral("/applications"));
  QDir().mkpath(emptyDataDirs());
  writeFile(dataPath() + QStringLiteral("/icons/hicolor/index.theme"),
            "[Icon Theme]\nName=Hicolor\nComment=Fallback icon theme\nDirectories=48x48/apps\n\n"
            "[48x48/apps]\nSize=48\nContext=Applications\nType=Threshold\n");
}

QString DesktopEntryFolder::dataPath() const { return dir_.filePath(QStringLiteral("data")); }

QString DesktopEntryFolder::emptyDataDirs() const { return dir_.filePath(QStringLiteral("system-data")); }

QString DesktopEntryFolder::markerPath(const QString& name) const { return dir_.filePath(name); }

bool DesktopEntryFolder::writeEntry(const QString& desktopId, const QString& lines) {
  return writeFile(dataPath() + QStringLiteral("/applications/") + desktopId,
                   (QStringLiteral("[Desktop Entry]\nType=Application\n") + lines).toUtf8());
}

bool DesktopEntryFolder::writeThemedIcon(const QString& name, const QColor& colour) {
  QImage icon(48, 48, QImage::Format_ARGB32);
  icon.fill(colour);
  const QString path = dataPath() + QStringLiteral("/icons/hicolor/48x48/apps/") + name + QStringLiteral(".png");
  QDir().mkpath(path.section(QLatin1Char('/'), 0, -2));
  return icon.save(path, "PNG");
}

}  // namespace glidex::test
