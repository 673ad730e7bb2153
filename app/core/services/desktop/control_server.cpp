#include "app/core/services/desktop/control_server.h"

#include <QHostAddress>
#include <QMetaObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>
#include <algorithm>
#include <chrono>
#include <limits>
#include <sys/resource.h>
#include <qcoro/qcorotimer.h>
#include <stdexcept>

#include "app/core/services/desktop/accessibility_monitor.h"
#include "app/core/services/desktop/capabilities_and_apps.h"
#include "app/core/services/desktop/file_transfer.h"
#include "app/core/services/desktop/frame_watch.h"
#include "app/core/services/desktop/http_request_head.h"
#include "app/core/services/desktop/keyboard_commands.h"
#include "app/core/services/desktop/message_dispatcher.h"
#include "app/core/services/desktop/now_playing.h"
#include "app/core/services/desktop/pointer_commands.h"
#include "app/core/services/desktop/presence_broadcaster.h"
#include "app/core/services/desktop_controller.h"
#include "app/core/services/screen/screen_viewing.h"
#include "app/core/services/system_control_service.h"
#include "app/core/utils/encryption_utils.h"
#include "app/core/utils/runtime_config.h"
#include "engine/state/detached_task.h"
#include "engine/state/service_registry.h"
#include "engine/state/uncaught_errors.h"

namespace glidex {
namespace {

using namespace std::chrono_literals;

constexpr auto kRetryDelay = 2s;
constexpr auto kHealthCheckInterval = 20s;
constexpr auto kCleanupInterval = 60s;
constexpr auto kRequestHeadTimeout = 10s;
constexpr auto kWaitingCheckInterval = 1s;
constexpr std::int64_t kPingAfterSeconds = 60;
constexpr std::int64_t kDropAfterSeconds = 120;
constexpr std::int64_t kCleanupAfterMinutes = 5;

QString remoteAddressOf(const QHostAddress& address) {
  return address.isNull() ? QStringLiteral("Unknown") : address.toString();
}

// The control interface calls a disconnect makes are courtesies: each runs on
// its own, and its failure changes nothing for the steps after it.
QCoro::Task<> ignoringFailure(QCoro::Task<> task) {
  try {
    co_await std::move(task);
  } catch (...) {
  }
}

QCoro::Task<> releaseButton(std::shared_ptr<SystemControlService> os, QString button) {
  co_await os->mouseUp(button);
}
QCoro::Task<> releaseModifiers(std::shared_ptr<SystemControlService> os) { co_await os->releaseModifiers(); }
QCoro::Task<> showCursor(std::shared_ptr<SystemControlService> os) { co_await os->showCursor(); }
QCoro::Task<> hideLaser(std::shared_ptr<SystemControlService> os) { co_await os->hideLaser(); }
QCoro::Task<> releaseCapsLock(KeyboardCommands& keyboard) { co_await keyboard.releaseCapsLock(); }

void runIgnoringFailure(QCoro::Task<> task) { engine::startDetached(ignoringFailure(std::move(task))); }

// Raises the soft limit on open descriptors to the hard limit; the soft limit in force.
std::int64_t raiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > std::numeric_limits<int>::max()) {
    return std::numeric_limits<int>::max();
  }
  return static_cast<std::int64_t>(limit.rlim_cur);
}

// Keeps count of a phone's text while its handling runs.
QCoro::Task<> countedWhileRunning(ClientPtr client, qsizetype size, QCoro::Task<> handling) {
  co_await std::move(handling);
  --client->messagesInProgress;
  client->textInProgress -= size;
}

constexpr auto kLetGoGrace = 1s;
constexpr auto kAcceptPause = 1s;
constexpr char kLettingGo[] = "glidexLettingGo";
// The waiting place a connection holds, on its TCP socket and then its WebSocket.
constexpr char kWaitingPlace[] = "glidexWaitingPlace";

}  // namespace

ControlServer::ControlServer(DesktopController& controller)
    : controller_(controller), strangerLog_(controller.log), context_(std::make_unique<QObject>()) {}

ControlServer::~ControlServer() {
  // Sever every connection before the sockets go, so nothing calls back into us.
  context_.reset();
}

std::uint16_t ControlServer::listeningPort() const {
  return controller_.httpServer && controller_.httpServer->isListening() ? controller_.httpServer->serverPort() : 0;
}

