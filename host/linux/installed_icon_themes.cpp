/*
 * Finds an icon by name, first through QIcon::fromTheme, which covers the current theme, the
 * themes it inherits and hicolor, then through every other theme folder under Qt's icon search
 * paths, in theme-name order. For those other themes it reads index.theme to learn the sized
 * folders and picks the existing file nearest the wanted side. Folders of the same theme name in
 * several search paths are merged into one Theme, and the first index file found is the one used.
 * Parsed indexes are cached per index file in indexes_ and read again only when the file's
 * modification time changes, which is why find is not const.
 */
#include "host/linux/installed_icon_themes.h"

#include <QDir>
#include <QFileInfo>
#include <QPixmap>
#include <QSettings>
#include <tuple>

namespace host::linux_desktop {
namespace {

// An icon counts only if it gives a non-null pixmap at the requested size, so a name with no
// usable file is passed over.
bool draws(const QIcon& icon, int side) { return !icon.isNull() && !icon.pixmap(QSize(side, side)).isNull(); }

}  // namespace

QIcon InstalledIconThemes::find(const QStringList& names, int side) {
  for (const QString& name : names) {
    const QIcon icon = QIcon::fromTheme(name);
    if (draws(icon, side)) return icon;
  }
  // Within each theme every name is tried in order before the next theme, so a theme's later name
  // wins over a later theme's first name.
  for (const Theme& theme : otherThemes()) {
    const ThemeIndex& index = indexOf(theme.indexFile);
    for (const QString& name : names) {
      const QString file = bestFile(index, theme, name, side);
      if (file.isEmpty()) continue;
      const QIcon icon(file);
      if (draws(icon, side)) return icon;
    }
  }
  return {};
}

std::vector<InstalledIconThemes::Theme> InstalledIconThemes::otherThemes() const {
  // QIcon::fromTheme has searched these already.
  const QStringList searched{QIcon::themeName(), QStringLiteral("hicolor")};
  std::map<QString, Theme> byName;
  QStringList order;
  for (const QString& searchPath : QIcon::themeSearchPaths()) {
    const QDir base(searchPath);
    for (const QString& name : base.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
      if (searched.contains(name)) continue;
      Theme& theme = byName[name];
      // A theme seen for the first time has no folders yet, so its name goes into order once even
      // when several search paths hold it.
      if (theme.folders.isEmpty()) order << name;
      theme.folders << base.filePath(name);
      const QString index = base.filePath(name + QStringLiteral("/index.theme"));
      // The first existing index in search-path order is kept; later copies only add folders to
      // search.
      if (theme.indexFile.isEmpty() && QFileInfo::exists(index)) theme.indexFile = index;
    }
  }
  // Sorting by name makes the theme order independent of the order of the search paths.
  order.sort();
  std::vector<Theme> themes;
  for (const QString& name : order) {
    // A folder without an index is no icon theme (cursor themes have no folders of icons).
    if (!byName[name].indexFile.isEmpty()) themes.push_back(byName[name]);
  }
  return themes;
}

const InstalledIconThemes::ThemeIndex& InstalledIconThemes::indexOf(const QString& indexFile) {
  const QDateTime modified = QFileInfo(indexFile).lastModified();
  ThemeIndex& index = indexes_[indexFile];
  // An invalid time, as for a missing index file, never matches, so such an entry is rebuilt, and
  // stays empty, on every call.
  if (index.modified == modified && modified.isValid()) return index;
  index = ThemeIndex{modified, {}};
  // Each folder of icons is a group with a Size key ("[48x48/apps]" "Size=48");
  // folders for a scale above 1 hold the same icons with more pixels.
  const QSettings reader(indexFile, QSettings::IniFormat);
  for (const QString& key : reader.allKeys()) {
    if (!key.endsWith(QLatin1String("/Size"))) continue;
    // chopped(5) removes "/Size", leaving the group name, for example "48x48/apps".
    const QString folder = key.chopped(5);
    // A group without a Scale key counts as scale 1 and is kept.
    if (reader.value(folder + QStringLiteral("/Scale"), 1).toInt() > 1) continue;
    const int size = reader.value(key).toInt();
    if (size > 0) index.folders.push_back({folder, size});
  }
  return index;
}

QString InstalledIconThemes::bestFile(const ThemeIndex& index, const Theme& theme, const QString& name, int side) {
  // Nearest first: the smallest raster at least `side` wide, then a scalable
  // picture, then the largest smaller raster.
  std::tuple<int, int> bestRank{3, 0};
  QString best;
  for (const SizedFolder& folder : index.folders) {
    for (const QString& themeFolder : theme.folders) {
      for (const char* suffix : {".png", ".svg", ".xpm"}) {
        const QString file =
            themeFolder + QLatin1Char('/') + folder.path + QLatin1Char('/') + name + QLatin1String(suffix);
        if (!QFileInfo::exists(file)) continue;
        const bool scalable = QLatin1String(suffix) == QLatin1String(".svg");
        const std::tuple<int, int> rank = scalable              ? std::tuple{1, 0}
                                          : folder.size >= side ? std::tuple{0, folder.size - side}
                                                                : std::tuple{2, side - folder.size};
        // Strict less-than keeps the first file among equal ranks, so index order, then
        // search-path order, then .png before .xpm break ties.
        if (rank < bestRank) {
          bestRank = rank;
          best = file;
        }
      }
    }
  }
  return best;
}

}  // namespace host::linux_desktop
