#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <map>
#include <QString>
#include <cstdint>
#include <memory>
#include <utility>
#include <qcoro/qcorotask.h>

#include "app/core/services/desktop/connected_client.h"
#include "engine/channels/value.h"

#include <QTcpSocket>

class QWebSocket;
class QWebSocketServer;

namespace glidex {

class DesktopController;

// The port-8765 listener, phone connections and their liveness.
//
// Our own front step reads each HTTP request head before Qt's WebSocket server
// sees it: blocked addresses and browser pages get 403, anything that is not an
// upgrade gets 400, and only upgrades are handed on.
class ControlServer {
 public:
  // Frames and messages larger than this close the connection (1009) instead of
  // being buffered: file chunks are 64 KiB, control messages far smaller.
  static constexpr qint64 kMaxIncomingMessageBytes = 16 * 1024 * 1024;
  static constexpr int kMaxStartAttempts = 4;

  explicit ControlServer(DesktopController& controller);
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  // Binds 0.0.0.0 on the configured control port (0 picks a free one: see
  // listeningPort) with up to four attempts 2 s apart; the last failure is thrown.
  QCoro::Task<> startServer();
  // The bound port while the server runs, else 0.
  std::uint16_t listeningPort() const;

  // Closes the phone's socket and forgets it.
  void disconnectClient(const ClientPtr& client);
  // Forgets a phone and lets go of what it held. Safe to run again for the same
  // phone: a repeated run releases nothing.
  void _handleDisconnect(const ClientPtr& client);
  void _handleError(const QString& error, const ClientPtr& client);

  void _startHealthCheck();
  void _startCleanupTimer();
  // One pass of each liveness timer; public so tests can run them with an injected clock.
  void _healthCheckPass();
  void _cleanupInactiveClients();

 private:
  void acceptPendingRequests();
  void screenRequest(QTcpSocket* socket);
  void refuse(QTcpSocket* socket, int status, QByteArrayView reason);
  void acceptPendingUpgrades();
  QCoro::Task<> setUpConnection(QWebSocket* socket);
  void routeBinaryFrame(const ClientPtr& client, const QByteArray& frame);
  QString nextConnectionId() const;
  void releaseInputsOf(const ClientPtr& client);

  DesktopController& controller_;
  std::unique_ptr<QWebSocketServer> upgrader_;
  // Sockets handed to the upgrader, by peer address and port, until their WebSocket appears.
  std::map<std::pair<QString, quint16>, QPointer<QTcpSocket>> upgrading_;
  // Receiver of every signal connection; destroyed first, so no signal reaches a
  // half-destroyed controller.
  std::unique_ptr<QObject> context_;
};

}  // namespace glidex
