/*
 * Provides the polling helper waitUntil and a WebSocket client that plays the phone's side of the
 * protocol. Every incoming text frame is kept raw. Before a session key exists, only a plaintext
 * handshake object is taken; afterwards, frames are decrypted and JSON objects are queued in
 * inbox_. A test must call connectTo, then handshake (which agrees the key and replies in
 * plaintext), then auth and send. waitFor, waitForEnvelope and auth each remove the first matching
 * message from inbox_ and leave the rest.
 */
#include "tests/support/phone_client.h"

#include <QEventLoop>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

namespace glidex::test {

// Runs a local event loop so signals and socket traffic are processed while waiting. The predicate
// is tried every 2 ms and once more after the deadline.
bool waitUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
  if (predicate()) return true;
  // A predicate may take what it finds (a message from a queue): once it has
  // said yes it is not asked again, or the thing it took would be lost.
  bool met = false;
  QEventLoop loop;
  QTimer poll;
  poll.setInterval(2);
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (met) return;
    if (predicate()) {
      met = true;
      loop.quit();
    }
  });
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
  poll.start();
  deadline.start(timeout);
  loop.exec();
  return met || predicate();
}

PhoneClient::PhoneClient(QObject* parent) : QObject(parent) {
  connect(&socket_, &QWebSocket::textMessageReceived, this, &PhoneClient::onText);
  // Binary frames go to the handler when one is set and are buffered otherwise. Frames buffered
  // before a handler was set stay buffered.
  connect(&socket_, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray& frame) {
    if (binaryHandler_) {
      binaryHandler_(frame);
    } else {
      binaryFrames_.push_back(frame);
    }
  });
}

void PhoneClient::sendEncryptedBinary(const QByteArray& plain) { socket_.sendBinaryMessage(crypto_.encryptBinary(plain)); }

PhoneClient::~PhoneClient() {
  // Disconnected first so that signals emitted by abort don't reach the slots of an object being
  // destroyed.
  socket_.disconnect(this);
  socket_.abort();
}

bool PhoneClient::connectTo(quint16 port, std::chrono::milliseconds timeout, const QString& origin) {
  QNetworkRequest request(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port)));
  if (!origin.isEmpty()) request.setRawHeader("Origin", origin.toUtf8());
  bool failed = false;
  const auto failure = connect(&socket_, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                               [&failed](QAbstractSocket::SocketError) { failed = true; });
  socket_.open(request);
  waitUntil([&] { return failed || socket_.state() == QAbstractSocket::ConnectedState; }, timeout);
  // Removed before returning because the slot holds a reference to the local flag.
  disconnect(failure);
  return socket_.state() == QAbstractSocket::ConnectedState;
}

bool PhoneClient::isConnected() const { return socket_.state() == QAbstractSocket::ConnectedState; }

void PhoneClient::onText(const QString& text) {
  textFrames_.push_back(text);
  if (!crypto_.hasSessionKey()) {
    const auto value = engine::Value::parse(text.toStdString(), nullptr, false);
    // A later handshake replaces an earlier one.
    if (value.is_object() && value.value("type", "") == "handshake") handshake_ = value;
    return;
  }
  const auto plain = crypto_.decryptText(text);
  if (!plain) {
    // Counted and dropped; such frames still appear in textFrames_.
    ++undecryptable_;
    return;
  }
  decryptedTexts_.push_back(*plain);
  auto value = engine::Value::parse(plain->toStdString(), nullptr, false);
  if (value.is_object()) inbox_.push_back(std::move(value));
}

std::optional<engine::Value> PhoneClient::waitForHandshake(std::chrono::milliseconds timeout) {
  waitUntil([this] { return handshake_.has_value(); }, timeout);
  return handshake_;
}

bool PhoneClient::handshake(const std::optional<QString>& deviceName, std::chrono::milliseconds timeout) {
  const auto desktop = waitForHandshake(timeout);
  // Requires a string publicKey in the desktop's handshake; the key is base64-encoded.
  if (!desktop || !desktop->contains("publicKey") || !(*desktop)["publicKey"].is_string()) return false;
  const auto key = QByteArray::fromBase64(QByteArray::fromStdString((*desktop)["publicKey"].get<std::string>()));
  if (!crypto_.agree(key)) return false;
  engine::Value reply = engine::Value::object();
  reply["type"] = "handshake_reply";
  reply["publicKey"] = crypto_.publicKeyBase64().toStdString();
  if (deviceName) reply["deviceName"] = deviceName->toStdString();
  // Sent unencrypted, since the desktop can derive the key only after reading this reply's public
  // key.
  sendRawText(QString::fromStdString(reply.dump()));
  return true;
}

bool PhoneClient::auth(const std::optional<QString>& password, std::chrono::milliseconds timeout) {
  if (password) {
    send(QStringLiteral("auth"), engine::Value{{"password", password->toStdString()}});
  } else {
    send(QStringLiteral("auth"), std::nullopt);
  }
  std::optional<bool> answer;
  waitUntil(
      [&] {
        for (auto it = inbox_.begin(); it != inbox_.end(); ++it) {
          const std::string type = it->value("type", "");
          // Only the first result message is taken. erase invalidates the iterator, so the loop
          // returns at once.
          if (type == "auth_success" || type == "auth_failed") {
            answer = type == "auth_success";
            inbox_.erase(it);
            return true;
          }
        }
        return false;
      },
      timeout);
  // No answer within the timeout counts as a failure.
  return answer.value_or(false);
}

void PhoneClient::send(const QString& type, const std::optional<engine::Value>& data) {
  engine::Value message = engine::Value::object();
  message["type"] = type.toStdString();
  // The data key is left out when none is given, as auth without a password does.
  if (data) message["data"] = *data;
  sendEncrypted(QString::fromStdString(message.dump()));
}

void PhoneClient::sendEncrypted(const QString& plainText) { sendRawText(crypto_.encryptText(plainText)); }

void PhoneClient::sendRawText(const QString& text) { socket_.sendTextMessage(text); }

void PhoneClient::sendRawBinary(const QByteArray& data) { socket_.sendBinaryMessage(data); }

std::optional<engine::Value> PhoneClient::waitForEnvelope(const QString& type, std::chrono::milliseconds timeout) {
  const std::string wanted = type.toStdString();
  std::optional<engine::Value> found;
  waitUntil(
      [&] {
        for (auto it = inbox_.begin(); it != inbox_.end(); ++it) {
          if (it->value("type", "") == wanted) {
            found = std::move(*it);
            inbox_.erase(it);
            return true;
          }
        }
        return false;
      },
      timeout);
  return found;
}

std::optional<engine::Value> PhoneClient::waitFor(const QString& type, std::chrono::milliseconds timeout) {
  auto envelope = waitForEnvelope(type, timeout);
  if (!envelope) return std::nullopt;
  return (*envelope)["data"];
}

// Waits out the whole window, and a matching message that arrives is removed from the inbox.
bool PhoneClient::receivesNo(const QString& type, std::chrono::milliseconds window) {
  return !waitForEnvelope(type, window).has_value();
}

void PhoneClient::close() { socket_.close(); }

bool PhoneClient::waitForDisconnected(std::chrono::milliseconds timeout) {
  return waitUntil([this] { return socket_.state() == QAbstractSocket::UnconnectedState; }, timeout);
}

}  // namespace glidex::test
