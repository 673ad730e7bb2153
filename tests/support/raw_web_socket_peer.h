#pragma once

#include <QByteArray>
#include <QTcpSocket>
#include <chrono>
#include <optional>

#include "tests/support/phone_crypto.h"

namespace glidex::test {

// A WebSocket peer written on a bare TCP socket, for what a well-behaved client
// library will not do: announce a frame larger than it sends, stop reading, or
// send any header it likes. It reads only when asked.
//
//   RawWebSocketPeer peer;
//   peer.limitReading();                 // optional: small buffers, no reading
//   ASSERT_TRUE(peer.connectTo(port));   // 101 Switching Protocols
//   ASSERT_TRUE(peer.handshake());       // keyed like a phone
//   peer.sendText(peer.crypto().encryptText(R"({"type":"ping"})"));
class RawWebSocketPeer {
 public:
  enum Opcode : quint8 { Continuation = 0x0, Text = 0x1, Binary = 0x2, Close = 0x8, Ping = 0x9 };

  // Keeps the socket's and the kernel's receive buffers small (before connecting),
  // so a peer that does not read makes the sender's data back up.
  void limitReading();
  // Sends an upgrade request with the extra header lines; true when answered 101.
  bool connectTo(quint16 port, const QByteArray& extraHeaders = {},
                 std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // The answer to the upgrade request (its head), as received.
  const QByteArray& upgradeAnswer() const { return upgradeAnswer_; }

  // Reads the desktop's handshake, computes the session key and sends the reply.
  bool handshake(std::chrono::milliseconds timeout = std::chrono::seconds(5));

  // One masked frame; the length in its header may claim more than the payload.
  static QByteArray frame(Opcode opcode, QByteArrayView payload, bool final = true,
                          std::optional<quint64> claimedLength = std::nullopt);
  void sendText(const QString& text) { write(frame(Text, text.toUtf8())); }
  // One text message cut into frames of `frameBytes` (the last may be shorter).
  void sendFragmentedText(const QByteArray& text, qsizetype frameBytes);
  void write(const QByteArray& bytes) { socket_.write(bytes); }

  // The payload of the next data frame (a close frame ends the wait: see closeCode).
  std::optional<QByteArray> readFrame(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Reads until the desktop's close frame and returns its code; none when the
  // connection ends without one or the wait runs out.
  std::optional<int> closeCode(std::chrono::milliseconds timeout = std::chrono::seconds(5));

  bool isConnected() const { return socket_.state() == QAbstractSocket::ConnectedState; }
  PhoneCrypto& crypto() { return crypto_; }
  QTcpSocket& socket() { return socket_; }

 private:
  // The next frame from the buffer: opcode and payload; none when not whole yet.
  std::optional<std::pair<quint8, QByteArray>> takeFrame();

  QTcpSocket socket_;
  QByteArray received_;
  QByteArray upgradeAnswer_;
  std::optional<int> closeCode_;
  PhoneCrypto crypto_;
};

}  // namespace glidex::test
