#pragma once

#include <QString>
#include <cstdint>
#include <optional>

namespace glidex {

class MessageData;

// The values of a "screen_start" or "screen_update": the display id (text;
// absent or null for the main display) and the three numbers, each cut to an
// integer toward zero (absent or null: not given). Read and type-checked as a
// whole before anything acts on them: a value of the wrong type throws
// MessageDataError, naming the key.
struct ScreenRequest {
  std::optional<QString> display;
  std::optional<std::int64_t> maxWidth;
  std::optional<std::int64_t> fps;
  std::optional<std::int64_t> quality;

  // "screen_update" carries no display: withDisplay false leaves it unread.
  static ScreenRequest read(const MessageData& data, bool withDisplay = true);
};

}  // namespace glidex
