/*
 * Checks how the desktop's capability list and its app and display replies are built.
 * CapabilitiesTest puts a real MacOSControlService over a FakeHostChannel into the service
 * registry. It then lets DesktopController compute or refresh the list while the channel answers
 * the host probes, and captures the Info line that reports the result. AppsAndDisplaysTest instead
 * sends whole phone messages through MainRoadFixture's dispatcher and compares the replies, and
 * the calls that reach the fake host, byte for byte.
 */
#include "app/core/services/desktop/capabilities_and_apps.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <memory>

#include "app/core/services/desktop_controller.h"
#include "app/core/services/macos_control_service.h"
#include "app/core/utils/logger.h"
#include "engine/state/service_registry.h"
#include "tests/app/main_road_fixture.h"
#include "tests/support/fake_host_channel.h"
#include "tests/support/fake_system_control.h"

namespace glidex {
namespace {

using engine::MethodResponse;
using engine::Value;

// ---- the capability list, computed over the real control service ----

class CapabilitiesTest : public ::testing::Test {
 protected:
  // The registry is emptied before the control service goes in and before the controller is built,
  // so nothing left by an earlier test is in place while the controller starts.
  void SetUp() override {
    engine::ServiceRegistry::instance().resetForTests();
    engine::ServiceRegistry::instance().put<SystemControlService>(
        std::make_shared<MacOSControlService>(host.libraryMessenger()), true);
    controller = std::make_unique<DesktopController>();
    // Only Info lines that start with "Capabilities: " are kept, so each check below can count
    // exactly the report lines; the sink in place before is saved so TearDown can restore it.
    previousSink_ = Logger::setSink([this](Logger::Level level, const QString& line) {
      if (level == Logger::Level::Info && line.startsWith("Capabilities: ")) infos.push_back(line);
    });
  }
  void TearDown() override {
    // The controller is destroyed before the sink is restored, so any line it logs while going
    // still lands in this test's sink.
    controller.reset();
    Logger::setSink(previousSink_);
    engine::ServiceRegistry::instance().resetForTests();
  }

  FakeHostChannel host;
  std::unique_ptr<DesktopController> controller;
  std::vector<QString> infos;

