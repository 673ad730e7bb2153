/*
 * Builds a throwaway XDG data tree in a temporary directory: a data home holding applications and
 * a hicolor theme, and a second system-data folder that starts empty. The file-writing helpers
 * create parent folders themselves, so each public method can write at any depth. Icons are
 * one-colour 48x48 PNGs placed in the 48x48/apps folder that the generated theme index declares.
 */
#include "tests/support/desktop_entry_folder.h"

#include <QDir>
#include <QFile>
#include <QImage>

namespace glidex::test {
namespace {

bool writeFile(const QString& path, const QByteArray& bytes) {
  // Strips the last path segment to get the parent folder, e.g. "d/icons/x.png" gives "d/icons";
  // mkpath's result is ignored, so a failure shows up as open failing.
  QDir().mkpath(path.section(QLatin1Char('/'), 0, -2));
  QFile file(path);
  // A short write counts as failure, not only a failed open.
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

bool writeSquare(const QString& path, const QColor& colour) {
  QImage icon(48, 48, QImage::Format_ARGB32);
  icon.fill(colour);
  QDir().mkpath(path.section(QLatin1Char('/'), 0, -2));
  return icon.save(path, "PNG");
}

bool writeThemeIndex(const QString& themeFolder, const QString& name) {
  return writeFile(themeFolder + QStringLiteral("/index.theme"),
                   (QStringLiteral("[Icon Theme]\nName=") + name +
                    QStringLiteral("\nComment=Test theme\nDirectories=48x48/apps\n\n"
                                   "[48x48/apps]\nSize=48\nContext=Applications\nType=Threshold\n"))
                       .toUtf8());
}

}  // namespace

DesktopEntryFolder::DesktopEntryFolder() {
  QDir().mkpath(dataPath() + QStringLiteral("/applications"));
  QDir().mkpath(emptyDataDirs());
  // Failures here are not reported; isValid only reflects the temporary directory.
  writeThemeIndex(dataPath() + QStringLiteral("/icons/hicolor"), QStringLiteral("Hicolor"));
}

QString DesktopEntryFolder::dataPath() const { return dir_.filePath(QStringLiteral("data")); }

QString DesktopEntryFolder::emptyDataDirs() const { return dir_.filePath(QStringLiteral("system-data")); }

QString DesktopEntryFolder::markerPath(const QString& name) const { return dir_.filePath(name); }

bool DesktopEntryFolder::writeEntry(const QString& desktopId, const QString& lines) {
  return writeFile(dataPath() + QStringLiteral("/applications/") + desktopId,
                   (QStringLiteral("[Desktop Entry]\nType=Application\n") + lines).toUtf8());
}

bool DesktopEntryFolder::writeThemedIcon(const QString& name, const QColor& colour) {
  return writeSquare(dataPath() + QStringLiteral("/icons/hicolor/48x48/apps/") + name + QStringLiteral(".png"), colour);
}

bool DesktopEntryFolder::writeIconInOtherTheme(const QString& theme, const QString& name, const QColor& colour) {
  const QString folder = emptyDataDirs() + QStringLiteral("/icons/") + theme;
  return writeThemeIndex(folder, theme) &&
         writeSquare(folder + QStringLiteral("/48x48/apps/") + name + QStringLiteral(".png"), colour);
}

}  // namespace glidex::test
