#pragma once

#include <QByteArray>
#include <QString>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

#include "app/core/utils/clock.h"

namespace glidex {

// The single-use token of one grant: 32 secure random bytes, issued for one
// address and valid for ten seconds on the monotonic clock. The bytes never
// leave this object except as the grant's base64 text.
class StreamToken {
 public:
  static constexpr int kLength = 32;
  static constexpr std::chrono::seconds kLifetime{10};

  // Draws a new token for the address and returns it in standard base64.
  // Throws std::runtime_error when the secure random source fails.
  QString issue(const QString& address);
  void clear();
  bool isSet() const { return issuedAt_.has_value(); }
  // Whether a token issued to this address is still within its lifetime.
  bool awaits(const QString& address) const;

  // Whether the first message of a stream connection presents this token:
  // binary, from the issued address, within the lifetime (its last microsecond
  // included), and equal in all 32 bytes, compared without an early exit.
  bool admits(bool binary, const QByteArray& message, const QString& address) const;

 private:
  std::array<std::uint8_t, kLength> bytes_{};
  std::optional<Clock::Monotonic> issuedAt_;
  std::optional<QString> address_;
};

}  // namespace glidex