QCoro::Task<> ControlServer::startServer() {
  if (controller_.serverRunning.value()) co_return;
  const std::uint16_t port = RuntimeConfig::current().controlPort;
  // Before the port opens: every connection it accepts costs a descriptor.
  if (descriptorLimit_ == 0) descriptorLimit_ = raiseDescriptorLimit();

  auto listener = std::make_unique<QTcpServer>();
  if (!listener->listen(QHostAddress::AnyIPv4, port)) {
    const QString error = listener->errorString();
    controller_.log.error(QStringLiteral("Failed to start server: ") + error);
    if (controller_.startRetryCount >= kMaxStartAttempts - 1) {
      controller_.startRetryCount = 0;
      throw std::runtime_error("Failed to start server: " + error.toStdString());
    }
    ++controller_.startRetryCount;
    co_await QCoro::sleepFor(RuntimeConfig::current().scaled(kRetryDelay));
    co_await startServer();
    co_return;
  }

  controller_.startRetryCount = 0;
  upgrader_ = std::make_unique<QWebSocketServer>(QStringLiteral("Glidex"), QWebSocketServer::NonSecureMode);
  QObject::connect(upgrader_.get(), &QWebSocketServer::newConnection, context_.get(),
                   [this] { acceptPendingUpgrades(); });
  QObject::connect(listener.get(), &QTcpServer::newConnection, context_.get(), [this] { acceptPendingRequests(); });
  // Qt stops accepting for good when accept() fails (out of descriptors, say): try again shortly.
  QObject::connect(listener.get(), &QTcpServer::acceptError, context_.get(), [this](QAbstractSocket::SocketError) {
    QTcpServer* failed = controller_.httpServer.get();
    if (!failed) return;
    controller_.log.warning(QStringLiteral("Could not accept a connection: ") + failed->errorString());
    QTimer::singleShot(RuntimeConfig::current().scaled(kAcceptPause), failed, [failed] { failed->resumeAccepting(); });
  });
  controller_.httpServer = std::move(listener);
  controller_.serverRunning.set(true);
  controller_.log.info(QStringLiteral("Glidex server started on port %1").arg(listeningPort()));

  controller_.presence()._startBroadcastResponder();
  _startCleanupTimer();
  _startHealthCheck();
  waitingTimer_ = std::make_unique<QTimer>();
  waitingTimer_->setInterval(RuntimeConfig::current().scaled(kWaitingCheckInterval));
  QObject::connect(waitingTimer_.get(), &QTimer::timeout, context_.get(), [this] { _expireWaitingConnections(); });
  waitingTimer_->start();
}

// ---- the front step: one HTTP request head per connection ----

