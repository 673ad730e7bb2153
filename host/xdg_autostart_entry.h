#pragma once

#include <QByteArray>
#include <QString>

namespace host {

// Launch at login on a Linux desktop: an XDG autostart entry
// $XDG_CONFIG_HOME/autostart/<name>.desktop (default ~/.config/autostart) that
// starts the host executable. The state lives in that file only; it is read anew
// for every question.
class XdgAutostartEntry {
 public:
  XdgAutostartEntry(QString entryName, QString executablePath);

  QString filePath() const;
  // The entry exists and is neither hidden nor disabled.
  bool isEnabled() const;
  // Writes or removes the entry; false (with a console line) when that fails.
  bool setEnabled(bool enabled) const;

  QByteArray contents() const;
  // An Exec value that runs exactly this path: quoted and escaped per the
  // Desktop Entry rules, so spaces, quotes, "$", "%" or "\" cannot change it.
  static QString execValueFor(const QString& executablePath);

 private:
  QString entryName_;
  QString executablePath_;
};

}  // namespace host
