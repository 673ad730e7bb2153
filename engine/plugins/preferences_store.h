#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <cstdint>
#include <optional>
#include <stdexcept>

namespace engine {

// A stored value exists but is not of the type the caller asked for.
class PreferenceTypeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The preferences file could not be written.
class PreferencesWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The user's preferences: typed values (bool, integer, double, text, list of
// texts) in one JSON file under the user's configuration directory, read and
// written through QSettings. Types are kept exactly: asking for a bool where a
// text is stored throws PreferenceTypeError instead of converting. Every key the
// library names is stored behind kKeyPrefix, so other writers of the file do not
// collide with it. Each call reads or writes the file itself, so two stores on the
// same file (or a restart) see each other's values.
//
// A file larger than kMaxFileBytes is never read into memory: it is ignored with a
// warning (every key reads as absent, so callers use their defaults) and, before
// the next write, renamed aside next to it (never over another file), so nothing
// the user had is overwritten.
class PreferencesStore {
 public:
  static constexpr const char* kKeyPrefix = "library.";
  static constexpr qint64 kMaxFileBytes = 1024 * 1024;

  // <config dir>/glidex/preferences.json; XDG_CONFIG_HOME moves it.
  PreferencesStore();
  explicit PreferencesStore(QString filePath);

  static QString defaultFilePath();
  const QString& filePath() const { return filePath_; }

  // False when the file exists but cannot be parsed or is too large; its keys then read as absent.
  bool readable() const;

  bool contains(const QString& key) const;
  std::optional<bool> getBool(const QString& key) const;
  std::optional<std::int64_t> getInt(const QString& key) const;
  std::optional<double> getDouble(const QString& key) const;
  std::optional<QString> getString(const QString& key) const;
  std::optional<QStringList> getStringList(const QString& key) const;

  // Each write reaches the file before it returns; failures throw PreferencesWriteError.
  void setBool(const QString& key, bool value);
  void setInt(const QString& key, std::int64_t value);
  void setDouble(const QString& key, double value);
  void setString(const QString& key, const QString& value);
  void setStringList(const QString& key, const QStringList& value);
  void remove(const QString& key);

 private:
  QVariant read(const QString& key) const;
  void write(const QString& key, const QVariant& value);
  bool tooLarge() const;
  void moveTooLargeFileAside();

  QString filePath_;
  mutable bool warnedTooLarge_ = false;
};

}  // namespace engine
