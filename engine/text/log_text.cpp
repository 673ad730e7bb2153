#include "engine/text/log_text.h"

#include <algorithm>

namespace engine {
namespace {

bool needsUnicodeEscape(char16_t u) {
  return (u >= 0x80 && u < 0xA0) || u == 0x2028 || u == 0x2029 || (u >= 0x202A && u <= 0x202E) ||
         (u >= 0x2066 && u <= 0x2069);
}

}  // namespace

QString escapeForLog(QStringView text) {
  qsizetype end = std::min(text.size(), kMaxLoggedChars);
  // Never split a surrogate pair at the cut.
  if (end < text.size() && end > 0 && QChar::isHighSurrogate(text[end - 1].unicode())) --end;
  QString out;
  out.reserve(end + 8);
  for (const QChar c : text.first(end)) {
    const char16_t u = c.unicode();
    if (u == '\n') {
      out += QLatin1String("\\n");
    } else if (u == '\r') {
      out += QLatin1String("\\r");
    } else if (u == '\t') {
      out += QLatin1String("\\t");
    } else if (u < 0x20 || u == 0x7F) {
      out += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
    } else if (needsUnicodeEscape(u)) {
      out += QStringLiteral("\\u{%1}").arg(u, 4, 16, QLatin1Char('0'));
    } else {
      out += c;
    }
  }
  if (end < text.size()) out += QChar(0x2026);
  return out;
}

}  // namespace engine
