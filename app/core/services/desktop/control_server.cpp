#include "app/core/services/desktop/control_server.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>
#include <chrono>
#include <qcoro/qcorotimer.h>
#include <stdexcept>

#include "app/core/services/desktop/accessibility_monitor.h"
#include "app/core/services/desktop/file_transfer.h"
#include "app/core/services/desktop/http_request_head.h"
#include "app/core/services/desktop/keyboard_commands.h"
#include "app/core/services/desktop/message_dispatcher.h"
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
QCoro::Task<> releaseButtonsHeldBy(PointerCommands& pointer, QString clientId) {
  co_await pointer.releaseHeldBy(clientId);
}
QCoro::Task<> releaseKeysHeldBy(KeyboardCommands& keyboard, QString clientId) {
  co_await keyboard.releaseHeldBy(clientId);
}

void runIgnoringFailure(QCoro::Task<> task) { engine::startDetached(ignoringFailure(std::move(task))); }

}  // namespace

ControlServer::ControlServer(DesktopController& controller)
    : controller_(controller), context_(std::make_unique<QObject>()) {}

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
  controller_.httpServer = std::move(listener);
  controller_.serverRunning.set(true);
  controller_.log.info(QStringLiteral("Glidex server started on port %1").arg(listeningPort()));

  controller_.presence()._startBroadcastResponder();
  _startCleanupTimer();
  _startHealthCheck();
}

// ---- the front step: one HTTP request head per connection ----

void ControlServer::acceptPendingRequests() {
  QTcpServer* listener = controller_.httpServer.get();
  while (listener && listener->hasPendingConnections()) {
    QTcpSocket* socket = listener->nextPendingConnection();
    QObject::connect(socket, &QTcpSocket::disconnected, context_.get(), [this, socket] {
      // Still ours: refused, timed out or its upgrade failed.
      if (socket->parent() == controller_.httpServer.get() || socket->parent() == context_.get()) {
        if (std::erase_if(upgrading_, [socket](const auto& entry) { return entry.second == socket; }) > 0) {
          // Handed on but no WebSocket came of it: Qt refused the upgrade. Nobody
          // waits for an upgrade, so its failure is an uncaught error.
          engine::reportUncaughtError(std::make_exception_ptr(std::runtime_error(
              "WebSocket upgrade failed for " + remoteAddressOf(socket->peerAddress()).toStdString())));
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
    controller_.log.warning(QStringLiteral("Blocked IP tried to connect: ") + address);
    refuse(socket, 403, "Forbidden");
    return;
  }
  if (parsed == HttpRequestHead::Parse::Malformed || !head.isWebSocketUpgrade()) {
    refuse(socket, 400, "Bad Request");
    return;
  }
  if (head.hasWebOrigin()) {
    // A web page in a browser on this network must not drive the desktop.
    controller_.log.warning(QStringLiteral("Refused a browser page's connection from ") + address);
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
    }
    socket->setMaxAllowedIncomingFrameSize(kMaxIncomingMessageBytes);
    socket->setMaxAllowedIncomingMessageSize(kMaxIncomingMessageBytes);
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
  controller_.log.info(QStringLiteral("Client connected: ") + client->ip);

  // Subscribed at once: a phone that leaves during the accessibility prompt must not linger.
  QObject::connect(socket, &QWebSocket::disconnected, context_.get(), [this, client, socket] {
    _handleDisconnect(client);
    socket->deleteLater();
  });
  QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), context_.get(),
                   [this, client, socket](QAbstractSocket::SocketError) { _handleError(socket->errorString(), client); });
  QObject::connect(socket, &QWebSocket::textMessageReceived, context_.get(), [this, client](const QString& text) {
    // Not awaited: a message that waits may be overtaken by the ones behind it.
    engine::startDetached(controller_.dispatcher()._handleMessage(text, client));
  });
  QObject::connect(socket, &QWebSocket::binaryMessageReceived, context_.get(),
                   [this, client](const QByteArray& frame) { routeBinaryFrame(client, frame); });

  co_await controller_.accessibility()._promptAccessibilityIfNeeded(true);
  if (!guard || controller_.findClient(client->id) != client) co_return;

  try {
    const QByteArray publicKey = EncryptionUtils::generateLocalPublicKey(client->clientSession);
    engine::Value caps = engine::Value::array();
    for (const QString& capability : controller_.capabilities) caps.push_back(capability.toStdString());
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
  // A file chunk while an incoming file is open; the transfer decides whether it is written.
  controller_.fileTransfer().onChunk(client, frame);
}

void ControlServer::_handleError(const QString& error, const ClientPtr& client) {
  controller_.log.error(QStringLiteral("Client error: ") + error);
  _handleDisconnect(client);
}

void ControlServer::disconnectClient(const ClientPtr& client) {
  const auto it = controller_.clientChannels.find(client->id);
  if (it != controller_.clientChannels.end() && it->second) it->second->close();
  _handleDisconnect(client);
}

void ControlServer::_handleDisconnect(const ClientPtr& client) {
  // Only the first run for a phone releases anything: by a repeated run other
  // phones may hold buttons again.
  const bool firstRun = controller_.findClient(client->id) == client;

  // First of all, the phone's screen grant or stream ends, without notice.
  engine::startDetached(controller_.screenViewing().stopScreenFor(client->id));
  if (firstRun) {
    controller_.connectedClients.update([&](auto& clients) { std::erase(clients, client); });
    const auto channel = controller_.clientChannels.find(client->id);
    if (channel != controller_.clientChannels.end() && channel->second == client->channel) {
      controller_.clientChannels.erase(channel);
    }
    controller_.authenticatedClients.erase(client->id);
    controller_.nowPlayingSubscribers.erase(client->id);
    if (controller_.nowPlayingSubscribers.empty()) controller_.nowPlayingTimer.reset();
  }
  controller_.log.info(QStringLiteral("Client disconnected: ") + client->ip);

  const auto& registry = engine::ServiceRegistry::instance();
  const auto os = registry.isRegistered<SystemControlService>() ? registry.findShared<SystemControlService>()
                                                                   : std::shared_ptr<SystemControlService>();
  if (!os) controller_.log.info(QStringLiteral("No control service to release the phone's input"));
  if (os) runIgnoringFailure(showCursor(os));
  if (!firstRun) return;

  releaseInputsOf(client);
  if (controller_.laserOn && controller_.connectedClients.value().empty()) {
    controller_.laserOn = false;
    if (os) runIgnoringFailure(hideLaser(os));
  }
  controller_.fileTransfer().onClientDisconnected(client);
}

void ControlServer::releaseInputsOf(const ClientPtr& client) {
  // The phone's own holds first, so the per-phone bookkeeping knows it has left;
  // then, as the desktop-wide set says, every button still held and the modifiers.
  runIgnoringFailure(releaseButtonsHeldBy(controller_.pointer(), client->id));
  runIgnoringFailure(releaseKeysHeldBy(controller_.keyboard(), client->id));

  const auto& registry = engine::ServiceRegistry::instance();
  const auto buttons = std::exchange(controller_.pressedButtons, {});
  if (!registry.isRegistered<SystemControlService>()) return;
  const auto os = registry.findShared<SystemControlService>();
  for (const QString& button : buttons) runIgnoringFailure(releaseButton(os, button));
  runIgnoringFailure(releaseModifiers(os));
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
      controller_.dispatcher().pushToClient(*client, QStringLiteral("ping"), engine::Value::object());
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

}  // namespace glidex
