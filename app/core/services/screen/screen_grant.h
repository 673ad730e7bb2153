#pragma once

#include <QString>
#include <optional>

namespace glidex {

// What a phone receives in "screen_ready": where to connect, the single-use
// token (32 bytes in standard base64), the probe frame's size and the token's lifetime.
struct ScreenGrant {
  int port = 0;
  QString token;
  int w = 0;
  int h = 0;
  int expiresInMs = 10000;
};

// The result of starting a stream: a grant, or the error "no_display" or "error".
struct ScreenStartResult {
  std::optional<ScreenGrant> grant;
  std::optional<QString> error;

  static ScreenStartResult granted(ScreenGrant grant) { return {std::move(grant), std::nullopt}; }
  static ScreenStartResult failed(QString error) { return {std::nullopt, std::move(error)}; }
};

}  // namespace glidex
