#pragma once

#include <QColor>
#include <QString>
#include <QTemporaryDir>

namespace glidex::test {

// An XDG data folder of the test's own with desktop entries and a small
// icon theme (hicolor) in it, for a program or a test process pointed at it
// through XDG_DATA_HOME / XDG_DATA_DIRS.
class DesktopEntryFolder {
 public:
  DesktopEntryFolder();

  bool isValid() const { return dir_.isValid(); }
  // The folder to name as XDG_DATA_HOME (holds "applications" and "icons").
  QString dataPath() const;
  // A folder with no entries, to name as XDG_DATA_DIRS so the machine's own stay out
  // (other icon themes may be written into its "icons").
  QString emptyDataDirs() const;
  // Writes applications/<id> with these lines after "[Desktop Entry]" and "Type=Application".
  bool writeEntry(const QString& desktopId, const QString& lines);
  // A square PNG icon of one colour in the hicolor theme under that name.
  bool writeThemedIcon(const QString& name, const QColor& colour);
  // A square PNG icon of one colour in another theme of that name under
  // emptyDataDirs()/icons, with a 48x48 folder like hicolor's.
  bool writeIconInOtherTheme(const QString& theme, const QString& name, const QColor& colour);
  // A file the entries' commands can create, to see that they ran.
  QString markerPath(const QString& name) const;

 private:
  QTemporaryDir dir_;
};

}  // namespace glidex::test