void ControlServer::acceptPendingRequests() {
  QTcpServer* listener = controller_.httpServer.get();
  while (listener && listener->hasPendingConnections()) {
    QTcpSocket* socket = listener->nextPendingConnection();
    socket->setReadBufferSize(kMaxUnreadBytesBeforeAuth);
    const bool shortOfDescriptors = descriptorsRunShort(*socket);
    const QString address = remoteAddressOf(socket->peerAddress());
    WaitingPlaces::Taken taken;
    if (!shortOfDescriptors) {
      taken = places_.take(address, [this, guard = QPointer<QTcpSocket>(socket)] {
        if (guard) closeDisplaced(*guard);
      });
    }
    if (taken.addressFull) {
      // This address has its share of the waiting places: others are still served.
      logAboutAddress(address, Logger::Level::Warning,
                      QStringLiteral("Refusing connections from ") + address +
                          QStringLiteral(": too many are waiting to authenticate"));
      socket->abort();
      socket->deleteLater();
      continue;
    }
    if (!taken.place) {
      // Refused before anything is read: running out of descriptors would stop
      // the program, and a crowd of strangers must not crowd out the phones.
      if (!refusingConnections_) {
        logAboutAddress(address, Logger::Level::Warning,
                        shortOfDescriptors
                            ? QStringLiteral("Refusing connections: file descriptors are running short")
                            : QStringLiteral("Refusing connections: too many are waiting to authenticate"));
      }
      refusingConnections_ = true;
      socket->abort();
      socket->deleteLater();
      if (shortOfDescriptors) {
        listener->pauseAccepting();
        QTimer::singleShot(RuntimeConfig::current().scaled(kAcceptPause), listener,
                           [listener] { listener->resumeAccepting(); });
        return;
      }
      continue;
    }
    refusingConnections_ = false;
    noteDisplacement(taken.displaced);
    const WaitingPlaces::Place place = *taken.place;
    socket->setProperty(kWaitingPlace, QVariant::fromValue(place));
    QObject::connect(socket, &QObject::destroyed, context_.get(), [this, place] { places_.release(place); });
    QObject::connect(socket, &QTcpSocket::disconnected, context_.get(), [this, socket] {
      // Still ours: refused, timed out or its upgrade failed.
      if (socket->parent() == controller_.httpServer.get() || socket->parent() == context_.get()) {
        if (std::erase_if(upgrading_, [socket](const auto& entry) { return entry.second == socket; }) > 0) {
          // Handed on but no WebSocket came of it: Qt refused the upgrade. A peer
          // causes this at will, so it is a warning, never a crash report.
          const QString address = remoteAddressOf(socket->peerAddress());
          logAboutAddress(address, Logger::Level::Warning, QStringLiteral("WebSocket upgrade failed for ") + address);
        }
        socket->deleteLater();
      }
    });
    QObject::connect(socket, &QTcpSocket::readyRead, context_.get(), [this, socket] { screenRequest(socket); });
    // A peer that never finishes its request head is not kept waiting for ever.
    auto* timeout = new QTimer(socket);
    timeout->setObjectName(QStringLiteral("requestHeadTimeout"));
    timeout->setSingleShot(true);
    QObject::connect(timeout, &QTimer::timeout, socket, [socket] { socket->abort(); });
    timeout->start(RuntimeConfig::current().scaled(kRequestHeadTimeout));
    if (socket->bytesAvailable() > 0) screenRequest(socket);
  }
}

bool ControlServer::descriptorsRunShort(const QTcpSocket& newest) const {
  // Descriptors are handed out lowest first: every number below the newest one is in use.
  const auto descriptor = static_cast<std::int64_t>(newest.socketDescriptor());
  return descriptorLimit_ > 0 && descriptor >= descriptorLimit_ - kDescriptorReserve;
}

bool ControlServer::isAuthenticated(const ConnectedClient& client) const {
  return controller_.authenticatedClients.contains(client.id);
}

void ControlServer::screenRequest(QTcpSocket* socket) {
  HttpRequestHead head;
  // Peek, not read: an upgrade is handed to the WebSocket server with its bytes unread.
  const QByteArray received = socket->peek(HttpRequestHead::kMaxHeadBytes + 4);
  const auto parsed = HttpRequestHead::parse(received, head);
  if (parsed == HttpRequestHead::Parse::Incomplete) return;

  QObject::disconnect(socket, &QTcpSocket::readyRead, context_.get(), nullptr);
  delete socket->findChild<QTimer*>(QStringLiteral("requestHeadTimeout"));

  const QString address = remoteAddressOf(socket->peerAddress());
  if (controller_.blockedIps.value().contains(address)) {
    logAboutAddress(address, Logger::Level::Warning, QStringLiteral("Blocked IP tried to connect: ") + address);
    refuse(socket, 403, "Forbidden");
    return;
  }
  if (parsed == HttpRequestHead::Parse::Malformed || !head.isWebSocketUpgrade()) {
    refuse(socket, 400, "Bad Request");
    return;
  }
  if (head.hasOrigin()) {
    // Only browsers send an Origin: a web page, local file or extension must not drive the desktop.
    logAboutAddress(address, Logger::Level::Warning, QStringLiteral("Refused a browser page's connection from ") + address);
    refuse(socket, 403, "Forbidden");
    return;
  }
  // Qt's WebSocket takes the socket without owning it: we keep it until its
  // WebSocket exists and then hand it over as a child (see acceptPendingUpgrades).
  // A socket whose upgrade fails is closed by Qt and goes with its connection.
  socket->setParent(context_.get());
  upgrading_[{socket->peerAddress().toString(), socket->peerPort()}] = socket;
  upgrader_->handleConnection(socket);
}

