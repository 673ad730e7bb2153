/*
 * Implements the store on top of a JSON format registered with QSettings. readJsonFile parses the
 * file and maps each top-level value through fromJson to a bool, qlonglong, double, QString or
 * QStringList, or else wraps it as ForeignJsonValue. writeJsonFile turns every value back with
 * toJson, so foreign values survive saves of other keys. Each public call opens a fresh QSettings
 * on the file after tooLarge checks its size. Getters require the exact stored type, and every
 * write is synced at once.
 */
#include "engine/plugins/preferences_store.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QMetaType>
#include <QSettings>
#include <QStandardPaths>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <nlohmann/json.hpp>

namespace {

// A value in the file that is none of the store's types (null, an object, a mixed
// list). It is kept as written so that saving other keys does not destroy it.
struct ForeignJsonValue {
  // The value's serialized JSON text, later parsed back by toJson when the file is saved.
  QByteArray json;
  // Nested past the reading limit: kept cut off at the limit, never read as a value.
  bool tooDeep = false;
};

}  // namespace

// Lets QVariant hold the struct, so it can sit in a QSettings map alongside ordinary values.
Q_DECLARE_METATYPE(ForeignJsonValue)

namespace engine {
namespace {

using Json = nlohmann::ordered_json;

// Example: 5 reaches the unsigned case and becomes qlonglong 5, while 2^63 exceeds the int64 range
// and falls through to become a foreign value.
QVariant fromJson(const Json& value) {
  switch (value.type()) {
    case Json::value_t::boolean:
      return QVariant(value.get<bool>());
    case Json::value_t::number_integer:
      return QVariant::fromValue<qlonglong>(value.get<std::int64_t>());
    case Json::value_t::number_unsigned:  // how the parser reads every whole number without a sign
      if (value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return QVariant::fromValue<qlonglong>(value.get<std::int64_t>());
      }
      break;
    case Json::value_t::number_float:
      return QVariant(value.get<double>());
    case Json::value_t::string:
      return QVariant(QString::fromStdString(value.get<std::string>()));
    case Json::value_t::array: {
      QStringList list;
      bool allTexts = true;
      for (const auto& item : value) {
        if (!item.is_string()) {
          allTexts = false;
          break;
        }
        list << QString::fromStdString(item.get<std::string>());
      }
      // An empty JSON array also yields a list of texts: an empty QStringList.
      if (allTexts) return QVariant(list);
      break;
    }
    default:
      break;
  }
  // Reached by null, objects, arrays holding anything other than strings, and unsigned numbers
  // beyond the int64 range.
  return QVariant::fromValue(ForeignJsonValue{QByteArray::fromStdString(value.dump())});
}

// Returns nullopt for a value it cannot encode, which makes writeJsonFile fail the whole save. Int
// is accepted alongside LongLong; both are written as int64.
std::optional<Json> toJson(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::Bool:
      return Json(value.toBool());
    case QMetaType::Int:
    case QMetaType::LongLong:
      return Json(static_cast<std::int64_t>(value.toLongLong()));
    case QMetaType::Double:
      return Json(value.toDouble());
    case QMetaType::QString:
      return Json(value.toString().toStdString());
    case QMetaType::QStringList: {
      Json list = Json::array();
      for (const auto& item : value.toStringList()) list.push_back(item.toStdString());
      return list;
    }
    default:
      break;
  }
  // The kept text is parsed again and written back as it was read, so a too-deep value is saved in
  // its cut-off form.
  if (value.canConvert<ForeignJsonValue>() && value.typeId() == qMetaTypeId<ForeignJsonValue>()) {
    Json parsed = Json::parse(value.value<ForeignJsonValue>().json.toStdString(), nullptr, false);
    if (!parsed.is_discarded()) return parsed;
  }
  return std::nullopt;
}

// Far deeper than anything the store writes (a list of texts is two levels), and
// shallow enough that copying or printing a value never exhausts the stack.
constexpr int kMaxNesting = 64;

// Returning false makes QSettings report a FormatError. A file that is empty or holds only
// whitespace counts as an empty map, not an error.
bool readJsonFile(QIODevice& device, QSettings::SettingsMap& map) {
  // Checked again here: the file may have grown since the store looked at it.
  if (device.size() > PreferencesStore::kMaxFileBytes) return false;
  const QByteArray bytes = device.readAll();
  if (bytes.trimmed().isEmpty()) return true;
  // The parser itself does not recurse; nesting past the limit is cut off while it
  // reads (never built), and the top-level key that held it is marked unreadable.
  std::string topKey;
  std::set<std::string> tooDeep;
  // topKey follows the current key of the top-level object. Returning false when an object or
  // array opens past the limit discards that element, and the key holding it is recorded as too
  // deep.
  const Json::parser_callback_t limitNesting = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (depth == 1 && event == Json::parse_event_t::key && parsed.is_string()) topKey = parsed.get<std::string>();
    const bool opens = event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
    if (opens && depth > kMaxNesting) {
      tooDeep.insert(topKey);
      return false;
    }
    return true;
  };
  const Json document = Json::parse(bytes.begin(), bytes.end(), limitNesting, /*allow_exceptions=*/false);
  // A document whose top level is not an object, such as an array or a number, is a format error.
  if (document.is_discarded() || !document.is_object()) return false;
  for (const auto& [key, value] : document.items()) {
    const QString name = QString::fromStdString(key);
    if (tooDeep.contains(key)) {
      // The flag lets describeKind name the problem when this key is asked for.
      map.insert(name, QVariant::fromValue(ForeignJsonValue{QByteArray::fromStdString(value.dump()), true}));
    } else {
      map.insert(name, fromJson(value));
    }
  }
  return true;
}

