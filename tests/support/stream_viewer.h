#pragma once

#include <QByteArray>
#include <QString>
#include <QWebSocket>
#include <cstdint>
#include <optional>
#include <vector>

namespace glidex::test {

// One screen-stream message as a phone reads it, decrypted with OpenSSL directly.
struct StreamMessage {
  int socketBytes = 0;  // IV and ciphertext as they came off the socket
  std::uint8_t magic = 0, version = 0, kind = 0, reserved = 0;
  std::uint32_t seq = 0, time = 0;
  int w = 0, h = 0;
  QByteArray payload;
};

// Decrypts IV + ciphertext under the key and splits header and payload; none when it does not decrypt.
std::optional<StreamMessage> decodeStreamMessage(const QByteArray& key, const QByteArray& wire);

// A phone's screen-stream socket: connects, presents a token, records every message.
//
//   StreamViewer viewer(sessionKey);
//   ASSERT_TRUE(viewer.open(port));
//   viewer.sendBinary(token);
//   ASSERT_TRUE(viewer.waitForMessages(1));
class StreamViewer {
 public:
  explicit StreamViewer(QByteArray key);
  bool open(quint16 port, const QString& host = QStringLiteral("127.0.0.1"));
  void sendBinary(const QByteArray& data) { socket_.sendBinaryMessage(data); }
  void sendText(const QString& text) { socket_.sendTextMessage(text); }
  bool waitForClose(std::chrono::milliseconds timeout = std::chrono::seconds(3));
  bool waitForMessages(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(3));
  // Every message so far, decoded (one that does not decrypt has magic 0).
  std::vector<StreamMessage> messages() const;
  std::vector<StreamMessage> messagesOfKind(std::uint8_t kind) const;
  const std::vector<QByteArray>& raw() const { return raw_; }
  void clear() { raw_.clear(); }
  bool isClosed() const { return closed_; }
  int closeCode() const { return socket_.closeCode(); }
  QWebSocket& socket() { return socket_; }

 private:
  QByteArray key_;
  QWebSocket socket_;
  std::vector<QByteArray> raw_;
  bool closed_ = false;
};

}  // namespace glidex::test
