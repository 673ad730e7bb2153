/*
 * Runs the real program on a simulated desktop that has a root folder of installed bundles, two
 * displays, a full-screen front window and a paused Music player. SetUp writes the bundles and the
 * desktop JSON, starts the program and connects one authenticated phone. Tests change the playing
 * track by rewriting the desktop with replaceDesktop, then watch the pushes the phone receives and
 * the effects the program records. TearDown drops the phone before stopping the program.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/phone_client.h"
#include "tests/support/program_under_test.h"

namespace glidex::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Json = nlohmann::json;

// The real program on the simulated desktop: a running player whose track the
// test changes through the desktop's file (the stand-in interpreter reads it at
// every script), installed bundles under a root folder, a front window.
class NowPlayingAndAppsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
      GTEST_SKIP() << "no Secret Service session (run under scripts/with-test-session.sh)";
    }
    // Safari is installed but not running; Terminal sits one folder deeper, under Utilities.
    bundle("Applications/Safari.app", "com.apple.Safari");
    bundle("Applications/Utilities/Terminal.app", "com.apple.Terminal");
    ASSERT_TRUE(program.writeDesktop(QByteArray::fromStdString(desktop("Song A").dump())));
    ASSERT_TRUE(program.start());
    ASSERT_TRUE(program.waitForControlPort());
    phone = connectPhone();
  }

  void TearDown() override {
    phone.reset();
    program.stop();
  }

  std::unique_ptr<PhoneClient> connectPhone() {
    auto client = std::make_unique<PhoneClient>();
    EXPECT_TRUE(client->connectTo(program.controlPort()));
    EXPECT_TRUE(client->handshake(QStringLiteral("Now Playing Phone"), seconds(10)));
    EXPECT_TRUE(client->auth(std::nullopt, seconds(15)));
    return client;
  }

  // Writes a Contents/Info.plist that holds only CFBundleIdentifier. The results of mkpath and
  // open are not checked.
  void bundle(const QString& relative, const QString& identifier) {
    const QString path = root.filePath(relative) + "/Contents";
    QDir().mkpath(path);
    QFile plist(path + "/Info.plist");
    plist.open(QIODevice::WriteOnly);
    plist.write("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>" +
                identifier.toUtf8() + "</string></dict></plist>");
  }

  // The second display starts at x 1920, and its visible frame is 25 pixels shorter than the
  // frame. Editor is frontmost with a full-screen window. The track's id equals its title, so each
  // new title is also a new track.
  Json desktop(const std::string& title) const {
    Json second = {{"id", 2}, {"name", "Right"}, {"frame", {{"x", 1920}, {"y", 0}, {"w", 1920}, {"h", 1080}}},
                   {"visibleFrame", {{"x", 1920}, {"y", 0}, {"w", 1920}, {"h", 1055}}}};
    return {
        {"displays",
         {{{"id", 1}, {"name", "Primary"}, {"frame", {{"x", 0}, {"y", 0}, {"w", 1920}, {"h", 1080}}}}, second}},
        {"runningApplications",
         {{{"name", "Music"}, {"bundleId", "com.apple.Music"}, {"icon", "#ff0000"}},
          {{"name", "Editor"},
           {"bundleId", "com.editor"},
           {"pid", 700},
           {"window", {{"frame", {{"x", 10}, {"y", 10}, {"w", 400}, {"h", 300}}}, {"fullScreen", true}}}}}},
        {"applications", {{"root", root.path().toStdString()}, {"frontmost", "com.editor"}}},
        {"players",
         {{"Music",
           {{"state", "paused"},
            {"track", {{"title", title}, {"artist", "Artist"}, {"duration", 200}, {"position", 5}, {"id", title}}}}}}},
    };
  }

  std::vector<Json> effects(const std::string& kind) const { return program.effects(kind); }

  QTemporaryDir root;
  ProgramUnderTest program;
  std::unique_ptr<PhoneClient> phone;
};

TEST_F(NowPlayingAndAppsEndToEnd, SubscribersArePushedTrackChangesUntilTheyUnsubscribeOrLeave) {
  // Enabling a subscription brings an immediate push of the current track.
  phone->send("now_playing_subscribe", Json{{"enabled", true}});
  auto first = phone->waitFor("now_playing", seconds(10));
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["title"], "Song A");
  EXPECT_EQ((*first)["app"], "Music");
  EXPECT_EQ((*first)["active"], true);

  // A paused track that does not change sends nothing more.
  EXPECT_TRUE(phone->receivesNo("now_playing", milliseconds(1500)));
  // Only the title changes, from Song A to Song B, and that alone is enough for a push.
  ASSERT_TRUE(program.replaceDesktop(QByteArray::fromStdString(desktop("Song B").dump())));
  auto changed = phone->waitFor("now_playing", seconds(10));
  ASSERT_TRUE(changed);
  EXPECT_EQ((*changed)["title"], "Song B");

  phone->send("now_playing_subscribe", Json{{"enabled", false}});
  // The result is ignored on purpose: this drains any push already on its way before the
  // unsubscribe took effect.
  phone->receivesNo("now_playing", milliseconds(300));  // what was on its way
  ASSERT_TRUE(program.replaceDesktop(QByteArray::fromStdString(desktop("Song C").dump())));
  EXPECT_TRUE(phone->receivesNo("now_playing", milliseconds(2500)));

  // A one-off request still answers; a phone that leaves stops the polls.
  phone->send("get_now_playing");
  auto once = phone->waitFor("now_playing", seconds(10));
  ASSERT_TRUE(once);
  EXPECT_EQ((*once)["title"], "Song C");

  // A subscribe with no data is answered with a push, like one with enabled set to true.
  phone->send("now_playing_subscribe");
  ASSERT_TRUE(phone->waitFor("now_playing", seconds(10)));
  phone->close();
  const auto scriptsSoFar = [&] { return effects("scriptRun").size(); };
  // The predicate never holds, so this is a fixed wait that gives the program time to handle the
  // disconnect.
  waitUntil([] { return false; }, milliseconds(1500));  // the disconnect is handled
  const std::size_t afterLeaving = scriptsSoFar();
  waitUntil([] { return false; }, milliseconds(2500));
  // The script count taken after leaving must stay the same over a further 2.5 s.
  EXPECT_EQ(scriptsSoFar(), afterLeaving) << "no poll runs once the last subscriber has left";
}

TEST_F(NowPlayingAndAppsEndToEnd, ApplicationsAreListedDrawnAndLaunched) {
  phone->send("get_apps");
  auto list = phone->waitFor("apps_list", seconds(10));
  ASSERT_TRUE(list);
  std::vector<std::string> rows;
  for (const auto& app : (*list)["apps"]) {
    rows.push_back(app["name"].get<std::string>() + "|" + app["bundleId"].get<std::string>() + "|" +
                   (app["isRunning"].get<bool>() ? "running" : "-"));
  }
  // The expected rows are in name order: running apps, plus Safari as installed but not running.
  // Terminal is not among them, although launching it is recorded below.
  EXPECT_EQ(rows, (std::vector<std::string>{"Editor|com.editor|running", "Music|com.apple.Music|running",
                                            "Safari|com.apple.Safari|-"}));

  phone->send("get_app_icon", Json{{"bundleId", "com.apple.Music"}});
  auto icon = phone->waitFor("app_icon", seconds(10));
  ASSERT_TRUE(icon);
  QImage picture;
  // The icon arrives as base64 PNG: 64 by 64, with its centre in the red given for Music in the
  // desktop.
  ASSERT_TRUE(picture.loadFromData(QByteArray::fromBase64(QByteArray::fromStdString((*icon)["icon"])), "PNG"));
  EXPECT_EQ(picture.size(), QSize(64, 64));
  EXPECT_EQ(picture.pixelColor(32, 32), QColor(Qt::red));

  phone->send("launch_app", Json{{"bundleId", "com.apple.Terminal"}});
  // This id matches no bundle under the root.
  phone->send("launch_app", Json{{"bundleId", "../../etc/passwd"}});
  ASSERT_TRUE(waitUntil([&] { return !effects("applicationLaunched").empty(); }, seconds(10)));
  // After the first launch appears, a further 300 ms gives any second launch time to be recorded,
  // so the count of one is meaningful.
  waitUntil([] { return false; }, milliseconds(300));
  const auto launched = effects("applicationLaunched");
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(launched[0]["bundleId"], "com.apple.Terminal");
}

TEST_F(NowPlayingAndAppsEndToEnd, TheFrontWindowLeavesFullScreenAndMovesToTheDisplay) {
  phone->send("move_window_to_display", Json{{"display", "2"}});
  ASSERT_TRUE(waitUntil([&] { return !effects("windowPositionSet").empty(); }, seconds(10)));
  // Full screen is turned off exactly once, before the window is positioned.
  const auto fullScreen = effects("windowFullScreenSet");
  ASSERT_EQ(fullScreen.size(), 1u);
  EXPECT_EQ(fullScreen[0]["fullScreen"], false);
  const auto moved = effects("windowPositionSet");
  // Both coordinates fall inside the visible frame of display 2, which starts at x 1920.
  EXPECT_EQ(moved[0]["x"], 1932.0);
  EXPECT_EQ(moved[0]["y"], 37.0);
  EXPECT_EQ(moved[0]["error"], 0);
}

}  // namespace
}  // namespace glidex::test
