/*
 * Assembles stream messages: a fixed header written byte by byte in little-endian order, followed
 * by the payload, plus helpers that build the cursor and event payloads.
 */
#include "app/core/services/screen/stream_message.h"

#include <cstring>

#include "engine/channels/value.h"

namespace glidex {
namespace {

void putLittleEndian(char* out, std::uint32_t value, int bytes) {
  // Writes only the lowest bytes, so a width of 70000 with 2 bytes is stored as 4464.
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

QByteArray buildStreamMessage(StreamMessageKind kind, std::uint32_t seq, std::uint32_t timeMillis, int width,
                              int height, QByteArrayView payload) {
  // One allocation holds the header and the payload, and each header byte is written below.
  QByteArray message(StreamMessageHeader::kSize + payload.size(), Qt::Uninitialized);
  char* out = message.data();
  out[0] = static_cast<char>(StreamMessageHeader::kMagic);
  out[1] = static_cast<char>(StreamMessageHeader::kVersion);
  out[2] = static_cast<char>(kind);
  out[3] = 0;
  putLittleEndian(out + 4, seq, 4);
  putLittleEndian(out + 8, timeMillis, 4);
  putLittleEndian(out + 12, static_cast<std::uint32_t>(width), 2);
  putLittleEndian(out + 14, static_cast<std::uint32_t>(height), 2);
  // An empty payload leaves the message as the header alone.
  if (!payload.isEmpty()) std::memcpy(out + StreamMessageHeader::kSize, payload.data(), payload.size());
  return message;
}

QByteArray cursorPayload(int x, int y) {
  // The fifth byte stays zero, because only the first four are written.
  QByteArray payload(5, '\0');
  putLittleEndian(payload.data(), static_cast<std::uint32_t>(x), 2);
  putLittleEndian(payload.data() + 2, static_cast<std::uint32_t>(y), 2);
  return payload;
}

QByteArray eventPayload(const QString& event, int width, int height) {
  engine::Value json = engine::Value::object();
  json["event"] = event.toStdString();
  json["w"] = width;
  json["h"] = height;
  return QByteArray::fromStdString(json.dump());
}

}  // namespace glidex
