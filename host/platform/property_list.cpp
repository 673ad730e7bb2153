/*
 * Parses XML property lists into ordered JSON with a recursive reader over QXmlStreamReader:
 * document checks the plist root, value dispatches on the element name, and dictionary and array
 * call back into value one level deeper. Any unknown element, bad number, misplaced key or XML
 * error makes the whole result none. The file helpers add a size cap, and bundleIdentifierAt reads
 * one key from a bundle's Info.plist.
 */
#include "host/platform/property_list.h"

#include <QFile>
#include <QXmlStreamReader>

namespace host::platform {
namespace {

using Json = nlohmann::ordered_json;

// Preference files are small; a larger one is not what we are looking for.
constexpr qint64 kLargestFile = 16 * 1024 * 1024;
// The root is depth 0, so a value nested inside 65 containers is refused; this bounds the reader's
// recursion.
constexpr int kDeepestNesting = 64;

class Reader {
 public:
  explicit Reader(const QByteArray& xml) : xml_(xml) {}

  std::optional<Json> document() {
    if (!nextElement() || xml_.name() != QLatin1String("plist")) return std::nullopt;
    if (!nextElement()) return std::nullopt;
    auto root = value(0);
    // The root must parse, and the stream must report no error up to the root's end; nothing after
    // the root's end is read.
    if (!root || xml_.hasError()) return std::nullopt;
    return root;
  }

 private:
  // Moves to the next start element inside the current one; false at its end.
  bool nextElement() {
    while (!xml_.atEnd()) {
      const auto token = xml_.readNext();
      if (token == QXmlStreamReader::StartElement) return true;
      if (token == QXmlStreamReader::EndElement) return false;
    }
    return false;
  }

  // The value whose start element is current; leaves the reader at its end element.
  std::optional<Json> value(int depth) {
    if (depth > kDeepestNesting) return std::nullopt;
    const QString name = xml_.name().toString();
    if (name == QLatin1String("dict")) return dictionary(depth);
    if (name == QLatin1String("array")) return array(depth);
    if (name == QLatin1String("true") || name == QLatin1String("false")) {
      // Booleans are empty elements; skipping leaves the reader on their end element, as value
      // promises.
      xml_.skipCurrentElement();
      return Json(name == QLatin1String("true"));
    }
    const QString text = xml_.readElementText();
    if (xml_.hasError()) return std::nullopt;
    if (name == QLatin1String("string") || name == QLatin1String("date")) return Json(text.toStdString());
    // Whitespace is removed from the Base64 text: "AB CD\n EF" becomes "ABCDEF".
    if (name == QLatin1String("data")) return Json(text.simplified().remove(QLatin1Char(' ')).toStdString());
    if (name == QLatin1String("integer")) {
      bool ok = false;
      const qlonglong number = text.trimmed().toLongLong(&ok);
      return ok ? std::optional<Json>(Json(static_cast<std::int64_t>(number))) : std::nullopt;
    }
    if (name == QLatin1String("real")) {
      bool ok = false;
      const double number = text.trimmed().toDouble(&ok);
      return ok ? std::optional<Json>(Json(number)) : std::nullopt;
    }
    return std::nullopt;
  }

  std::optional<Json> dictionary(int depth) {
    Json result = Json::object();
    while (nextElement()) {
      // Entries must alternate key then value; any other element where a key belongs rejects the
      // dictionary. With a repeated key, the later value wins.
      if (xml_.name() != QLatin1String("key")) return std::nullopt;
      const std::string key = xml_.readElementText().toStdString();
      if (xml_.hasError() || !nextElement()) return std::nullopt;
      auto item = value(depth + 1);
      if (!item) return std::nullopt;
      result[key] = std::move(*item);
    }
    return result;
  }

  std::optional<Json> array(int depth) {
    Json result = Json::array();
    while (nextElement()) {
      auto item = value(depth + 1);
      if (!item) return std::nullopt;
      result.push_back(std::move(*item));
    }
    return result;
  }

  QXmlStreamReader xml_;
};

}  // namespace

std::optional<nlohmann::ordered_json> parsePropertyList(const QByteArray& xml) {
  // Input starting with "bplist" is the binary form, refused before any XML parsing.
  if (xml.startsWith("bplist")) return std::nullopt;
  return Reader(xml).document();
}

std::optional<nlohmann::ordered_json> readPropertyListFile(const QString& path) {
  QFile file(path);
  // Larger files are refused; the read is capped as well, in case the file grows after the size
  // check.
  if (!file.open(QIODevice::ReadOnly) || file.size() > kLargestFile) return std::nullopt;
  return parsePropertyList(file.read(kLargestFile));
}

std::optional<QString> bundleIdentifierAt(const QString& bundlePath) {
  const auto info = readPropertyListFile(bundlePath + QStringLiteral("/Contents/Info.plist"));
  if (!info || !info->is_object()) return std::nullopt;
  const auto it = info->find("CFBundleIdentifier");
  // A missing, non-string or empty identifier all count as none.
  if (it == info->end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
  return QString::fromStdString(it->get<std::string>());
}

}  // namespace host::platform
