#pragma once

#include <QDateTime>
#include <QIcon>
#include <QString>
#include <QStringList>
#include <map>
#include <vector>

namespace host::linux_desktop {

// Looks icon names up in the installed icon themes the way the desktop does:
// the current theme (with the themes it inherits and hicolor, as
// QIcon::fromTheme searches them), then every other theme under the icon
// search paths, by name. A theme's index is read once and again when it changes.
class InstalledIconThemes {
 public:
  // The icon of the first theme that has one of the names (tried in order
  // within a theme), from its file nearest to `side` pixels; null when none has any.
  QIcon find(const QStringList& names, int side);

 private:
  struct SizedFolder {
    QString path;  // relative to the theme's folder
    int size = 0;
  };
  struct ThemeIndex {
    QDateTime modified;
    std::vector<SizedFolder> folders;
  };
  // One theme: its index and every search path's folder of that name.
  struct Theme {
    QString indexFile;
    QStringList folders;
  };

  std::vector<Theme> otherThemes() const;
  const ThemeIndex& indexOf(const QString& indexFile);
  static QString bestFile(const ThemeIndex& index, const Theme& theme, const QString& name, int side);

  std::map<QString, ThemeIndex> indexes_;
};

}  // namespace host::linux_desktop
