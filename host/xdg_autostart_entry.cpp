/*
 * Manages launch at login as a desktop entry file. filePath derives the location from
 * XDG_CONFIG_HOME or the home folder. contents builds the entry text with escaped Name and Exec
 * values, setEnabled writes it in one step or removes it, and isEnabled parses the file afresh on
 * each call. Exec escaping has two layers: command-line quoting first, then string-value escaping
 * of the whole quoted argument.
 */
#include "host/xdg_autostart_entry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "host/host_console.h"

namespace host {
namespace {

QString configHome() {
  // A relative XDG_CONFIG_HOME is invalid and ignored, as the base-directory rules say.
  const QString configured = qEnvironmentVariable("XDG_CONFIG_HOME");
  if (!configured.isEmpty() && QDir::isAbsolutePath(configured)) return configured;
  return QDir::homePath() + QStringLiteral("/.config");
}

// Backslash escapes of a string value: a value is one line.
QString escapeStringValue(const QString& value) {
  QString out;
  for (const QChar c : value) {
    switch (c.unicode()) {
      case '\\':
        out += QStringLiteral("\\\\");
        break;
      case '\n':
        out += QStringLiteral("\\n");
        break;
      case '\r':
        out += QStringLiteral("\\r");
        break;
      case '\t':
        out += QStringLiteral("\\t");
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Values are trimmed, so "Hidden= true " still counts, but spellings such as "True" or "1" do not
// match.
bool isFalse(const QString& value) { return value.trimmed() == QStringLiteral("false"); }
bool isTrue(const QString& value) { return value.trimmed() == QStringLiteral("true"); }

}  // namespace

XdgAutostartEntry::XdgAutostartEntry(QString entryName, QString executablePath)
    : entryName_(std::move(entryName)), executablePath_(std::move(executablePath)) {}

QString XdgAutostartEntry::filePath() const {
  return configHome() + QStringLiteral("/autostart/") + entryName_ + QStringLiteral(".desktop");
}

QString XdgAutostartEntry::execValueFor(const QString& executablePath) {
  // Inside double quotes, '"', '`', '$' and '\' take a backslash; a literal '%'
  // is written "%%" so it is not read as a field code.
  QString quoted = QStringLiteral("\"");
  // Example: /opt/a b/$x%1 becomes "/opt/a b/\$x%%1" here, and the string escape then doubles the
  // backslash to give "/opt/a b/\\$x%%1".
  for (const QChar c : executablePath) {
    if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') {
      quoted += u'\\';
      quoted += c;
    } else if (c == u'%') {
      quoted += QStringLiteral("%%");
    } else {
      quoted += c;
    }
  }
  quoted += u'"';
  // The quoted argument is then a string value, whose own escaping doubles
  // each backslash again.
  return escapeStringValue(quoted);
}

QByteArray XdgAutostartEntry::contents() const {
  QString text;
  text += QStringLiteral("[Desktop Entry]\n");
  text += QStringLiteral("Type=Application\n");
  text += QStringLiteral("Name=") + escapeStringValue(entryName_) + u'\n';
  text += QStringLiteral("Exec=") + execValueFor(executablePath_) + u'\n';
  text += QStringLiteral("Terminal=false\n");
  text += QStringLiteral("X-GNOME-Autostart-enabled=true\n");
  return text.toUtf8();
}

bool XdgAutostartEntry::isEnabled() const {
  QFile file(filePath());
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return false;
  bool inMainGroup = false;
  bool sawMainGroup = false;
  while (!file.atEnd()) {
    // The line is trimmed and the key trimmed again. The value keeps any spaces after '=', which
    // isTrue and isFalse remove.
    const QString line = QString::fromUtf8(file.readLine()).trimmed();
    if (line.startsWith(u'[')) {
      // Any other group header ends the main group, so keys under later groups are ignored until
      // [Desktop Entry] appears again.
      inMainGroup = line == QStringLiteral("[Desktop Entry]");
      sawMainGroup = sawMainGroup || inMainGroup;
      continue;
    }
    if (!inMainGroup) continue;
    const qsizetype eq = line.indexOf(u'=');
    if (eq < 0) continue;
    const QString key = line.left(eq).trimmed();
    const QString value = line.mid(eq + 1);
    // Either setting anywhere in the main group disables the entry, and the first match returns at
    // once.
    if (key == QStringLiteral("Hidden") && isTrue(value)) return false;
    if (key == QStringLiteral("X-GNOME-Autostart-enabled") && isFalse(value)) return false;
  }
  // A readable file with no [Desktop Entry] header counts as not enabled.
  return sawMainGroup;
}

bool XdgAutostartEntry::setEnabled(bool enabled) const {
  const QString path = filePath();
  if (!enabled) {
    // Disabling an absent entry succeeds, and removal is attempted only when the file exists.
    if (!QFileInfo::exists(path) || QFile::remove(path)) return true;
    console::warning(QStringLiteral("Launch at login: cannot remove %1").arg(path));
    return false;
  }
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
    console::warning(QStringLiteral("Launch at login: cannot create the folder of %1").arg(path));
    return false;
  }
  // QSaveFile writes to a temporary file and replaces the entry only on commit, so a failed write
  // leaves any earlier file in place.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(contents()) < 0 || !file.commit()) {
    console::warning(QStringLiteral("Launch at login: cannot write %1").arg(path));
    return false;
  }
  return true;
}

}  // namespace host
