/*
 * Parses the tab-separated text a now-playing script prints into a value map. Numbers must have a
 * plain decimal shape before from_chars converts them, and unreadable ones fall back to 0.
 * Spotify's duration is turned from milliseconds into seconds, and a missing id is built from
 * player, title and artist.
 */
#include "host/now_playing/player_output.h"

#include <QStringList>
#include <charconv>
#include <cmath>
#include <string>

namespace host {
namespace {

constexpr qsizetype kFieldCount = 7;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The shape of a plain decimal number; from_chars alone would also take "inf" and "nan".
bool looksDecimal(const std::string& text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < text.size() && isDigit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && isDigit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponentDigits = 0;
    while (i < text.size() && isDigit(text[i])) ++i, ++exponentDigits;
    if (exponentDigits == 0) return false;
  }
  // Anything left over, such as a trailing space or the ",5" of "12,5", fails the shape.
  return i == text.size();
}

// Negative and not-a-number values count as 0.
double atLeastZero(double value) { return value >= 0 ? value : 0.0; }

}  // namespace

std::optional<double> PlayerOutput::readNumber(const QString& field) {
  const std::string text = field.toStdString();
  if (!looksDecimal(text)) return std::nullopt;
  const char* begin = text.data();
  // from_chars does not take a leading plus, so it is skipped once the shape check has allowed it.
  if (*begin == '+') ++begin;
  double value = 0;
  const auto [end, error] = std::from_chars(begin, text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<engine::Value> PlayerOutput::parse(const QString& player, const QString& output) {
  if (output.isEmpty() || output == QLatin1String("none")) return std::nullopt;
  const QStringList fields = output.split(QLatin1Char('\t'), Qt::KeepEmptyParts);
  if (fields.size() < kFieldCount) return std::nullopt;
  const QString title = fields[0].trimmed();
  if (title.isEmpty()) return std::nullopt;

  double duration = readNumber(fields[3]).value_or(0.0);
  if (player == QLatin1String("Spotify")) duration /= 1000;  // Spotify prints milliseconds
  // A track of unknown length, whether 0 or unreadable, cannot be seeked.
  const bool canSeek = duration > 0;
  const double position = readNumber(fields[4]).value_or(0.0);
  const QString state = fields[5].toLower();
  // For example, player X with title Song, artist Band and an empty id gives "X|Song|Band".
  const QString trackId = !fields[6].isEmpty()
                              ? fields[6]
                              : player + QLatin1Char('|') + title + QLatin1Char('|') + fields[1];

  engine::Value info = engine::Value::object();
  info["title"] = title.toStdString();
  info["artist"] = fields[1].toStdString();
  info["album"] = fields[2].toStdString();
  info["duration"] = atLeastZero(duration);
  info["position"] = atLeastZero(position);
  // Some scripts print playing and VLC prints the text of a boolean, so both count.
  info["playing"] = state == QLatin1String("playing") || state == QLatin1String("true");
  info["canSeek"] = canSeek;
  info["app"] = player.toStdString();
  info["trackId"] = trackId.toStdString();
  return info;
}

}  // namespace host