void ControlServer::refuse(QTcpSocket* socket, int status, QByteArrayView reason) {
  releaseWaitingPlace(*socket);
  socket->write(QByteArray("HTTP/1.1 ") + QByteArray::number(status) + ' ' + reason.toByteArray() +
                "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  socket->disconnectFromHost();
}

// ---- connections ----

void ControlServer::acceptPendingUpgrades() {
  while (upgrader_ && upgrader_->hasPendingConnections()) {
    QWebSocket* socket = upgrader_->nextPendingConnection();
    socket->setParent(context_.get());
    const auto tcp = upgrading_.extract({socket->peerAddress().toString(), socket->peerPort()});
    if (!tcp.empty() && tcp.mapped()) {
      tcp.mapped()->setParent(socket);
      socket->setProperty(kWaitingPlace, tcp.mapped()->property(kWaitingPlace));
    }
    // Not authenticated yet: a few KiB until "auth" succeeds (applyReadCaps).
    socket->setMaxAllowedIncomingFrameSize(kMaxUnauthenticatedFrameBytes);
    socket->setMaxAllowedIncomingMessageSize(kMaxUnauthenticatedFrameBytes);
    engine::startDetached(setUpConnection(socket));
  }
}

QString ControlServer::nextConnectionId() const {
  std::int64_t candidate = Clock::wallMillis();
  // Two phones accepted in the same millisecond must not share an id.
  while (controller_.findClient(QString::number(candidate))) ++candidate;
  return QString::number(candidate);
}

QCoro::Task<> ControlServer::setUpConnection(QWebSocket* socket) {
  QPointer<QWebSocket> guard(socket);
  auto client = std::make_shared<ConnectedClient>();
  client->id = nextConnectionId();
  client->ip = remoteAddressOf(socket->peerAddress());
  client->lastActivity = Clock::monotonicNow();
  client->channel = socket;

  controller_.connectedClients.update([&](auto& clients) { clients.push_back(client); });
  controller_.clientChannels[client->id] = socket;
  logAbout(*client, Logger::Level::Info, QStringLiteral("Client connected: ") + client->ip);

  // Subscribed at once: a phone that leaves during the accessibility prompt must not linger.
  QObject::connect(socket, &QWebSocket::disconnected, context_.get(), [this, client, socket] {
    _handleDisconnect(client);
    socket->deleteLater();
  });
  QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), context_.get(),
                   [this, client, socket](QAbstractSocket::SocketError) { _handleError(socket->errorString(), client); });
  QObject::connect(socket, &QWebSocket::textFrameReceived, context_.get(),
                   [this, client](const QString& frame, bool isLastFrame) { countTextFrame(client, frame, isLastFrame); });
  QObject::connect(socket, &QWebSocket::textMessageReceived, context_.get(),
                   [this, client](const QString& text) { receiveText(client, text); });
  QObject::connect(socket, &QWebSocket::binaryMessageReceived, context_.get(),
                   [this, client](const QByteArray& frame) { routeBinaryFrame(client, frame); });
  watchFrames(client, socket);

  co_await controller_.accessibility()._promptAccessibilityIfNeeded(true);
  const QStringList capabilities = co_await controller_.capabilitiesAndApps().handshakeCapabilities();
  if (!guard || controller_.findClient(client->id) != client) co_return;
  // The reply can only come once the handshake has gone out.
  client->waitingSlotEnds = Clock::monotonicNow() + kHandshakeReplyTimeout;

  try {
    const QByteArray publicKey = EncryptionUtils::generateLocalPublicKey(client->clientSession);
    engine::Value caps = engine::Value::array();
    for (const QString& capability : capabilities) caps.push_back(capability.toStdString());
    engine::Value handshake = engine::Value::object();
    handshake["type"] = "handshake";
    handshake["publicKey"] = publicKey.toBase64().toStdString();
    handshake["caps"] = std::move(caps);
    socket->sendTextMessage(QString::fromStdString(handshake.dump()));
  } catch (const std::exception& error) {
    controller_.log.error(QStringLiteral("Failed to generate key: ") + QString::fromUtf8(error.what()));
  }
}

void ControlServer::routeBinaryFrame(const ClientPtr& client, const QByteArray& frame) {
  if (!isAuthenticated(*client) && !withinBudget(client, frame.size())) return;
  // A file chunk while an incoming file is open; the transfer decides whether it is written.
  controller_.fileTransfer().onChunk(client, frame);
}

