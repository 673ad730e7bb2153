/*
 * Implements the raw client as a small state machine over one QTcpSocket. open binds to the chosen
 * address and connects. read first waits for the 101 reply, then splits unmasked frames and hands
 * text payloads to handleText. handleText answers the plain handshake with a fresh key and may
 * send an encrypted auth. Every stage change goes through reach, so onStage sees it.
 */
#include "benchmarks/raw_loopback_client.h"

#include <QHostAddress>
#include <QtEndian>

#include "engine/channels/value.h"
#include "tests/support/raw_web_socket_peer.h"

namespace bench {
namespace {

using glidex::test::RawWebSocketPeer;

// A fixed key; only the reply's status line is checked, not its accept value.
const char kUpgradeRequest[] =
    "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

std::optional<std::string> textField(const engine::Value& object, const char* key) {
  if (!object.is_object() || !object.contains(key) || !object[key].is_string()) return std::nullopt;
  return object[key].get<std::string>();
}

}  // namespace

RawLoopbackClient::RawLoopbackClient(QString address, quint16 port, Steps steps, QObject* parent)
    : QObject(parent), address_(std::move(address)), port_(port), steps_(std::move(steps)) {}

// Drops the connections so the socket, destroyed after this body, cannot call back into this
// object.
RawLoopbackClient::~RawLoopbackClient() {
  if (socket_) socket_->disconnect(this);
}

void RawLoopbackClient::open() {
  if (socket_) {
    socket_->disconnect(this);
    socket_.release()->deleteLater();  // it may be the sender of the signal being handled
  }
  socket_ = std::make_unique<QTcpSocket>();
  received_.clear();
  crypto_ = glidex::test::PhoneCrypto();
  QTcpSocket* socket = socket_.get();
  // Port 0 with the given address makes the connection come from that loopback address.
  socket->bind(QHostAddress(address_), 0);
  connect(socket, &QTcpSocket::connected, this, [socket] { socket->write(kUpgradeRequest); });
  connect(socket, &QTcpSocket::readyRead, this, [this] { read(); });
  connect(socket, &QTcpSocket::bytesWritten, this, [this] {
    if (onWritten) onWritten();
  });
  connect(socket, &QTcpSocket::disconnected, this, [this] { closed(); });
  connect(socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) { closed(); });
  // Reached before connecting, so a Closed from an immediate error always follows Connecting.
  reach(Stage::Connecting);
  socket->connectToHost(QHostAddress::LocalHost, port_);
}

void RawLoopbackClient::abort() {
  if (socket_) socket_->abort();
}

void RawLoopbackClient::write(const QByteArray& bytes) {
  if (socket_ && socket_->state() == QAbstractSocket::ConnectedState) socket_->write(bytes);
}

qint64 RawLoopbackClient::bytesToWrite() const { return socket_ ? socket_->bytesToWrite() : 0; }

void RawLoopbackClient::sendEncrypted(const QString& json) {
  write(RawWebSocketPeer::frame(RawWebSocketPeer::Text, crypto_.encryptText(json).toUtf8()));
}

void RawLoopbackClient::reach(Stage stage) {
  stage_ = stage;
  if (onStage) onStage(stage);
}

// An error followed by a disconnect reports Closed once.
void RawLoopbackClient::closed() {
  if (stage_ == Stage::Closed) return;
  reach(Stage::Closed);
}

void RawLoopbackClient::read() {
  received_ += socket_->readAll();
  if (stage_ == Stage::Connecting) {
    const qsizetype end = received_.indexOf("\r\n\r\n");
    if (end < 0) return;
    // Anything but a 101 aborts; bytes after the blank line may already hold frames, so parsing
    // goes on.
    const bool upgraded = received_.startsWith("HTTP/1.1 101");
    received_.remove(0, end + 4);
    if (!upgraded) {
      socket_->abort();
      return;
    }
    reach(Stage::Upgraded);
  }
  // The desktop's frames are not masked: a header of 2, 4 or 10 bytes, then the payload.
  qsizetype at = 0;
  while (socket_ && received_.size() - at >= 2) {
    const auto* bytes = reinterpret_cast<const uchar*>(received_.constData() + at);
    const quint8 opcode = bytes[0] & 0x0F;
    qsizetype header = 2;
    quint64 length = bytes[1] & 0x7F;
    if (length == 126) {
      if (received_.size() - at < 4) break;
      length = qFromBigEndian<quint16>(bytes + 2);
      header = 4;
    } else if (length == 127) {
      if (received_.size() - at < 10) break;
      length = qFromBigEndian<quint64>(bytes + 2);
      header = 10;
    }
    if (static_cast<quint64>(received_.size() - at - header) < length) break;
    // Only text frames are looked into; pongs and the rest are passed over unread.
    if (opcode == RawWebSocketPeer::Text) handleText(received_.mid(at + header, static_cast<qsizetype>(length)));
    at += header + static_cast<qsizetype>(length);
  }
  received_.remove(0, at);
}

void RawLoopbackClient::handleText(const QByteArray& payload) {
  if (stage_ == Stage::Upgraded) {
    if (!steps_.keyExchange) return;
    const auto handshake = engine::Value::parse(payload.toStdString(), nullptr, false);
    const auto key = textField(handshake, "publicKey");
    // Each open starts a fresh PhoneCrypto, so a reconnect agrees a new session key; a missing or
    // unusable key leaves the client Upgraded.
    if (!key || !crypto_.agree(QByteArray::fromBase64(QByteArray::fromStdString(*key)))) return;
    write(RawWebSocketPeer::frame(
        RawWebSocketPeer::Text,
        QStringLiteral(R"({"type":"handshake_reply","publicKey":"%1","deviceName":"Bench"})")
            .arg(crypto_.publicKeyBase64())
            .toUtf8()));
    reach(Stage::Keyed);
    // onStage may have closed or changed the client, so auth goes out only if still Keyed.
    if (!steps_.authenticate || stage_ != Stage::Keyed) return;
    engine::Value auth = engine::Value::object();
    auth["type"] = "auth";
    if (steps_.password) auth["data"] = engine::Value{{"password", steps_.password->toStdString()}};
    sendEncrypted(QString::fromStdString(auth.dump()));
    return;
  }
  const auto plain = crypto_.decryptText(QString::fromUtf8(payload));
  if (!plain) return;
  const auto type = textField(engine::Value::parse(plain->toStdString(), nullptr, false), "type");
  if (!type) return;
  if (onMessage) onMessage(QString::fromStdString(*type));
  // Only a Keyed client is promoted; a repeated auth_success changes nothing.
  if (*type == "auth_success" && stage_ == Stage::Keyed) reach(Stage::Authenticated);
}

}  // namespace bench
