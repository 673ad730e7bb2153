/*
 * Runs the stream port's front step on Qt sockets. Each accepted TCP connection passes through
 * three tracked stages: screening its request head, waiting for its WebSocket upgrade, and handed
 * on until admitted. The sum of those stages is the cap on new connections. All sockets are
 * parented to one context object that also receives every signal, so close() ends everything at
 * once by destroying it first. listen() must succeed before anything is accepted, and admitted()
 * releases a socket from the count after the caller checks its token.
 */
#include "app/core/services/screen/stream_listener.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include "app/core/services/desktop/http_request_head.h"
#include "app/core/utils/logger.h"
#include "app/core/utils/runtime_config.h"

namespace glidex {
namespace {

// A connection has this long, scaled by the runtime config, to send a complete request head before
// it is aborted.
constexpr std::chrono::seconds kRequestHeadTimeout{10};
constexpr std::chrono::seconds kAcceptPause{1};

// A null peer address becomes an empty string for the callbacks.
QString addressOf(const QHostAddress& address) { return address.isNull() ? QString() : address.toString(); }

}  // namespace

StreamListener::StreamListener(Callbacks callbacks) : callbacks_(std::move(callbacks)) {}

StreamListener::~StreamListener() { close(); }

// Everything is built in locals and moved into the members only on success, so a failed bind
// leaves the listener closed.
std::optional<QString> StreamListener::listen(std::uint16_t port) {
  close();
  auto context = std::make_unique<QObject>();
  auto server = std::make_unique<QTcpServer>();
  if (!server->listen(QHostAddress::AnyIPv4, port)) return server->errorString();

  auto upgrader = std::make_unique<QWebSocketServer>(QStringLiteral("Glidex"), QWebSocketServer::NonSecureMode);
  // The context is used as the receiver, so destroying it cuts every one of these connections.
  QObject::connect(upgrader.get(), &QWebSocketServer::newConnection, context.get(), [this] { acceptPendingUpgrades(); });
  QObject::connect(upgrader.get(), &QWebSocketServer::serverError, context.get(), [this](QWebSocketProtocol::CloseCode) {
    if (callbacks_.upgradeFailed) callbacks_.upgradeFailed(upgrader_->errorString());
  });
  QObject::connect(server.get(), &QTcpServer::newConnection, context.get(), [this] { acceptPendingRequests(); });
  // Qt stops accepting for good when accept() fails (out of descriptors, say): try again shortly.
  QObject::connect(server.get(), &QTcpServer::acceptError, context.get(), [this](QAbstractSocket::SocketError) {
    QTcpServer* failed = server_.get();
    if (!failed) return;
    if (callbacks_.listenerError) callbacks_.listenerError(failed->errorString());
    // The timer is parented to the failed server, so if the server is destroyed first the retry
    // never fires.
    QTimer::singleShot(RuntimeConfig::current().scaled(kAcceptPause), failed, [failed] { failed->resumeAccepting(); });
  });
  context_ = std::move(context);
  server_ = std::move(server);
  upgrader_ = std::move(upgrader);
  return std::nullopt;
}

// Returns 0 while nothing is listening.
std::uint16_t StreamListener::port() const { return server_ && server_->isListening() ? server_->serverPort() : 0; }

void StreamListener::close() {
  // The context goes first: its children are the open connections, and no
  // signal may reach us while the rest is taken down.
  context_.reset();
  screening_.clear();
  upgrading_.clear();
  handedOn_.clear();
  if (server_) server_->close();
  server_.reset();
  upgrader_.reset();
}

int StreamListener::waitingConnections() const {
  return static_cast<int>(screening_.size() + upgrading_.size() + handedOn_.size());
}

void StreamListener::admitted(QWebSocket* socket) { handedOn_.erase(socket); }

// With the limits of 16 and 4, a stranger is refused once 12 connections wait, while the grant
// holder's address can still take the last 4 places.
bool StreamListener::hasRoomFor(const QString& address) const {
  const bool grantHolder = callbacks_.isGrantHolder && callbacks_.isGrantHolder(address);
  const int cap = grantHolder ? kMaxWaitingConnections : kMaxWaitingConnections - kKeptForGrantHolder;
  return waitingConnections() < cap;
}

void StreamListener::acceptPendingRequests() {
  while (server_ && server_->hasPendingConnections()) {
    QTcpSocket* socket = server_->nextPendingConnection();
    // The limit makes a sender that never finishes fill the system buffers instead of this
    // process's memory.
    socket->setReadBufferSize(kMaxUnreadBytes);
    if (!hasRoomFor(addressOf(socket->peerAddress()))) {
      // The warning is logged once per run of refusals, and the next accepted connection rearms
      // it.
      if (!refusing_) {
        Logger().warning(QStringLiteral("Refusing screen stream connections: too many are waiting for their token"));
      }
      refusing_ = true;
      socket->abort();
      socket->deleteLater();
      continue;
    }
    refusing_ = false;
    socket->setParent(context_.get());
    screening_.insert(socket);
    QObject::connect(socket, &QObject::destroyed, context_.get(), [this, socket] { screening_.erase(socket); });
    QObject::connect(socket, &QTcpSocket::disconnected, context_.get(), [this, socket] {
      screening_.erase(socket);
      // Still ours (refused, timed out, or its upgrade failed): it goes now.
      if (socket->parent() != context_.get()) return;
      std::erase_if(upgrading_, [socket](const auto& entry) { return entry.second == socket; });
      socket->deleteLater();
    });
    QObject::connect(socket, &QTcpSocket::readyRead, context_.get(), [this, socket] { readRequestHead(socket); });
    // The timer is a child of the socket and is named, so readRequestHead can find and delete it
    // once the head is judged.
    auto* timeout = new QTimer(socket);
    timeout->setObjectName(QStringLiteral("requestHeadTimeout"));
    timeout->setSingleShot(true);
    QObject::connect(timeout, &QTimer::timeout, socket, [socket] { socket->abort(); });
    timeout->start(RuntimeConfig::current().scaled(kRequestHeadTimeout));
    // Bytes that arrived before the signal was connected would otherwise wait for the next
    // readyRead.
    if (socket->bytesAvailable() > 0) readRequestHead(socket);
  }
}

void StreamListener::readRequestHead(QTcpSocket* socket) {
  HttpRequestHead head;
  // Peeked, not read: an upgrade reaches the WebSocket server with its bytes unread.
  const QByteArray received = socket->peek(HttpRequestHead::kMaxHeadBytes + 4);
  const auto parsed = HttpRequestHead::parse(received, head);
  // An incomplete head waits for more bytes while its timeout keeps running.
  if (parsed == HttpRequestHead::Parse::Incomplete) return;

  // From here on, later bytes such as the token are not parsed again as a head, and the timeout no
  // longer applies.
  QObject::disconnect(socket, &QTcpSocket::readyRead, context_.get(), nullptr);
  delete socket->findChild<QTimer*>(QStringLiteral("requestHeadTimeout"));
  screening_.erase(socket);

  const QString address = addressOf(socket->peerAddress());
  // The blocked check comes first, so a blocked address gets 403 even when its head is malformed.
  if (callbacks_.isBlocked && callbacks_.isBlocked(address)) {
    refuse(socket, "403 Forbidden");
    return;
  }
  if (parsed == HttpRequestHead::Parse::Malformed || !head.isWebSocketUpgrade()) {
    refuse(socket, "400 Bad Request");
    return;
  }
  // Keyed by peer address and port so the WebSocket built from this socket can be matched back to
  // it.
  upgrading_[{socket->peerAddress().toString(), socket->peerPort()}] = socket;
  upgrader_->handleConnection(socket);
}

// A refused socket is deleted by its disconnected handler once the reply has gone out.
void StreamListener::refuse(QTcpSocket* socket, QByteArrayView status) {
  socket->write(QByteArray("HTTP/1.1 ") + status.toByteArray() +
                "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  socket->disconnectFromHost();
}

void StreamListener::acceptPendingUpgrades() {
  while (upgrader_ && upgrader_->hasPendingConnections()) {
    QWebSocket* socket = upgrader_->nextPendingConnection();
    socket->setParent(context_.get());
    const auto tcp = upgrading_.extract({socket->peerAddress().toString(), socket->peerPort()});
    // Reparenting to the WebSocket takes the TCP socket out of the disconnected handler's cleanup,
    // so it lives and dies with the WebSocket.
    if (!tcp.empty() && tcp.mapped()) tcp.mapped()->setParent(socket);
    handedOn_.insert(socket);
    QObject::connect(socket, &QObject::destroyed, context_.get(), [this, socket] { handedOn_.erase(socket); });
    if (callbacks_.accepted) callbacks_.accepted(socket, addressOf(socket->peerAddress()));
  }
}

}  // namespace glidex
