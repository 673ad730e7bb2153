#pragma once

#include <QPointer>
#include <QString>
#include <QWebSocket>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "app/core/services/desktop/ping_rate.h"
#include "app/core/services/desktop/turn_queue.h"
#include "app/core/utils/clock.h"

namespace glidex {

using Key32 = std::array<std::uint8_t, 32>;

struct X25519KeyPair {
  Key32 privateKey{};
  Key32 publicKey{};
};

struct SessionCiphers;
struct LocalKeyObject;

// Per-connection key material.
struct ClientSession {
  std::optional<X25519KeyPair> keyPair;  // none until the handshake is sent
  // The key pair as the crypto library holds it, public key included, made when it
  // was generated: key agreement uses it instead of rebuilding it from the raw bytes.
  std::shared_ptr<const LocalKeyObject> localKey;
  std::optional<Key32> aesKey;           // none until the handshake reply is processed
  // Cipher contexts keyed once with aesKey (EncryptionUtils keeps them in step with
  // it): each message then only sets its IV.
  mutable std::shared_ptr<SessionCiphers> ciphers;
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

  // Bounds of what the phone can make the desktop hold (see ControlServer).
  // Until "auth" succeeds: when its waiting slot runs out (its handshake reply due,
  // then its "auth"), and the messages and bytes it has sent so far.
  Clock::Monotonic waitingSlotEnds = Clock::Monotonic::max();
  int messagesBeforeAuth = 0;
  qint64 bytesBeforeAuth = 0;
  int messagesInProgress = 0;       // text frames received whose handling has not ended
  qsizetype textInProgress = 0;     // their characters
  qsizetype textOfPartialMessage = 0;  // characters of a fragmented text message so far
  // What it holds of messages still arriving: what its socket may hold unread
  // (the read buffer's room, which grows while a large frame arrives, or more
  // when it holds more), and the frames of a fragmented message so far.
  qint64 unreadRoom = 0;
  qint64 bytesOfPartialMessage = 0;
  PingRate pings;
  // Keeps the phone's commands in the order sent across the waits before their handlers.
  TurnQueue turns;
};

using ClientPtr = std::shared_ptr<ConnectedClient>;

}  // namespace glidex
