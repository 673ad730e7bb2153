/*
 * Acts as a hand-written WebSocket client on a plain TCP socket. connectTo sends the upgrade
 * request and keeps any bytes that follow the answer's head in received_. readFrame, closeCode and
 * handshake consume frames from that same buffer through takeFrame, and they read the socket only
 * while they wait. frame builds masked client frames whose header length may differ from the real
 * payload. Those frames feed sendText, sendFragmentedText and raw write. handshake uses
 * PhoneCrypto to agree on a key from the desktop's first frame.
 */
#include "tests/support/raw_web_socket_peer.h"

#include <QHostAddress>
#include <QtEndian>

#include "engine/channels/value.h"
#include "tests/support/phone_client.h"

namespace glidex::test {

// Both limits must be set before connectTo. The read buffer cap makes Qt stop taking data from the
// kernel once 4096 bytes are waiting unread.
void RawWebSocketPeer::limitReading() {
  socket_.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
  socket_.setReadBufferSize(4096);
}

bool RawWebSocketPeer::connectTo(quint16 port, const QByteArray& extraHeaders, std::chrono::milliseconds timeout) {
  socket_.connectToHost(QHostAddress::LocalHost, port);
  // A connection the desktop refuses at once may be reset before it is seen connected.
  waitUntil([this] { return socket_.state() == QAbstractSocket::ConnectedState ||
                            socket_.state() == QAbstractSocket::UnconnectedState; }, timeout);
  // The wait ends on either state. A refused or reset connection lands in UnconnectedState and
  // returns false here.
  if (socket_.state() != QAbstractSocket::ConnectedState) return false;
  // Each line in extraHeaders must end with \r\n, because the blank line that closes the head is
  // appended right after them.
  socket_.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
                extraHeaders + "\r\n");
  // The answer's head and the first frames may arrive in one read. Everything after the blank line
  // stays in received_ for takeFrame.
  waitUntil(
      [this] {
        received_ += socket_.readAll();
        return received_.contains("\r\n\r\n") || socket_.state() == QAbstractSocket::UnconnectedState;
      },
      timeout);
  const qsizetype end = received_.indexOf("\r\n\r\n");
  if (end < 0) return false;
  upgradeAnswer_ = received_.first(end + 4);
  received_.remove(0, end + 4);
  // Only the status line is checked; the answer's other headers are kept in upgradeAnswer_ for the
  // test to inspect.
  return upgradeAnswer_.startsWith("HTTP/1.1 101");
}

bool RawWebSocketPeer::handshake(std::chrono::milliseconds timeout) {
  const auto first = readFrame(timeout);
  if (!first) return false;
  const auto desktop = engine::Value::parse(first->toStdString(), nullptr, false);
  // The first data frame must be a JSON object with a string publicKey. Anything else, or a failed
  // key agreement, returns false before any reply is sent.
  if (!desktop.is_object() || !desktop.contains("publicKey") || !desktop["publicKey"].is_string()) return false;
  if (!crypto_.agree(QByteArray::fromBase64(QByteArray::fromStdString(desktop["publicKey"].get<std::string>())))) {
    return false;
  }
  sendText(QStringLiteral(R"({"type":"handshake_reply","publicKey":"%1","deviceName":"Raw Peer"})")
               .arg(crypto_.publicKeyBase64()));
  return true;
}

