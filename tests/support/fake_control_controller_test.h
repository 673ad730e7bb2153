#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <memory>

#include "app/core/services/desktop_controller.h"
#include "engine/state/service_registry.h"
#include "tests/support/fake_system_control.h"

namespace glidex::test {

// A DesktopController over a recording control service, with phones joined
// to and taken off its client list by hand.
class FakeControlControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::ServiceRegistry::instance().resetForTests();
    fake = std::make_shared<FakeSystemControl>();
    engine::ServiceRegistry::instance().put<SystemControlService>(fake);
    controller = std::make_unique<DesktopController>();
  }
  void TearDown() override {
    controller.reset();
    engine::ServiceRegistry::instance().resetForTests();
  }

  ClientPtr connect(const QString& id) {
    auto client = std::make_shared<ConnectedClient>();
    client->id = id;
    controller->connectedClients.update([&](auto& clients) { clients.push_back(client); });
    return client;
  }
  // The first half of a phone going: it leaves the list (its holds are released after).
  void leaveClientList(const ClientPtr& client) {
    controller->connectedClients.update([&](auto& clients) { std::erase(clients, client); });
  }

  std::shared_ptr<FakeSystemControl> fake;
  std::unique_ptr<DesktopController> controller;
};

}  // namespace glidex::test
