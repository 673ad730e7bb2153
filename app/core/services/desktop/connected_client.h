#pragma once

#include <QPointer>
#include <QString>
#include <QWebSocket>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "app/core/utils/clock.h"

namespace glidex {

using Key32 = std::array<std::uint8_t, 32>;

struct X25519KeyPair {
  Key32 privateKey{};
  Key32 publicKey{};
};

// Per-connection key material.
struct ClientSession {
  std::optional<X25519KeyPair> keyPair;  // none until the handshake is sent
  std::optional<Key32> aesKey;           // none until the handshake reply is processed
};

// One phone connection on the control port. Held by shared pointer so handlers
// that wait can keep it and see afterwards whether it is still connected.
struct ConnectedClient {
  QString id;                               // decimal ms since the epoch at acceptance, unique while open
  QString ip = QStringLiteral("Unknown");   // remote IPv4 address text
  QString deviceName = QStringLiteral("Connecting...");
  Clock::Monotonic lastActivity{};
  QPointer<QWebSocket> channel;
  bool encrypted = false;
  ClientSession clientSession;
};

using ClientPtr = std::shared_ptr<ConnectedClient>;

}  // namespace glidex