QByteArray RawWebSocketPeer::frame(Opcode opcode, QByteArrayView payload, bool final,
                                   std::optional<quint64> claimedLength) {
  // A claimedLength lets the header announce more than is sent. Claiming 1000 with a 10-byte
  // payload writes the 2-byte extended length 1000 and then only 10 bytes, so the receiver waits
  // for 990 more.
  const quint64 length = claimedLength.value_or(static_cast<quint64>(payload.size()));
  QByteArray out;
  // The first byte is the FIN bit (0x80) plus the opcode.
  out.append(static_cast<char>((final ? 0x80 : 0x00) | opcode));
  if (length < 126) {
    // The 0x80 in the length byte is the mask bit that client frames carry. Longer lengths use 126
    // with 16 bits or 127 with 64 bits, big-endian; 300 is written as 0xFE 0x01 0x2C.
    out.append(static_cast<char>(0x80 | length));
  } else if (length <= 0xFFFF) {
    out.append(static_cast<char>(0x80 | 126));
    const quint16 big = qToBigEndian(static_cast<quint16>(length));
    out.append(reinterpret_cast<const char*>(&big), 2);
  } else {
    out.append(static_cast<char>(0x80 | 127));
    const quint64 big = qToBigEndian(length);
    out.append(reinterpret_cast<const char*>(&big), 8);
  }
  // The mask is fixed, and each payload byte i is XORed with mask[i % 4].
  const char mask[4] = {0x12, 0x34, 0x56, 0x78};
  out.append(mask, 4);
  const qsizetype start = out.size();
  out.append(payload.data(), payload.size());
  for (qsizetype i = 0; i < payload.size(); ++i) out[start + i] = static_cast<char>(out[start + i] ^ mask[i % 4]);
  return out;
}

void RawWebSocketPeer::sendFragmentedText(const QByteArray& text, qsizetype frameBytes) {
  QByteArray frames;
  // Ten bytes with frameBytes 4 give Text(4), Continuation(4) and then a final Continuation(2). An
  // empty text sends no frame at all.
  for (qsizetype at = 0; at < text.size(); at += frameBytes) {
    const bool last = at + frameBytes >= text.size();
    frames += frame(at == 0 ? Text : Continuation, QByteArrayView(text).sliced(at, std::min(frameBytes, text.size() - at)), last);
  }
  write(frames);
}

std::optional<std::pair<quint8, QByteArray>> RawWebSocketPeer::takeFrame() {
  // Frames from the server carry no mask key, so the payload starts right after the length fields.
  // Until a whole frame is buffered, nullopt is returned and received_ is left untouched.
  if (received_.size() < 2) return std::nullopt;
  const auto* bytes = reinterpret_cast<const uchar*>(received_.constData());
  quint64 length = bytes[1] & 0x7F;
  qsizetype header = 2;
  if (length == 126) {
    if (received_.size() < 4) return std::nullopt;
    length = qFromBigEndian<quint16>(bytes + 2);
    header = 4;
  } else if (length == 127) {
    if (received_.size() < 10) return std::nullopt;
    length = qFromBigEndian<quint64>(bytes + 2);
    header = 10;
  }
  // The earlier size checks guarantee received_ holds at least `header` bytes, so this difference
  // is never negative.
  if (static_cast<quint64>(received_.size() - header) < length) return std::nullopt;
  const quint8 opcode = bytes[0] & 0x0F;
  QByteArray payload = received_.sliced(header, static_cast<qsizetype>(length));
  received_.remove(0, header + static_cast<qsizetype>(length));
  return std::make_pair(opcode, std::move(payload));
}

std::optional<QByteArray> RawWebSocketPeer::readFrame(std::chrono::milliseconds timeout) {
  std::optional<QByteArray> found;
  waitUntil(
      [this, &found] {
        received_ += socket_.readAll();
        // Frames other than Close, Text and Binary are consumed and dropped, including pings and
        // continuation frames.
        while (auto next = takeFrame()) {
          if (next->first == Close) {
            // A close payload starts with a big-endian 2-byte status code. An empty close frame is
            // recorded as 1005, the WebSocket code for "no status received".
            closeCode_ = next->second.size() >= 2 ? qFromBigEndian<quint16>(next->second.constData()) : 1005;
            return true;
          }
          if (next->first == Text || next->first == Binary) {
            found = std::move(next->second);
            return true;
          }
        }
        return socket_.state() == QAbstractSocket::UnconnectedState;
      },
      timeout);
  // A close frame also ends the wait with nullopt; only closeCode_ shows it came.
  return found;
}

std::optional<int> RawWebSocketPeer::closeCode(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Each round gets only the time left, and data frames read on the way are discarded. A close
  // code already recorded by an earlier readFrame returns at once.
  while (!closeCode_ && std::chrono::steady_clock::now() < deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (!readFrame(left) && socket_.state() == QAbstractSocket::UnconnectedState) break;
  }
  return closeCode_;
}

}  // namespace glidex::test
