#pragma once

#include <QString>
#include <cstdint>
#include <optional>

#include "engine/channels/value.h"

namespace glidex {

// Reading a phone's file offer ({"name", "size"}) safely.
namespace file_offer {

// The largest size taken from a phone: every integer up to it is exact in a JSON double.
inline constexpr std::int64_t kMaxOfferedBytes = std::int64_t{1} << 53;

// Only the base name (after the last "/" and then the last "\"), without control
// or format (bidi, zero-width) characters, at most 255 UTF-8 bytes; an empty name,
// "." or ".." becomes "received-file".
QString sanitizedName(const QString& offered);

// "size" as a byte count: a finite, non-negative whole number no larger than 2^53;
// anything else (absent, text, fractional, negative, too large) is none.
std::optional<std::int64_t> offeredSize(const engine::Value& data);

// Bytes as megabytes with exactly two decimals: 1,500,000 gives "1.43".
QString megabytesText(std::int64_t bytes);

// The part of a path after its last "/" and then after its last "\".
QString lastPathComponent(const QString& path);

}  // namespace file_offer
}  // namespace glidex