void ControlServer::applyReadCaps(const ConnectedClient& client) {
  const auto it = controller_.clientChannels.find(client.id);
  if (it == controller_.clientChannels.end() || !it->second) return;
  const bool authenticated = isAuthenticated(client);
  if (FrameWatch* watch = FrameWatch::of(it->second)) {
    watch->setReadBound(authenticated ? kReadAheadBytes : kMaxUnreadBytesBeforeAuth,
                        authenticated ? kMaxIncomingMessageBytes + kMaxFrameHeaderBytes : kMaxUnreadBytesBeforeAuth);
  }
  // Text messages are held to kMaxTextMessageBytes by countTextFrame.
  it->second->setMaxAllowedIncomingFrameSize(authenticated ? kMaxIncomingMessageBytes : kMaxUnauthenticatedFrameBytes);
  it->second->setMaxAllowedIncomingMessageSize(authenticated ? kMaxIncomingMessageBytes
                                                             : kMaxUnauthenticatedFrameBytes);
}

void ControlServer::countTextFrame(const ClientPtr& client, const QString& frame, bool isLastFrame) {
  QWebSocket* socket = client->channel;
  if (!socket) return;
  countPartialMessage(client, frame.size() * qint64{sizeof(QChar)}, isLastFrame);
  // Before "auth" the message cap is the frame cap already, and it holds for
  // a message in frames too.
  const bool authenticated = isAuthenticated(*client);
  const qint64 cap = authenticated ? kMaxTextMessageBytes : kMaxUnauthenticatedFrameBytes;
  if (client->textOfPartialMessage + frame.size() > cap) {
    // One frame as large as a binary message may be: too large for text.
    client->textOfPartialMessage = 0;
    letGo(socket, *client, QStringLiteral("a text message over its size limit"), QWebSocketProtocol::CloseCodeTooMuchData);
    return;
  }
  // The message cap stays high for binary messages; while a text message comes
  // in frames it is lowered to the text cap, so Qt stops it (1009) as soon as it passes.
  if (isLastFrame) {
    if (client->textOfPartialMessage > 0) applyReadCaps(*client);
    client->textOfPartialMessage = 0;
    return;
  }
  if (client->textOfPartialMessage == 0 && authenticated) socket->setMaxAllowedIncomingMessageSize(kMaxTextMessageBytes);
  client->textOfPartialMessage += frame.size();
}

// ---- what a connection holds beneath its messages ----

void ControlServer::watchFrames(const ClientPtr& client, QWebSocket* socket) {
  FrameWatch::Callbacks callbacks;
  callbacks.ping = [this, client](qsizetype payloadBytes) { receivePing(client, payloadBytes); };
  callbacks.read = [this, client](qint64 unreadBytes) { afterRead(client, unreadBytes); };
  auto* watch = new FrameWatch(socket, std::move(callbacks));
  watch->setReadBound(kMaxUnreadBytesBeforeAuth, kMaxUnreadBytesBeforeAuth);
  static bool toldPingsUnseen = false;
  if (!watch->seesPings() && !std::exchange(toldPingsUnseen, true)) {
    // The read bound and the unsent-bytes bound still hold; only the count of pings is missing.
    controller_.log.warning(QStringLiteral("This Qt does not show WebSocket pings: they are not counted"));
  }
  QObject::connect(socket, &QWebSocket::binaryFrameReceived, context_.get(),
                   [this, client](const QByteArray& frame, bool isLastFrame) {
                     countPartialMessage(client, frame.size(), isLastFrame);
                   });
}

void ControlServer::receivePing(const ClientPtr& client, qsizetype payloadBytes) {
  // Qt has answered it already: before "auth" it counts as a message of the budget.
  if (!isAuthenticated(*client)) {
    withinBudget(client, payloadBytes);
    return;
  }
  QWebSocket* socket = client->channel;
  if (!socket || client->pings.record(Clock::monotonicNow())) return;
  letGo(socket, *client, QStringLiteral("it pings faster than any phone"));
}

void ControlServer::afterRead(const ClientPtr& client, qint64 unreadBytes) {
  // The room counts, not only what fills it: a buffer grown for a large frame is
  // weighed before the frame arrives, so all connections together never read
  // past the bound.
  const FrameWatch* watch = client->channel ? FrameWatch::of(client->channel) : nullptr;
  client->unreadRoom = std::max(unreadBytes, watch ? watch->readRoom() : 0);
  weighUnfinished(client);
  // Qt's answers to pings go out without us: a peer that does not read them is let go here.
  if (QWebSocket* socket = client->channel) hasRoomToSend(*client, *socket);
}

