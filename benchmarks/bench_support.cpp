#include "benchmarks/bench_support.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QWebSocket>
#include <QWebSocketServer>
#include <ctime>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/core/services/desktop/control_server.h"
#include "app/core/services/desktop_controller.h"
#include "app/core/services/settings_controller.h"
#include "app/core/utils/logger.h"
#include "app/core/utils/clock.h"
#include "app/core/utils/encryption_utils.h"
#include "app/core/utils/runtime_config.h"
#include "engine/state/detached_task.h"
#include "engine/state/service_registry.h"
#include "tests/support/phone_client.h"

namespace bench {

void preferOffscreenPlatform() {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
}

int argOr(int argc, char** argv, int index, int fallback) {
  return argc > index ? std::max(1, std::atoi(argv[index])) : fallback;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index), values.end());
  return values[index];
}

void silenceLogs() {
  glidex::Logger::setSink({});
  glidex::Logger::setConsoleEnabled(false);
}

void registerSettingsWithoutPassword() {
  auto settings = std::make_shared<glidex::SettingsController>();
  engine::ServiceRegistry::instance().put<glidex::SettingsController>(settings, true);
  // Let its own load of the stored password run first, so it cannot overwrite ours.
  QCoreApplication::processEvents();
  settings->password.set(QString());
  settings->passwordState.set(glidex::SettingsController::PasswordState::Loaded);
}

quint16 startControlServer(glidex::DesktopController& controller) {
  glidex::RuntimeConfig::current().controlPort = 0;
  engine::startDetached(controller.server().startServer());
  if (!glidex::test::waitUntil([&] { return controller.serverRunning.value(); })) {
    std::fprintf(stderr, "the control server did not start\n");
    return 0;
  }
  return controller.server().listeningPort();
}

bool connectPhone(glidex::test::PhoneClient& phone, quint16 port) {
  return phone.connectTo(port) && phone.handshake() && phone.auth();
}

void stopControlServer(glidex::DesktopController& controller) {
  engine::startDetached(controller.stopServer());
  QCoreApplication::processEvents();
}

double threadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct MinimalControlServer::Connection {
  QWebSocket* socket = nullptr;
  glidex::ClientSession session;
  bool keyed = false;
};

MinimalControlServer::MinimalControlServer()
    : server_(std::make_unique<QWebSocketServer>(QStringLiteral("baseline"), QWebSocketServer::NonSecureMode)) {
  QObject::connect(server_.get(), &QWebSocketServer::newConnection, this, [this] { accept(); });
}

MinimalControlServer::~MinimalControlServer() = default;

quint16 MinimalControlServer::listen() {
  return server_->listen(QHostAddress::LocalHost, 0) ? server_->serverPort() : 0;
}

void MinimalControlServer::accept() {
  while (server_->hasPendingConnections()) {
    auto connection = std::make_unique<Connection>();
    Connection* raw = connection.get();
    raw->socket = server_->nextPendingConnection();
    raw->socket->setParent(this);
    connections_.push_back(std::move(connection));
    QObject::connect(raw->socket, &QWebSocket::textMessageReceived, this,
                     [this, raw](const QString& text) { receive(*raw, text); });
    QObject::connect(raw->socket, &QWebSocket::disconnected, this, [this, raw] {
      raw->socket->deleteLater();
      std::erase_if(connections_, [raw](const auto& c) { return c.get() == raw; });
    });
    const QByteArray key = glidex::EncryptionUtils::generateLocalPublicKey(raw->session);
    raw->socket->sendTextMessage(QStringLiteral(R"({"type":"handshake","publicKey":"%1","caps":["displays"]})")
                                     .arg(QString::fromLatin1(key.toBase64())));
  }
}

void MinimalControlServer::receive(Connection& connection, const QString& text) {
  try {
    if (!connection.keyed) {
      const auto reply = engine::Value::parse(text.toStdString());
      const auto key = glidex::EncryptionUtils::decodeBase64Strict(
          QByteArray::fromStdString(reply.at("publicKey").get<std::string>()));
      if (!key) return;
      glidex::EncryptionUtils::deriveSessionKey(connection.session, *key);
      connection.keyed = true;
      return;
    }
    const auto plain = glidex::EncryptionUtils::decryptText(connection.session, text);
    if (!plain) return;
    const auto message = engine::Value::parse(plain->begin(), plain->end());
    const std::string& type = message.at("type").get_ref<const std::string&>();
    if (type == "mouse_move") {
      const auto& data = message.at("data");
      if (onMove) onMove(data.value("dx", 0.0), data.value("dy", 0.0));
    } else if (type == "auth") {
      reply(connection, "auth_success");
    } else if (type == "ping") {
      reply(connection, "pong");
    }
  } catch (const std::exception&) {
  }
}

void MinimalControlServer::reply(Connection& connection, const char* type) {
  engine::Value envelope = engine::Value::object();
  envelope["type"] = type;
  envelope["data"] = engine::Value::object();
  envelope["timestamp"] = glidex::Clock::wallMillis();
  const std::string json = envelope.dump();
  connection.socket->sendTextMessage(
      QString::fromLatin1(glidex::EncryptionUtils::encryptText(connection.session, QByteArrayView(json))));
}

}  // namespace bench
