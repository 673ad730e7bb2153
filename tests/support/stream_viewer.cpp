/*
 * Decodes the screen stream a phone receives. decodeStreamMessage takes the first 16 wire bytes as
 * the IV, decrypts the rest with the session key and splits the plaintext into a 16-byte header
 * and a payload. StreamViewer stores each binary message raw as it arrives and records a
 * disconnect in closed_. Decoding happens on each call to messages() or messagesOfKind(), over
 * everything recorded since the last clear().
 */
#include "tests/support/stream_viewer.h"

#include <QUrl>

#include "tests/support/phone_client.h"
#include "tests/support/phone_crypto.h"

namespace glidex::test {
namespace {

// Reads `width` bytes from `offset`, least significant first: walking down from the highest byte,
// the bytes 01 02 00 00 give 0x00000201, which is 513.
std::uint32_t littleEndian(const QByteArray& bytes, int offset, int width) {
  std::uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = (value << 8) | static_cast<std::uint8_t>(bytes[offset + i]);
  return value;
}

}  // namespace

std::optional<StreamMessage> decodeStreamMessage(const QByteArray& key, const QByteArray& wire) {
  // Shorter than one 16-byte IV plus one 16-byte cipher block, so the message cannot be decoded.
  if (wire.size() < 32) return std::nullopt;
  const auto plain = PhoneCrypto::aesDecrypt(key, wire.left(16), wire.mid(16));
  // Fewer than 16 plaintext bytes cannot hold the header, so such a message counts as undecodable.
  if (!plain || plain->size() < 16) return std::nullopt;
  StreamMessage message;
  message.socketBytes = static_cast<int>(wire.size());
  message.magic = static_cast<std::uint8_t>((*plain)[0]);
  message.version = static_cast<std::uint8_t>((*plain)[1]);
  message.kind = static_cast<std::uint8_t>((*plain)[2]);
  message.reserved = static_cast<std::uint8_t>((*plain)[3]);
  // Header layout: four single bytes, then seq at 4 and time at 8 (four bytes each), then width at
  // 12 and height at 14 (two bytes each), all little-endian.
  message.seq = littleEndian(*plain, 4, 4);
  message.time = littleEndian(*plain, 8, 4);
  message.w = static_cast<int>(littleEndian(*plain, 12, 2));
  message.h = static_cast<int>(littleEndian(*plain, 14, 2));
  message.payload = plain->mid(16);
  return message;
}

StreamViewer::StreamViewer(QByteArray key) : key_(std::move(key)) {
  QObject::connect(&socket_, &QWebSocket::binaryMessageReceived, &socket_,
                   [this](const QByteArray& wire) { raw_.push_back(wire); });
  // closed_ is never reset. open() uses it to give up early when the connection is refused.
  QObject::connect(&socket_, &QWebSocket::disconnected, &socket_, [this] { closed_ = true; });
}

bool StreamViewer::open(quint16 port, const QString& host) {
  socket_.open(QUrl(QStringLiteral("ws://%1:%2/").arg(host).arg(port)));
  // Both tests are needed because the wait can also end because the socket closed, and that case
  // must report false.
  return waitUntil([this] { return closed_ || socket_.state() == QAbstractSocket::ConnectedState; }) &&
         socket_.state() == QAbstractSocket::ConnectedState;
}

bool StreamViewer::waitForClose(std::chrono::milliseconds timeout) {
  return waitUntil([this] { return closed_; }, timeout);
}

bool StreamViewer::waitForMessages(std::size_t count, std::chrono::milliseconds timeout) {
  return waitUntil([this, count] { return raw_.size() >= count; }, timeout);
}

std::vector<StreamMessage> StreamViewer::messages() const {
  std::vector<StreamMessage> decoded;
  // A failed decode yields a default message (magic and kind 0), so positions in the result still
  // match raw().
  for (const QByteArray& wire : raw_) decoded.push_back(decodeStreamMessage(key_, wire).value_or(StreamMessage{}));
  return decoded;
}

std::vector<StreamMessage> StreamViewer::messagesOfKind(std::uint8_t kind) const {
  std::vector<StreamMessage> matching;
  for (const auto& message : messages()) {
    if (message.kind == kind) matching.push_back(message);
  }
  return matching;
}

}  // namespace glidex::test
