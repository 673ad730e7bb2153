#pragma once

#include <QPointer>
#include <QString>
#include <QTcpSocket>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>

class QObject;
class QTcpServer;
class QWebSocket;
class QWebSocketServer;

namespace glidex {

// The stream port's front step, the same as the control port's: each TCP
// connection's HTTP request head is read first; anything that is not a
// WebSocket upgrade gets 400 with an empty body, and only upgrades reach Qt's
// WebSocket server. Every WebSocket that comes of it is handed on with its
// peer's address; the listener keeps it as a child until close().
class StreamListener {
 public:
  using Accepted = std::function<void(QWebSocket* socket, const QString& address)>;
  using Problem = std::function<void(const QString& error)>;

  StreamListener(Accepted onAccepted, Problem onListenerError, Problem onUpgradeFailed);
  ~StreamListener();
  StreamListener(const StreamListener&) = delete;
  StreamListener& operator=(const StreamListener&) = delete;

  // Binds every IPv4 address on the port (0 picks a free one); the error text on failure.
  std::optional<QString> listen(std::uint16_t port);
  std::uint16_t port() const;
  // Stops listening and drops every open connection at once.
  void close();

 private:
  void acceptPendingRequests();
  void readRequestHead(QTcpSocket* socket);
  void acceptPendingUpgrades();

  Accepted onAccepted_;
  Problem onListenerError_;
  Problem onUpgradeFailed_;
  // Parent of every connection and receiver of every signal: destroyed first.
  std::unique_ptr<QObject> context_;
  std::unique_ptr<QTcpServer> server_;
  std::unique_ptr<QWebSocketServer> upgrader_;
  std::map<std::pair<QString, quint16>, QPointer<QTcpSocket>> upgrading_;
};

}  // namespace glidex
