/*
 * Turns a phone's file offer into values the desktop can use: a base name with control and
 * invisible characters removed and its UTF-8 length capped, a byte count accepted only as an exact
 * whole number within range, and a megabyte label for the prompt. sanitizedName runs
 * lastPathComponent first, then drops characters by category, then trims, then substitutes the
 * fallback name.
 */
#include "app/core/services/desktop/file_offer.h"

#include <QChar>
#include <QList>
#include <cmath>
#include <string>

namespace glidex::file_offer {
namespace {

// Counted in UTF-8 bytes, not characters: a name of 100 three-byte characters is 300 bytes and is
// cut to 85 characters.
constexpr int kMaxNameBytes = 255;

// Filters by Unicode general category, so a matching character is removed wherever it appears in
// the name, not only at its ends.
bool dropped(char32_t codePoint) {
  switch (QChar::category(codePoint)) {
    case QChar::Other_Control:        // C0, C1, DEL
    case QChar::Other_Format:         // bidi marks and overrides, zero-width characters
    case QChar::Separator_Line:       // U+2028
    case QChar::Separator_Paragraph:  // U+2029
    case QChar::Other_Surrogate:      // a lone half of a pair
      return true;
    default:
      return false;
  }
}

}  // namespace

QString lastPathComponent(const QString& path) {
  // lastIndexOf returns -1 when there is no separator, so mid(0) keeps the whole string;
  // "a/b\c.txt" becomes "b\c.txt" and then "c.txt".
  const QString afterSlash = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
  return afterSlash.mid(afterSlash.lastIndexOf(QLatin1Char('\\')) + 1);
}

QString sanitizedName(const QString& offered) {
  std::u32string kept;
  for (const uint codePoint : lastPathComponent(offered).toUcs4()) {
    if (!dropped(codePoint)) kept.push_back(static_cast<char32_t>(codePoint));
  }
  QString name = QString::fromStdU32String(kept);
  // Whole code points only: a name cut inside a pair would be invalid text.
  while (name.toUtf8().size() > kMaxNameBytes) {
    // Removes one UTF-16 unit from the end, or two when the last one is a low surrogate, and the
    // UTF-8 size is measured again on each pass.
    name.chop(name.size() >= 2 && name.back().isLowSurrogate() ? 2 : 1);
  }
  // Checked after dropping and trimming, so an offer made only of control characters, or one
  // ending in a separator such as "a/", also gets the fallback.
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) {
    return QStringLiteral("received-file");
  }
  return name;
}

std::optional<std::int64_t> offeredSize(const engine::Value& data) {
  if (!data.is_object()) return std::nullopt;
  const auto it = data.find("size");
  if (it == data.end()) return std::nullopt;
  // Integers may arrive as unsigned or as signed; each kind is checked against the limit before it
  // is narrowed to int64.
  if (it->is_number_unsigned()) {
    const auto value = it->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(kMaxOfferedBytes)) return std::nullopt;
    return static_cast<std::int64_t>(value);
  }
  if (it->is_number_integer()) {
    const auto value = it->get<std::int64_t>();
    if (value < 0 || value > kMaxOfferedBytes) return std::nullopt;
    return value;
  }
  // A float such as 1024.0 is accepted as 1024; 1024.5, NaN, infinity or a negative value is
  // refused.
  if (it->is_number_float()) {
    const double value = it->get<double>();
    if (!std::isfinite(value) || value < 0 || value != std::trunc(value) ||
        value > static_cast<double>(kMaxOfferedBytes)) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(value);
  }
  return std::nullopt;
}

QString megabytesText(std::int64_t bytes) {
  // Divides by 2^20, so 1,048,576 bytes prints as "1.00".
  return QString::number(static_cast<double>(bytes) / 1048576.0, 'f', 2);
}

}  // namespace glidex::file_offer
