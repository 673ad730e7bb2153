/*
 * Sets up a running DesktopController for end-to-end tests, with a recording FakeSystemControl and
 * a SettingsController registered as services. SetUp clears the service registry, registers both
 * services, and stores an empty password as Loaded. It then sends every log line into lines
 * (warnings also into warnings), saves the runtime config, and starts the server on a port the
 * system picks. TearDown undoes these steps in reverse order, so that no state carries over into
 * the next test. The helpers open phones against the port, find the single connected client, and
 * search the captured log.
 */
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStringList>
#include <memory>

#include "app/core/services/desktop/control_server.h"
#include "app/core/services/desktop_controller.h"
#include "app/core/services/settings_controller.h"
#include "app/core/utils/clock.h"
#include "app/core/utils/logger.h"
#include "app/core/utils/runtime_config.h"
#include "engine/state/service_registry.h"
#include "tests/support/fake_system_control.h"
#include "tests/support/phone_client.h"

namespace glidex::test {

// A DesktopController whose control server listens on a free loopback port,
// with a recording control service and a known password; log lines are kept.
class MainRoadFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& registry = engine::ServiceRegistry::instance();
    // Services left by a previous test would otherwise still be found through the singleton.
    registry.resetForTests();
    os = std::make_shared<FakeSystemControl>();
    registry.put<SystemControlService>(os, true);
    settings = std::make_shared<SettingsController>();
    registry.put<SettingsController>(settings, true);
    // Let its own load of the stored password settle first, so it cannot overwrite ours.
    waitUntil([this] { return settings->passwordState.value() != SettingsController::PasswordState::Loading; });
    setPassword(QString());

    // The sink captures this, so TearDown must put the previous sink back before the fixture goes
    // away.
    previousSink = Logger::setSink([this](Logger::Level level, const QString& line) {
      lines.append(line);
      if (level == Logger::Level::Warning) warnings.append(line);
    });
    savedConfig = RuntimeConfig::current();
    // A port of 0 lets the server take any free port; the real one is read back below.
    RuntimeConfig::current().controlPort = 0;
    controller = std::make_unique<DesktopController>();
    controller->capabilities = {QStringLiteral("displays"), QStringLiteral("screen_v1")};
    // The task yields a value only on failure, so a value here means the server did not start.
    ASSERT_FALSE(finishTask(controller->server().startServer()).has_value());
    port = controller->server().listeningPort();
    ASSERT_NE(port, 0);
  }

  void TearDown() override {
    if (controller) finishTask(controller->stopServer());
    // The condition never holds, so this is a fixed 20 ms pause that lets queued work from the
    // stop run before the controller is destroyed.
    waitUntil([] { return false; }, std::chrono::milliseconds(20));
    controller.reset();
    Logger::setSink(previousSink);
    // Undoes any clock override that a test installed.
    Clock::resetForTests();
    RuntimeConfig::current() = savedConfig;
    engine::ServiceRegistry::instance().resetForTests();
  }

  void setPassword(const QString& password) {
    // Both fields are set so that auth sees a loaded password and does not wait.
    settings->password.set(password);
    settings->passwordState.set(SettingsController::PasswordState::Loaded);
  }

  // A phone that has connected, keyed and (unless told otherwise) authenticated.
  std::unique_ptr<PhoneClient> phone(bool authenticate = true, const std::optional<QString>& password = {}) {
    // Steps use EXPECT rather than ASSERT, so a failed step is recorded but the client is still
    // returned.
    auto client = std::make_unique<PhoneClient>();
    EXPECT_TRUE(client->connectTo(port));
    EXPECT_TRUE(client->handshake());
    if (authenticate) {
      EXPECT_TRUE(client->auth(password));
    }
    return client;
  }

  ClientPtr onlyClient() const {
    const auto& clients = controller->connectedClients.value();
    // Returns nullptr whenever there are zero clients or several.
    return clients.size() == 1 ? clients.front() : nullptr;
  }

  bool logged(const QString& fragment) const {
    return std::any_of(lines.begin(), lines.end(), [&](const QString& line) { return line.contains(fragment); });
  }
  bool waitForLog(const QString& fragment) {
    return waitUntil([&] { return logged(fragment); });
  }

  std::shared_ptr<FakeSystemControl> os;
  std::shared_ptr<SettingsController> settings;
  std::unique_ptr<DesktopController> controller;
  quint16 port = 0;
  QStringList lines;
  QStringList warnings;
  Logger::Sink previousSink;
  RuntimeConfig savedConfig;
};

}  // namespace glidex::test
