#pragma once

#include <QPointer>
#include <QString>
#include <QTcpSocket>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <utility>

class QObject;
class QTcpServer;
class QWebSocket;
class QWebSocketServer;

namespace glidex {

// The stream port's front step, the same as the control port's: each TCP
// connection's HTTP request head is read first; a blocked address gets 403 and
// anything that is not a WebSocket upgrade 400, both with an empty body, and
// only upgrades reach Qt's WebSocket server. Every WebSocket that comes of it
// is handed on with its peer's address; the listener keeps it as a child until
// close().
//
// Only the grant holder has a reason to connect here, so few connections may
// wait for their token at once (front step, upgrade, and handed on but not yet
// admitted): past the cap a new connection is cut off before anything is read.
// The last few places are kept for the address the token was issued to, so
// strangers holding theirs cannot keep the grant holder out.
class StreamListener {
 public:
  static constexpr int kMaxWaitingConnections = 16;
  static constexpr int kKeptForGrantHolder = 4;
  // What a connection may hold unread: its request head, then its token and a
  // few pings; beyond it the system holds the peer back.
  static constexpr qint64 kMaxUnreadBytes = 32 * 1024;

  struct Callbacks {
    std::function<void(QWebSocket* socket, const QString& address)> accepted;
    std::function<void(const QString& error)> listenerError;
    std::function<void(const QString& error)> upgradeFailed;
    // Refused with 403 at the front step.
    std::function<bool(const QString& address)> isBlocked;
    // The address a live token was issued to.
    std::function<bool(const QString& address)> isGrantHolder;
  };

  explicit StreamListener(Callbacks callbacks);
  ~StreamListener();
  StreamListener(const StreamListener&) = delete;
  StreamListener& operator=(const StreamListener&) = delete;

  // Binds every IPv4 address on the port (0 picks a free one); the error text on failure.
  std::optional<QString> listen(std::uint16_t port);
  std::uint16_t port() const;
  // Stops listening and drops every open connection at once.
  void close();

  // The socket presented its token: it no longer counts as waiting.
  void admitted(QWebSocket* socket);
  // Connections waiting for their token now.
  int waitingConnections() const;

 private:
  void acceptPendingRequests();
  bool hasRoomFor(const QString& address) const;
  void readRequestHead(QTcpSocket* socket);
  void refuse(QTcpSocket* socket, QByteArrayView status);
  void acceptPendingUpgrades();

  Callbacks callbacks_;
  // Parent of every connection and receiver of every signal: destroyed first.
  std::unique_ptr<QObject> context_;
  std::unique_ptr<QTcpServer> server_;
  std::unique_ptr<QWebSocketServer> upgrader_;
  // Sockets whose request head has not been judged yet.
  std::set<QObject*> screening_;
  // Sockets handed to the upgrader, by peer address and port, until their WebSocket appears.
  std::map<std::pair<QString, quint16>, QPointer<QTcpSocket>> upgrading_;
  // WebSockets handed on that have not presented their token.
  std::set<QObject*> handedOn_;
  bool refusing_ = false;
};

}  // namespace glidex