void ControlServer::countPartialMessage(const ClientPtr& client, qint64 frameBytes, bool isLastFrame) {
  client->bytesOfPartialMessage = isLastFrame ? 0 : client->bytesOfPartialMessage + frameBytes;
  weighUnfinished(client);
}

void ControlServer::weighUnfinished(const ClientPtr& client) {
  QWebSocket* socket = client->channel;
  if (!socket || socket->property(kLettingGo).toBool()) return;
  unfinished_.set(client->id, client->unreadRoom + client->bytesOfPartialMessage);
  const auto largest = unfinished_.largestPastBound();
  if (!largest) return;
  // It goes, and what it holds is no longer counted against the others.
  unfinished_.forget(*largest);
  const ClientPtr holder = controller_.findClient(*largest);
  if (!holder || !holder->channel) return;
  letGo(holder->channel, *holder, QStringLiteral("the messages still arriving from all phones hold too much memory"),
        QWebSocketProtocol::CloseCodeTooMuchData);
}

void ControlServer::receiveText(const ClientPtr& client, QString text) {
  QWebSocket* socket = client->channel;
  if (!socket || socket->state() != QAbstractSocket::ConnectedState || text.size() > kMaxTextMessageBytes) return;
  if (!isAuthenticated(*client) && !withinBudget(client, text.size())) return;
  const int maxMessages = isAuthenticated(*client) ? kMaxMessagesInProgress : kMaxUnauthenticatedMessagesInProgress;
  if (client->messagesInProgress >= maxMessages || client->textInProgress + text.size() > kMaxTextInProgress) {
    letGo(socket, *client, QStringLiteral("too many messages waiting"));
    return;
  }
  // Not awaited: the dispatcher keeps the phone's commands in order itself, and a
  // message that waits for a dialog does not hold up the ones behind it.
  const qsizetype size = text.size();
  ++client->messagesInProgress;
  client->textInProgress += size;
  QCoro::Task<> handling = controller_.dispatcher()._handleMessage(std::move(text), client);
  engine::startDetached(countedWhileRunning(client, size, std::move(handling)));
}

bool ControlServer::hasRoomToSend(const ConnectedClient& client, QWebSocket& channel) {
  const qint64 limit = isAuthenticated(client) ? kMaxUnsentBytes : kMaxUnauthenticatedUnsentBytes;
  if (channel.bytesToWrite() <= limit) return true;
  letGo(&channel, client, QStringLiteral("it does not read what it is sent"));
  return false;
}

bool ControlServer::withinBudget(const ClientPtr& client, qint64 bytes) {
  ++client->messagesBeforeAuth;
  client->bytesBeforeAuth += bytes;
  if (client->messagesBeforeAuth <= kUnauthenticatedMessageBudget &&
      client->bytesBeforeAuth <= kUnauthenticatedByteBudget) {
    return true;
  }
  if (QWebSocket* socket = client->channel) letGo(socket, *client, QStringLiteral("too much sent before \"auth\""));
  return false;
}

void ControlServer::startWaitingForAuth(ConnectedClient& client) {
  if (!isAuthenticated(client)) client.waitingSlotEnds = Clock::monotonicNow() + kAuthTimeout;
}

void ControlServer::letGo(const ConnectedClient& client, const QString& why) {
  if (QWebSocket* socket = client.channel) letGo(socket, client, why);
}

void ControlServer::logAbout(const ConnectedClient& client, Logger::Level level, const QString& line) {
  if (isAuthenticated(client)) {
    controller_.log.log(level, line);
  } else {
    strangerLog_.write(level, client.ip, line);
  }
}

void ControlServer::logAboutAddress(const QString& address, Logger::Level level, const QString& line) {
  strangerLog_.write(level, address, line);
}

void ControlServer::letGo(QWebSocket* socket, const ConnectedClient& client, const QString& why,
                          QWebSocketProtocol::CloseCode code) {
  if (socket->property(kLettingGo).toBool()) return;
  logAbout(client, Logger::Level::Warning, QStringLiteral("Closed the connection of ") + client.ip + QStringLiteral(": ") + why);
  closeThenCutOff(socket, code);
}

