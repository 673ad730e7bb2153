#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QWebSocket>
#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "engine/channels/value.h"
#include "tests/support/phone_crypto.h"

namespace glidex::test {

using namespace std::chrono_literals;

// Runs the event loop until the predicate holds or the timeout passes; true when it holds.
bool waitUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout = 5s);

// A test phone on loopback: it speaks the control port's protocol (plain
// handshake, handshake reply, encrypted envelopes) with its own crypto.
//
//   PhoneClient phone;
//   ASSERT_TRUE(phone.connectTo(port));
//   ASSERT_TRUE(phone.handshake("Pixel"));
//   ASSERT_TRUE(phone.auth("secret"));
//   phone.send("ping");
//   auto pong = phone.waitFor("pong");
class PhoneClient : public QObject {
  Q_OBJECT

 public:
  explicit PhoneClient(QObject* parent = nullptr);
  ~PhoneClient() override;

  // Opens ws://127.0.0.1:port; true once connected. An origin is sent as the Origin header.
  bool connectTo(quint16 port, std::chrono::milliseconds timeout = 5s, const QString& origin = {});
  bool isConnected() const;

  // Waits for the desktop's plain handshake and returns it.
  std::optional<engine::Value> waitForHandshake(std::chrono::milliseconds timeout = 5s);
  // Waits for the handshake, computes the session key and sends the handshake reply.
  // No deviceName leaves the key out of the reply.
  bool handshake(const std::optional<QString>& deviceName = QStringLiteral("Test Phone"),
                 std::chrono::milliseconds timeout = 5s);
  // Sends "auth" (no password leaves "data" out) and waits for the answer: true for "auth_success".
  bool auth(const std::optional<QString>& password = std::nullopt, std::chrono::milliseconds timeout = 5s);

  // Sends the encrypted {"type","data"} message; without data the key is left out.
  void send(const QString& type, const std::optional<engine::Value>& data = engine::Value::object());
  // Sends any JSON text encrypted with the session key.
  void sendEncrypted(const QString& plainText);
  void sendRawText(const QString& text);
  void sendRawBinary(const QByteArray& data);

  // Takes the first received message of that type (waiting for it) and returns its "data".
  std::optional<engine::Value> waitFor(const QString& type, std::chrono::milliseconds timeout = 5s);
  // The same, returning the whole envelope.
  std::optional<engine::Value> waitForEnvelope(const QString& type, std::chrono::milliseconds timeout = 5s);
  // True when no message of that type arrives within the window.
  bool receivesNo(const QString& type, std::chrono::milliseconds window = 300ms);

  // Every text frame received, as sent; and the decrypted envelopes not yet taken.
  const std::vector<QString>& textFrames() const { return textFrames_; }
  const std::deque<engine::Value>& inbox() const { return inbox_; }
  // Plain text of each message as received after decryption (to check key order).
  const std::vector<QString>& decryptedTexts() const { return decryptedTexts_; }
  int undecryptableCount() const { return undecryptable_; }

  void close();
  bool waitForDisconnected(std::chrono::milliseconds timeout = 5s);
  // The close code the desktop sent (QWebSocketProtocol::CloseCode value).
  int closeCode() const { return socket_.closeCode(); }

  // Binary frames received, as sent (IV and ciphertext). With a handler set, frames
  // go to it instead and are not kept (large transfers).
  const std::vector<QByteArray>& binaryFrames() const { return binaryFrames_; }
  void clearBinaryFrames() { binaryFrames_.clear(); }
  void setBinaryHandler(std::function<void(const QByteArray& frame)> handler) { binaryHandler_ = std::move(handler); }
  // Sends the bytes as one encrypted binary frame (IV followed by ciphertext).
  void sendEncryptedBinary(const QByteArray& plain);

  PhoneCrypto& crypto() { return crypto_; }
  QWebSocket& socket() { return socket_; }

 private:
  void onText(const QString& text);

  QWebSocket socket_;
  PhoneCrypto crypto_;
  std::optional<engine::Value> handshake_;
  std::vector<QString> textFrames_;
  std::vector<QString> decryptedTexts_;
  std::deque<engine::Value> inbox_;
  int undecryptable_ = 0;
  std::vector<QByteArray> binaryFrames_;
  std::function<void(const QByteArray&)> binaryHandler_;
};

}  // namespace glidex::test