 private:
  Logger::Sink previousSink_;
};

// The rows fix the rules and the order: displays is always listed, screen_v1 only when viewing is
// allowed, window_move on a true supportsWindowMove, now_playing on a true first probe and
// media_seek on a true second one. Null and error answers count as false. For "seek refused", the
// first probe answers yes, giving now_playing, and the second answers no, so media_seek is left
// out and two probes are counted.
TEST_F(CapabilitiesTest, TheListFollowsTheSettingAndWhatTheHostSupports) {
  const MethodResponse yes = MethodResponse::success(true);
  const MethodResponse no = MethodResponse::success(false);
  const MethodResponse null = MethodResponse::success(nullptr);
  const MethodResponse failed = MethodResponse::error("ERROR", "host failed");
  struct Case {
    const char* name;
    bool allowScreenViewing;
    MethodResponse windowMove;
    std::vector<MethodResponse> nowPlaying;  // answers to the first and second probe
    QStringList expected;
    bool nowPlayingSupported;
  };
  const Case cases[] = {
      {"everything",
       true,
       yes,
       {yes, yes},
       {"displays", "screen_v1", "window_move", "now_playing", "media_seek"},
       true},
      {"viewing off", false, yes, {yes, yes}, {"displays", "window_move", "now_playing", "media_seek"}, true},
      {"sandboxed host", true, no, {no}, {"displays", "screen_v1"}, false},
      {"seek refused", false, no, {yes, no}, {"displays", "now_playing"}, true},
      {"null answers", false, null, {null}, {"displays"}, false},
      {"failing host", false, failed, {failed}, {"displays"}, false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    host.clearCalls();
    infos.clear();
    controller->allowScreenViewing.set(row.allowScreenViewing);
    host.answerWith("supportsWindowMove", [&](const Value&) { return row.windowMove; });
    // The counter is shared with the handler the host keeps, so the test can read how often
    // supportsNowPlaying was asked after the computation returns.
    auto probes = std::make_shared<std::size_t>(0);
    host.answerWith("supportsNowPlaying", [&, probes](const Value&) {
      // Past the end of a row's answers the last one repeats, so an extra probe shows up only in
      // the count check below.
      return row.nowPlaying.at(std::min((*probes)++, row.nowPlaying.size() - 1));
    });

    // finishTask runs the coroutine to its end and yields a value only on failure, so ASSERT_FALSE
    // means the computation finished without error.
    ASSERT_FALSE(finishTask(controller->capabilitiesAndApps()._computeCapabilities()));
    EXPECT_EQ(controller->capabilities, row.expected);
    EXPECT_EQ(controller->nowPlayingSupported, row.nowPlayingSupported);
    EXPECT_EQ(*probes, row.nowPlaying.size()) << "the seek probe is asked only when now playing is supported";
    EXPECT_EQ(host.methods().front(), "supportsNowPlaying");
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0], "Capabilities: [" + row.expected.join(", ") + "]");
  }
}

// Stores the coroutine's result through a reference, so finishTask can drive a task that itself
// returns nothing.
QCoro::Task<> handshakeInto(CapabilitiesAndApps& capabilities, QStringList& caps) {
  caps = co_await capabilities.handshakeCapabilities();
}

TEST_F(CapabilitiesTest, EachHandshakeOffersWindowMovesByWhatTheHostAnswersThen) {
  struct Case {
    const char* name;
    QStringList computed;
    bool windowMoveNow;
    QStringList expected;
  };
  // At each handshake, window_move is added or removed to match the host's current answer, in its
  // fixed place after displays and screen_v1 and before now_playing; the other entries stay as
  // computed.
  const Case cases[] = {
      {"a window manager came",
       {"displays", "screen_v1", "now_playing"},
       true,
       {"displays", "screen_v1", "window_move", "now_playing"}},
      {"came, viewing off",
       {"displays", "now_playing", "media_seek"},
       true,
       {"displays", "window_move", "now_playing", "media_seek"}},
      {"it went", {"displays", "window_move", "now_playing"}, false, {"displays", "now_playing"}},
      {"unchanged", {"displays", "screen_v1", "window_move"}, true, {"displays", "screen_v1", "window_move"}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    infos.clear();
    controller->capabilities = row.computed;
    host.answerWith("supportsWindowMove", [&](const Value&) { return MethodResponse::success(row.windowMoveNow); });
    QStringList caps;
    ASSERT_FALSE(finishTask(handshakeInto(controller->capabilitiesAndApps(), caps)));
    EXPECT_EQ(caps, row.expected);
    EXPECT_EQ(controller->capabilities, row.expected) << "kept for the next handshake";
    // A report line is logged only when the refresh changes the list, so the "unchanged" row
    // expects none.
    const bool changed = row.computed != row.expected;
    EXPECT_EQ(infos, changed ? std::vector<QString>{"Capabilities: [" + row.expected.join(", ") + "]"}
                             : std::vector<QString>{});
  }
}

// ---- replies to phones, through the dispatcher ----

class AppsAndDisplaysTest : public test::MainRoadFixture {};

// Both display request names and the get_running_apps alias answer with a "displays" message that
// holds the host's maps as given, plus their count; the alias never asks the host for running
// apps.
TEST_F(AppsAndDisplaysTest, DisplaysAreListedWithTheirCountAlsoUnderTheRunningAppsAlias) {
  os->displays = {Value::parse(R"({"id":"1","name":"Built-in","x":0,"y":0,"w":1512,"h":982,"scale":2.0,
                                   "pxW":3024,"pxH":1964,"primary":true})"),
                  Value::parse(R"({"id":"2","name":"LG","primary":false})")};
  auto phone = this->phone();
  for (const char* type : {"get_displays", "screen_displays", "get_running_apps"}) {
    SCOPED_TRACE(type);
    phone->send(type);
    const auto data = phone->waitFor("displays");
    ASSERT_TRUE(data);
    EXPECT_EQ((*data)["count"], 2);
    ASSERT_EQ((*data)["displays"].size(), 2u);
    EXPECT_EQ((*data)["displays"][0].dump(), os->displays[0].dump()) << "the host's maps, keys in order";
  }
  EXPECT_FALSE(os->methods().contains("getRunningApps"));
}

TEST_F(AppsAndDisplaysTest, ApplicationsAreListedWithTheirCount) {
  os->runningApps = {Value::parse(R"({"bundleId":"com.apple.Safari","name":"Safari","isRunning":true})")};
  auto phone = this->phone();
  // Each of the four names gets an apps_list reply; the exact dump also pins the key order, apps
  // before count.
  for (const char* type : {"get_apps", "running_apps", "get_dock_apps", "getApps"}) {
    SCOPED_TRACE(type);
    phone->send(type);
    const auto data = phone->waitFor("apps_list");
    ASSERT_TRUE(data);
    EXPECT_EQ(data->dump(), R"({"apps":[{"bundleId":"com.apple.Safari","name":"Safari","isRunning":true}],"count":1})");
  }
}

TEST_F(AppsAndDisplaysTest, AListThatCannotBeReadAnswersTheFailureShapeWithoutCount) {
  auto phone = this->phone();
  // A failed host call is answered with an empty list and the error text in place of count, and it
  // is logged. failNext affects only the next call, so the third request gets the normal reply for
  // an empty display list.
  os->failNext("getDisplays", "display list unavailable");
  phone->send("get_displays");
  auto data = phone->waitFor("displays");
  ASSERT_TRUE(data);
  EXPECT_EQ(data->dump(), R"({"displays":[],"error":"display list unavailable"})");
  EXPECT_TRUE(logged("Failed to get displays: display list unavailable"));

  os->failNext("getRunningApps", "no apps");
  phone->send("get_apps");
  data = phone->waitFor("apps_list");
  ASSERT_TRUE(data);
  EXPECT_EQ(data->dump(), R"({"apps":[],"error":"no apps"})");
  EXPECT_TRUE(logged("Failed to get apps: no apps"));

  // An empty list from the host is the normal reply.
  phone->send("get_displays");
  data = phone->waitFor("displays");
  ASSERT_TRUE(data);
  EXPECT_EQ(data->dump(), R"({"displays":[],"count":0})");
}

TEST_F(AppsAndDisplaysTest, IconsLaunchesAndWindowMovesTakeTheIdentifierAsGiven) {
  os->appIcon = "iVBORw0KGgo=";
  auto phone = this->phone();

  // The bundle id is read from either bundle_id or bundleId and echoed back as bundleId. An empty
  // icon from the host is still sent, while a request with no id gets no app_icon reply at all.
  phone->send("get_app_icon", Value::parse(R"({"bundle_id":"com.spotify.client"})"));
  auto icon = phone->waitFor("app_icon");
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->dump(), R"({"bundleId":"com.spotify.client","icon":"iVBORw0KGgo="})");

  os->appIcon.clear();
  phone->send("getAppIcon", Value::parse(R"({"bundleId":"com.apple.Notes"})"));
  icon = phone->waitFor("app_icon");
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->dump(), R"({"bundleId":"com.apple.Notes","icon":""})");

  phone->send("get_app_icon", Value::object());
  EXPECT_TRUE(phone->receivesNo("app_icon"));

  os->clearCalls();
  // A null bundleId falls back to bundle_id, and the host receives the id under bundleId; the
  // display id reaches moveWindowToDisplay as the same string.
  phone->send("launch_app", Value::parse(R"({"bundleId":null,"bundle_id":"com.apple.Music"})"));
  phone->send("move_window_to_display", Value::parse(R"({"display":"69733382"})"));
  ASSERT_TRUE(test::waitUntil([&] { return os->calls().size() >= 2; }));
  EXPECT_EQ(os->calls()[0].method, "launchApp");
  EXPECT_EQ(os->calls()[0].args.dump(), R"({"bundleId":"com.apple.Music"})");
  EXPECT_EQ(os->calls()[1].method, "moveWindowToDisplay");
  EXPECT_EQ(os->calls()[1].args.dump(), R"({"display":"69733382"})");
}

}  // namespace
}  // namespace glidex
