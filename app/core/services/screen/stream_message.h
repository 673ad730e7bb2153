#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <cstdint>

namespace glidex {

// The plain bytes of one screen-stream message, before encryption: a 16-byte
// little-endian header (magic 0x56, version 1, kind, 0, seq, time, width,
// height) followed by the payload.
enum class StreamMessageKind : std::uint8_t { frame = 0, cursor = 2, event = 3 };

struct StreamMessageHeader {
  static constexpr int kSize = 16;
  static constexpr std::uint8_t kMagic = 0x56;
  static constexpr std::uint8_t kVersion = 1;
};

// Header and payload in one buffer. Width and height keep their low 16 bits.
QByteArray buildStreamMessage(StreamMessageKind kind, std::uint32_t seq, std::uint32_t timeMillis, int width,
                              int height, QByteArrayView payload);

// x and y as unsigned 16-bit little-endian, then one zero byte.
QByteArray cursorPayload(int x, int y);

// {"event":...,"w":...,"h":...} as compact UTF-8 JSON, keys in that order.
QByteArray eventPayload(const QString& event, int width, int height);

}  // namespace glidex
