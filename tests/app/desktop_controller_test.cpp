// The controller's own lifecycle: stopping the server and starting it again.
#include <gtest/gtest.h>

#include "app/core/services/desktop/control_server.h"
#include "tests/app/main_road_fixture.h"

namespace glidex::test {
namespace {

using DesktopControllerTest = MainRoadFixture;

// Two phones are connected before the stop, so the checks below show that stopServer empties the
// client list, the channel map and the authenticated set, drops the HTTP server and all three
// timers, and closes each phone's socket within five seconds.
TEST_F(DesktopControllerTest, StopServerClosesEveryPhoneAndCanStartAgain) {
  auto first = phone();
  auto second = phone(false);
  ASSERT_EQ(controller->connectedClients.value().size(), 2u);

  // finishTask gives an error text when the task fails and nullopt when it succeeds, so
  // has_value() here means the stop failed.
  ASSERT_FALSE(finishTask(controller->stopServer()).has_value());
  EXPECT_FALSE(controller->serverRunning.value());
  EXPECT_TRUE(controller->connectedClients.value().empty());
  EXPECT_TRUE(controller->clientChannels.empty());
  EXPECT_TRUE(controller->authenticatedClients.empty());
  EXPECT_EQ(controller->httpServer, nullptr);
  EXPECT_EQ(controller->presenceTimer, nullptr);
  EXPECT_EQ(controller->cleanupTimer, nullptr);
  EXPECT_EQ(controller->healthCheckTimer, nullptr);
  EXPECT_TRUE(first->waitForDisconnected(std::chrono::seconds(5)));
  EXPECT_TRUE(second->waitForDisconnected(std::chrono::seconds(5)));

  // A second stop changes nothing; a new start listens again.
  ASSERT_FALSE(finishTask(controller->stopServer()).has_value());
  EXPECT_FALSE(controller->serverRunning.value());
  ASSERT_FALSE(finishTask(controller->server().startServer()).has_value());
  EXPECT_TRUE(controller->serverRunning.value());
  // The fixture's port is refreshed from the restarted listener before the next phone connects,
  // and the ping/pong round trip shows that the new server answers.
  port = controller->server().listeningPort();
  auto again = phone();
  again->send("ping");
  EXPECT_TRUE(again->waitFor("pong").has_value());
}

}  // namespace
}  // namespace glidex::test