// Keys come from the map in its order and ordered_json keeps that order. The text is indented by
// two spaces and ends with a newline. A short write returns false.
bool writeJsonFile(QIODevice& device, const QSettings::SettingsMap& map) {
  Json document = Json::object();
  for (auto it = map.cbegin(); it != map.cend(); ++it) {
    auto value = toJson(it.value());
    if (!value) return false;
    document[it.key().toStdString()] = std::move(*value);
  }
  const std::string text = document.dump(2) + "\n";
  return device.write(text.data(), static_cast<qint64>(text.size())) == static_cast<qint64>(text.size());
}

QSettings::Format jsonFormat() {
  // The function-local static registers the format only once, on first use.
  static const QSettings::Format format = QSettings::registerFormat(QStringLiteral("json"), readJsonFile, writeJsonFile);
  return format;
}

// Example: "theme" becomes "library.theme".
QString prefixed(const QString& key) { return QLatin1String(PreferencesStore::kKeyPrefix) + key; }

// Only LongLong is named "an integer", because fromJson turns every integer into qlonglong.
QString describeKind(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::Bool:
      return QStringLiteral("a bool");
    case QMetaType::LongLong:
      return QStringLiteral("an integer");
    case QMetaType::Double:
      return QStringLiteral("a double");
    case QMetaType::QString:
      return QStringLiteral("a text");
    case QMetaType::QStringList:
      return QStringLiteral("a list of texts");
    default:
      if (value.typeId() == qMetaTypeId<ForeignJsonValue>() && value.value<ForeignJsonValue>().tooDeep) {
        return QStringLiteral("a value nested too deeply to be read");
      }
      return QStringLiteral("an unsupported value");
  }
}

// Example message: Preference "theme" holds a text, not a bool. The key shown is the caller's key,
// without the prefix.
[[noreturn]] void throwTypeError(const QString& key, const QVariant& found, const char* expected) {
  throw PreferenceTypeError(
      QStringLiteral("Preference \"%1\" holds %2, not %3").arg(key, describeKind(found), QLatin1String(expected)).toStdString());
}

}  // namespace

PreferencesStore::PreferencesStore() : PreferencesStore(defaultFilePath()) {}

PreferencesStore::PreferencesStore(QString filePath) : filePath_(std::move(filePath)) {}

QString PreferencesStore::defaultFilePath() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/glidex/preferences.json");
}

// A missing path, or one that is not a regular file, is never too large. warnedTooLarge_ is
// mutable so this const check can warn only once, until a move aside resets it.
bool PreferencesStore::tooLarge() const {
  const QFileInfo file(filePath_);
  if (!file.isFile() || file.size() <= kMaxFileBytes) return false;
  if (!std::exchange(warnedTooLarge_, true)) {
    qWarning().noquote() << QStringLiteral(
                                "Ignoring the preferences file %1: it holds %2 bytes, more than the %3 a preferences "
                                "file may have; the defaults are used, and the file is moved aside before new "
                                "preferences are saved")
                                .arg(filePath_)
                                .arg(file.size())
                                .arg(kMaxFileBytes);
  }
  return true;
}

