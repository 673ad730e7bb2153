/*
 * Checks and decodes the interpreter's byte output, trims it, formats time-outs for messages and
 * parses whole numbers. Each function is independent and holds no state.
 */
#include "host/scripting/script_output.h"

#include <charconv>
#include <cmath>

namespace host::scripting {
namespace {

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The lead byte gives the sequence length, its payload bits and the smallest code point allowed.
// For example, C0 80 decodes to 0, below the minimum 0x80, so it is rejected as overlong.
bool isValidUtf8(const QByteArray& bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
  const auto* end = p + bytes.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int length = 0;
    char32_t code = 0;
    char32_t minimum = 0;
    if ((c & 0xE0) == 0xC0) {
      length = 2, code = c & 0x1F, minimum = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3, code = c & 0x0F, minimum = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4, code = c & 0x07, minimum = 0x10000;
    } else {
      return false;
    }
    // A sequence cut off by the end of the data fails here, before any continuation byte is read.
    if (end - p < length) return false;
    for (int i = 1; i < length; ++i) {
      if (!isContinuation(p[i])) return false;
      code = (code << 6) | (p[i] & 0x3F);
    }
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    p += length;
  }
  return true;
}

// White space and line ends as the system's trimming set names them.
bool isTrimmed(QChar c, bool keepEdgeTabs) {
  // The tab is tested first because isSpace counts it as white space.
  if (c == u'\t') return !keepEdgeTabs;
  return c.isSpace();
}

}  // namespace

std::optional<QString> decodeStrictUtf8(const QByteArray& bytes) {
  if (!isValidUtf8(bytes)) return std::nullopt;
  return QString::fromUtf8(bytes);
}

QString trimScriptOutput(const QString& text, bool keepEdgeTabs) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && isTrimmed(text[begin], keepEdgeTabs)) ++begin;
  while (end > begin && isTrimmed(text[end - 1], keepEdgeTabs)) --end;
  return text.mid(begin, end - begin);
}

QString formatSeconds(double seconds) {
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, seconds);
  // When to_chars fails the text is empty.
  std::string text(buffer, ec == std::errc() ? end : buffer);
  // For example, 2 gives "2", which becomes "2.0"; 1e+20 keeps its form because of the 'e'; inf
  // and nan are left as they are.
  if (std::isfinite(seconds) && text.find_first_of(".e") == std::string::npos) text += ".0";
  return QString::fromStdString(text);
}

std::optional<std::int64_t> parseWholeNumber(const QString& text) {
  // Characters outside Latin-1 become '?', which the digit check rejects.
  const QByteArray latin = text.toLatin1();
  const char* begin = latin.constData();
  const char* end = begin + latin.size();
  bool negative = false;
  if (begin < end && (*begin == '+' || *begin == '-')) {
    negative = *begin == '-';
    ++begin;
  }
  if (begin == end) return std::nullopt;
  for (const char* p = begin; p < end; ++p) {
    if (*p < '0' || *p > '9') return std::nullopt;  // also a second sign and any non-Latin character ('?')
  }
  // Digits only from here; read them with the sign so -9223372036854775808 fits.
  std::string digits = negative ? "-" : "";
  digits.append(begin, end);
  std::int64_t value = 0;
  // from_chars reports out of range for 9223372036854775808 or beyond, which gives nothing.
  const auto [last, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || last != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace host::scripting