void ControlServer::closeThenCutOff(QWebSocket* socket, QWebSocketProtocol::CloseCode code) {
  if (socket->property(kLettingGo).toBool()) return;
  socket->setProperty(kLettingGo, true);
  // Nothing more is read from it: Qt would go on answering its pings meanwhile.
  if (FrameWatch* watch = FrameWatch::of(socket)) watch->stopReading();
  // Closed from the event loop, not inside the send or receive that found it out;
  // a peer that does not read the close either is cut off shortly after.
  QPointer<QWebSocket> guard(socket);
  QMetaObject::invokeMethod(
      socket,
      [guard, code] {
        if (!guard) return;
        guard->close(code);
        QTimer::singleShot(RuntimeConfig::current().scaled(kLetGoGrace), guard.data(), [guard] {
          if (guard) guard->abort();
        });
      },
      Qt::QueuedConnection);
}

void ControlServer::_handleError(const QString& error, const ClientPtr& client) {
  logAbout(*client, Logger::Level::Error, QStringLiteral("Client error: ") + error);
  _handleDisconnect(client);
}

void ControlServer::disconnectClient(const ClientPtr& client) {
  const auto it = controller_.clientChannels.find(client->id);
  if (it != controller_.clientChannels.end() && it->second) it->second->close();
  _handleDisconnect(client);
}

void ControlServer::_handleDisconnect(const ClientPtr& client) {
  // Only the first run for a phone removes it and lets go of the buttons: by a
  // repeated run other phones may hold buttons again.
  const bool firstRun = controller_.findClient(client->id) == client;
  const bool wasAuthenticated = isAuthenticated(*client);

  // First of all, the phone's screen grant or stream ends, without notice.
  engine::startDetached(controller_.screenViewing().stopScreenFor(client->id));
  if (firstRun) {
    controller_.connectedClients.update([&](auto& clients) { std::erase(clients, client); });
    const auto channel = controller_.clientChannels.find(client->id);
    if (channel != controller_.clientChannels.end() && channel->second == client->channel) {
      controller_.clientChannels.erase(channel);
    }
    controller_.authenticatedClients.erase(client->id);
    controller_.nowPlaying().endSubscriptionOf(client->id);
    unfinished_.forget(client->id);
    if (client->channel) releaseWaitingPlace(*client->channel);
    controller_.dispatcher().connectionLeft(*client);
  }
  const QString disconnected = QStringLiteral("Client disconnected: ") + client->ip;
  if (wasAuthenticated) {
    controller_.log.info(disconnected);
  } else {
    strangerLog_.write(Logger::Level::Info, client->ip, disconnected);
  }

  const auto& registry = engine::ServiceRegistry::instance();
  const auto os = registry.isRegistered<SystemControlService>() ? registry.findShared<SystemControlService>()
                                                                   : std::shared_ptr<SystemControlService>();
  if (!os) controller_.log.info(QStringLiteral("No control service to release the phone's input"));
  if (os) runIgnoringFailure(showCursor(os));
  if (!firstRun) {
    // Buttons pressed since belong to other phones; the modifiers go up again.
    if (os) runIgnoringFailure(releaseModifiers(os));
    return;
  }

  releaseInputsOf(client);

  if (controller_.laserOn && controller_.connectedClients.value().empty()) {
    controller_.laserOn = false;
    if (os) runIgnoringFailure(hideLaser(os));
  }
  controller_.fileTransfer().onClientDisconnected(client);
}

void ControlServer::releaseInputsOf(const ClientPtr& client) {
  // Desktop-wide, as the sets say: every button still held (through any phone, once
  // each), then the modifiers, and caps lock when a phone holds it down (the
  // modifier release does not name it). From now on the phone's late presses are dropped.
  const bool capsLockHeld = controller_.keyboard().isCapsLockHeld();
  controller_.pointer().forgetClient(client->id);
  controller_.keyboard().forgetClient(client->id);

  const auto& registry = engine::ServiceRegistry::instance();
  const auto buttons = std::exchange(controller_.pressedButtons, {});
  if (!registry.isRegistered<SystemControlService>()) return;
  const auto os = registry.findShared<SystemControlService>();
  for (const QString& button : buttons) runIgnoringFailure(releaseButton(os, button));
  runIgnoringFailure(releaseModifiers(os));
  if (capsLockHeld) runIgnoringFailure(releaseCapsLock(controller_.keyboard()));
}

