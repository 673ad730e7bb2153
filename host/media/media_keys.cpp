#include "host/media/media_keys.h"

#include <thread>

namespace host::media {
namespace {

constexpr int kMediaKeySubtype = 8;
constexpr std::int64_t kKeyDownFlags = 0xa00;
constexpr std::int64_t kKeyUpFlags = 0xb00;

}  // namespace

platform::InputEvent mediaKeyEvent(MediaKey key, bool down) {
  const std::int64_t flags = down ? kKeyDownFlags : kKeyUpFlags;
  platform::InputEvent event;
  event.type = platform::EventType::SystemDefined;
  event.location = {0, 0};
  event.flags = static_cast<std::uint64_t>(flags);
  event.subtype = kMediaKeySubtype;
  event.data1 = (static_cast<std::int64_t>(key) << 16) | flags;
  event.data2 = -1;
  return event;
}

void postMediaKey(platform::InputEventPoster& poster, MediaKey key, std::chrono::microseconds gap) {
  poster.post(mediaKeyEvent(key, true));
  std::this_thread::sleep_for(gap);
  poster.post(mediaKeyEvent(key, false));
}

}  // namespace host::media
