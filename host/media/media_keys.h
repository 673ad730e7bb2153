#pragma once

#include <chrono>

#include "host/platform/input_event.h"
#include "host/platform/input_event_poster.h"

namespace host::media {

// The keyboard's media keys.
enum class MediaKey : int { PlayPause = 16, Next = 17, Previous = 18 };

// The system-defined event of a media key going down or up: subtype 8,
// flags 0xa00 (down) or 0xb00 (up), data1 the key code in the high half with
// the same flags below, data2 -1.
platform::InputEvent mediaKeyEvent(MediaKey key, bool down);

// Posts key-down, waits `gap` (10 ms), posts key-up.
void postMediaKey(platform::InputEventPoster& poster, MediaKey key,
                  std::chrono::microseconds gap = std::chrono::milliseconds(10));

}  // namespace host::media