// ---- waiting places ----

void ControlServer::authenticated(const ConnectedClient& client) {
  if (client.channel) releaseWaitingPlace(*client.channel);
}

void ControlServer::releaseWaitingPlace(const QObject& connection) {
  const QVariant place = connection.property(kWaitingPlace);
  if (place.isValid()) places_.release(place.value<WaitingPlaces::Place>());
}

void ControlServer::closeDisplaced(QTcpSocket& socket) {
  // Upgraded: its WebSocket is closed like a connection let go, without a line of its own.
  if (auto* channel = qobject_cast<QWebSocket*>(socket.parent())) {
    closeThenCutOff(channel, QWebSocketProtocol::CloseCodePolicyViolated);
    return;
  }
  // Still in the front step or the upgrade: nothing to say to it yet.
  std::erase_if(upgrading_, [&socket](const auto& entry) { return entry.second == &socket; });
  socket.abort();
}

void ControlServer::noteDisplacement(const std::optional<QString>& displaced) {
  if (!displaced) {
    displacing_ = false;
    return;
  }
  // One line for a run of them: a crowd that keeps coming back would otherwise fill
  // the log. Limited as a line of its own, not as one about the crowd's address.
  if (!std::exchange(displacing_, true)) {
    logAboutAddress(QStringLiteral("the waiting places"), Logger::Level::Warning,
                    QStringLiteral("Waiting places are full: closing the oldest waiting connections of the "
                                   "addresses holding the most (first ") +
                        *displaced + QStringLiteral(") to make room for other addresses"));
  }
}

// ---- liveness ----

void ControlServer::_startHealthCheck() {
  auto timer = std::make_unique<QTimer>();
  timer->setInterval(RuntimeConfig::current().scaled(kHealthCheckInterval));
  QObject::connect(timer.get(), &QTimer::timeout, context_.get(), [this] { _healthCheckPass(); });
  timer->start();
  controller_.healthCheckTimer = std::move(timer);
}

void ControlServer::_startCleanupTimer() {
  auto timer = std::make_unique<QTimer>();
  timer->setInterval(RuntimeConfig::current().scaled(kCleanupInterval));
  QObject::connect(timer.get(), &QTimer::timeout, context_.get(), [this] { _cleanupInactiveClients(); });
  timer->start();
  controller_.cleanupTimer = std::move(timer);
}

void ControlServer::_healthCheckPass() {
  if (!controller_.serverRunning.value()) return;
  const auto now = Clock::monotonicNow();
  std::vector<ClientPtr> silent;
  for (const ClientPtr& client : std::vector(controller_.connectedClients.value())) {
    const auto idle = std::chrono::duration_cast<std::chrono::seconds>(now - client->lastActivity).count();
    if (idle < kPingAfterSeconds) continue;
    if (idle <= kDropAfterSeconds) {
      // Keyed phones get it even before "auth" (one may wait at its password
      // screen); phones without a key get nothing, as nothing goes out in plain text.
      controller_.dispatcher()._sendToClient(*client, QStringLiteral("ping"), engine::Value::object());
    } else {
      silent.push_back(client);
    }
  }
  for (const ClientPtr& client : silent) disconnectClient(client);
}

void ControlServer::_cleanupInactiveClients() {
  const auto now = Clock::monotonicNow();
  std::vector<ClientPtr> idle;
  for (const ClientPtr& client : controller_.connectedClients.value()) {
    if (std::chrono::duration_cast<std::chrono::minutes>(now - client->lastActivity).count() > kCleanupAfterMinutes) {
      idle.push_back(client);
    }
  }
  for (const ClientPtr& client : idle) disconnectClient(client);
}

void ControlServer::_expireWaitingConnections() {
  strangerLog_.endExpiredWindows();
  const auto now = Clock::monotonicNow();
  for (const ClientPtr& client : std::vector(controller_.connectedClients.value())) {
    if (isAuthenticated(*client) || now < client->waitingSlotEnds) continue;
    letGo(*client, client->encrypted ? QStringLiteral("it did not authenticate in time")
                                     : QStringLiteral("it did not send its handshake reply in time"));
  }
}

}  // namespace glidex
