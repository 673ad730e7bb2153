#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <map>
#include <set>
#include <QString>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <qcoro/qcorotask.h>

#include "app/core/services/desktop/connected_client.h"
#include "app/core/services/desktop/unfinished_messages.h"
#include "app/core/services/desktop/waiting_places.h"
#include "app/core/utils/address_log_limiter.h"
#include "app/core/utils/logger.h"
#include "engine/channels/value.h"

#include <QTcpSocket>
#include <QWebSocketProtocol>

class QTimer;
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
  // What a phone may send, by its state. A frame or message over its cap closes
  // the connection (1009) as soon as its header shows it, before it is buffered.
  // Until "auth" succeeds only the handshake reply, "auth", "ping" and "pong" are
  // read: a few KiB. Then text messages up to 1 MiB, and binary messages (file
  // chunks) up to 16 MiB, in frames of any size within those bounds. The frame
  // header does not tell how a message will end, so a text frame is let in up to
  // the binary bound and the connection closed (1009) once it passes 1 MiB.
  static constexpr qint64 kMaxUnauthenticatedFrameBytes = 8 * 1024;
  static constexpr qint64 kMaxTextMessageBytes = 1024 * 1024;
  static constexpr qint64 kMaxIncomingMessageBytes = 16 * 1024 * 1024;
  // What a connection may hold unread in its socket (the system holds the peer
  // back beyond it): before "auth", the front step's request head included, a
  // few frames; then a small buffer that grows only while a frame larger than
  // it arrives, up to the largest frame with its header (see FrameWatch).
  static constexpr qint64 kMaxUnreadBytesBeforeAuth = 32 * 1024;
  static constexpr qint64 kReadAheadBytes = 64 * 1024;
  static constexpr qint64 kMaxFrameHeaderBytes = 14;
  // What all connections together may hold of messages still arriving; past it
  // the connection holding the most is closed (1009).
  static constexpr qint64 kMaxUnfinishedBytes = 64 * 1024 * 1024;
  // Everything a connection may send before "auth" succeeds, pings included;
  // past either, it is let go (1008).
  static constexpr int kUnauthenticatedMessageBudget = 40;
  static constexpr qint64 kUnauthenticatedByteBudget = 32 * 1024;
  // What a phone may keep the desktop holding: messages whose handling has not
  // ended (and their text), and bytes it has not read yet. Past either bound the
  // phone is let go (1008); nobody else waits for it.
  static constexpr int kMaxUnauthenticatedMessagesInProgress = 32;
  static constexpr int kMaxMessagesInProgress = 16384;  // a touchpad's minutes behind a dialog
  static constexpr qsizetype kMaxTextInProgress = 8 * 1024 * 1024;
  static constexpr qint64 kMaxUnauthenticatedUnsentBytes = 256 * 1024;
  static constexpr qint64 kMaxUnsentBytes = 16 * 1024 * 1024;
  // Connections that have not authenticated yet (front step, upgrade, keying, password),
  // in all and from one address, so a crowd from one address leaves room for a phone.
  // When all are taken, an address holding the most gives its oldest up to a newcomer
  // from an address holding at least two fewer (see WaitingPlaces).
  static constexpr int kMaxUnauthenticatedConnections = 32;
  static constexpr int kMaxUnauthenticatedConnectionsPerAddress = 8;
  // How long such a connection may hold its place: its handshake reply is due this
  // long after the handshake went out, then its successful "auth" this long after
  // the reply (time for a person to type the password). Nothing else extends them.
  static constexpr std::chrono::seconds kHandshakeReplyTimeout{10};
  static constexpr std::chrono::seconds kAuthTimeout{120};
  // Descriptors kept free for everything else the program opens.
  static constexpr int kDescriptorReserve = 64;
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

  // Sets the phone's read caps for its state (see above); run again after "auth".
  void applyReadCaps(const ConnectedClient& client);
  // Whether the phone has read enough of what it was sent to be sent more. When
  // not, it is being let go.
  bool hasRoomToSend(const ConnectedClient& client, QWebSocket& channel);

  // The phone keyed its session: its "auth" is due within kAuthTimeout.
  void startWaitingForAuth(ConnectedClient& client);
  // The phone authenticated: its waiting place is free for another.
  void authenticated(const ConnectedClient& client);
  // Lets a phone go (1008) for breaking a rule; the reason is logged.
  void letGo(const ConnectedClient& client, const QString& why);
  // A log line about a phone: lines about phones that have not authenticated are
  // limited per address and across addresses (see AddressLogLimiter), as anyone can cause them.
  void logAbout(const ConnectedClient& client, Logger::Level level, const QString& line);

  void _startHealthCheck();
  void _startCleanupTimer();
  // One pass of each liveness timer; public so tests can run them with an injected clock.
  void _healthCheckPass();
  void _cleanupInactiveClients();
  // Lets go of connections whose waiting slot has run out, and ends the log limit's windows.
  void _expireWaitingConnections();

 private:
  void acceptPendingRequests();
  void screenRequest(QTcpSocket* socket);
  void refuse(QTcpSocket* socket, int status, QByteArrayView reason);
  void acceptPendingUpgrades();
  QCoro::Task<> setUpConnection(QWebSocket* socket);
  void routeBinaryFrame(const ClientPtr& client, const QByteArray& frame);
  void receiveText(const ClientPtr& client, QString text);
  QCoro::Task<> handleText(ClientPtr client, QString text);
  void countTextFrame(const ClientPtr& client, const QString& frame, bool isLastFrame);
  // What a connection holds beneath its messages: pings, unread bytes, partial messages.
  void watchFrames(const ClientPtr& client, QWebSocket* socket);
  void receivePing(const ClientPtr& client, qsizetype payloadBytes);
  void afterRead(const ClientPtr& client, qint64 unreadBytes);
  void countPartialMessage(const ClientPtr& client, qint64 frameBytes, bool isLastFrame);
  void weighUnfinished(const ClientPtr& client);
  // Counts what a connection sends before "auth"; false (and the connection let go) past its budget.
  bool withinBudget(const ClientPtr& client, qint64 bytes);
  void logAboutAddress(const QString& address, Logger::Level level, const QString& line);
  // Closes the phone's connection from the event loop, and cuts it off if it does not go.
  void letGo(QWebSocket* socket, const ConnectedClient& client, const QString& why,
             QWebSocketProtocol::CloseCode code = QWebSocketProtocol::CloseCodePolicyViolated);
  bool isAuthenticated(const ConnectedClient& client) const;
  // The waiting places (see WaitingPlaces): a connection holds one from its
  // acceptance until it authenticates or goes.
  void releaseWaitingPlace(const QObject& connection);
  void closeDisplaced(QTcpSocket& socket);
  void noteDisplacement(const std::optional<QString>& displaced);
  static void closeThenCutOff(QWebSocket* socket, QWebSocketProtocol::CloseCode code);
  bool descriptorsRunShort(const QTcpSocket& newest) const;
  QString nextConnectionId() const;
  void releaseInputsOf(const ClientPtr& client);

  DesktopController& controller_;
  std::unique_ptr<QWebSocketServer> upgrader_;
  // Sockets handed to the upgrader, by peer address and port, until their WebSocket appears.
  std::map<std::pair<QString, quint16>, QPointer<QTcpSocket>> upgrading_;
  WaitingPlaces places_{kMaxUnauthenticatedConnections, kMaxUnauthenticatedConnectionsPerAddress};
  // Whether the last connection accepted took another's waiting place.
  bool displacing_ = false;
  // The soft descriptor limit after raising it at start.
  std::int64_t descriptorLimit_ = 0;
  bool refusingConnections_ = false;
  AddressLogLimiter strangerLog_;
  UnfinishedMessages unfinished_{kMaxUnfinishedBytes};
  std::unique_ptr<QTimer> waitingTimer_;
  // Receiver of every signal connection; destroyed first, so no signal reaches a
  // half-destroyed controller.
  std::unique_ptr<QObject> context_;
};

}  // namespace glidex
