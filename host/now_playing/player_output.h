#pragma once

#include <QString>
#include <optional>

#include "engine/channels/value.h"

namespace host {

// Reads what a player's now-playing script printed into a NowPlayingInfo map.
class PlayerOutput {
 public:
  // None for "none", the empty text, fewer than seven tab-separated fields or a
  // title that is only white space. Fields after the seventh are ignored.
  static std::optional<engine::Value> parse(const QString& player, const QString& output);

  // A whole field as a C-locale decimal number (optional sign, digits with "."
  // as the decimal point, optional exponent). Leading white space, a decimal
  // comma, trailing characters, or a value beyond the range of a 64-bit float
  // make it unreadable.
  static std::optional<double> readNumber(const QString& field);
};

}  // namespace host