// Tries the name with ".too-large", then with "-2" through "-100". A name that already exists, or
// a failed rename, moves on to the next one. If all of them fail, the throw stops the pending
// write.
void PreferencesStore::moveTooLargeFileAside() {
  // Renaming never replaces an existing file, so an earlier oversized file kept
  // aside stays too.
  for (int attempt = 1; attempt <= 100; ++attempt) {
    const QString aside = filePath_ + QStringLiteral(".too-large") +
                          (attempt == 1 ? QString() : QStringLiteral("-%1").arg(attempt));
    if (QFileInfo::exists(aside)) continue;
    if (QFile::rename(filePath_, aside)) {
      qWarning().noquote() << QStringLiteral("Moved the oversized preferences file aside to %1").arg(aside);
      warnedTooLarge_ = false;
      return;
    }
  }
  throw PreferencesWriteError(
      QStringLiteral("Could not move the oversized preferences file %1 aside, so it was not replaced").arg(filePath_)
          .toStdString());
}

bool PreferencesStore::readable() const {
  if (tooLarge()) return false;
  QSettings settings(filePath_, jsonFormat());
  // A FormatError here means readJsonFile rejected the file.
  return settings.status() != QSettings::FormatError;
}

QVariant PreferencesStore::read(const QString& key) const {
  // An invalid QVariant stands for "absent" in every caller.
  if (tooLarge()) return {};
  QSettings settings(filePath_, jsonFormat());
  return settings.value(prefixed(key));
}

void PreferencesStore::write(const QString& key, const QVariant& value) {
  // The oversized file must be gone before QSettings opens the path; otherwise the save would
  // replace it with only the keys QSettings holds.
  if (tooLarge()) moveTooLargeFileAside();
  QSettings settings(filePath_, jsonFormat());
  // An invalid value means removal, which is how remove() is carried out.
  if (value.isValid()) {
    settings.setValue(prefixed(key), value);
  } else {
    settings.remove(prefixed(key));
  }
  settings.sync();
  // An unreadable old file is replaced by the values we know; only a failed write is an error.
  if (settings.status() == QSettings::AccessError) {
    throw PreferencesWriteError(QStringLiteral("Could not write preferences to %1").arg(filePath_).toStdString());
  }
}

// True for any stored value, including foreign ones that no getter can return.
bool PreferencesStore::contains(const QString& key) const { return read(key).isValid(); }

// Absent gives nullopt, while a stored value of another kind throws. For example, JSON 3.0 is read
// as a double, so getInt on it throws and getDouble returns 3.0. Each getter below follows the
// same pattern.
std::optional<bool> PreferencesStore::getBool(const QString& key) const {
  const QVariant value = read(key);
  if (!value.isValid()) return std::nullopt;
  if (value.typeId() != QMetaType::Bool) throwTypeError(key, value, "a bool");
  return value.toBool();
}

std::optional<std::int64_t> PreferencesStore::getInt(const QString& key) const {
  const QVariant value = read(key);
  if (!value.isValid()) return std::nullopt;
  if (value.typeId() != QMetaType::LongLong) throwTypeError(key, value, "an integer");
  return value.toLongLong();
}

std::optional<double> PreferencesStore::getDouble(const QString& key) const {
  const QVariant value = read(key);
  if (!value.isValid()) return std::nullopt;
  if (value.typeId() != QMetaType::Double) throwTypeError(key, value, "a double");
  return value.toDouble();
}

std::optional<QString> PreferencesStore::getString(const QString& key) const {
  const QVariant value = read(key);
  if (!value.isValid()) return std::nullopt;
  if (value.typeId() != QMetaType::QString) throwTypeError(key, value, "a text");
  return value.toString();
}

std::optional<QStringList> PreferencesStore::getStringList(const QString& key) const {
  const QVariant value = read(key);
  if (!value.isValid()) return std::nullopt;
  if (value.typeId() != QMetaType::QStringList) throwTypeError(key, value, "a list of texts");
  return value.toStringList();
}

void PreferencesStore::setBool(const QString& key, bool value) { write(key, QVariant(value)); }
// Stored as qlonglong. When read back from the file, the type comes from fromJson, which yields
// qlonglong for any integer in the int64 range.
void PreferencesStore::setInt(const QString& key, std::int64_t value) { write(key, QVariant::fromValue<qlonglong>(value)); }
void PreferencesStore::setDouble(const QString& key, double value) { write(key, QVariant(value)); }
void PreferencesStore::setString(const QString& key, const QString& value) { write(key, QVariant(value)); }
void PreferencesStore::setStringList(const QString& key, const QStringList& value) { write(key, QVariant(value)); }
// Writing an invalid QVariant deletes the key and syncs the file like any other write.
void PreferencesStore::remove(const QString& key) { write(key, QVariant()); }

}  // namespace engine
