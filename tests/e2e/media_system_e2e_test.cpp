/*
 * Runs the real program on a simulated desktop described by JSON, and checks what it did through
 * the effects it records: scripts it ran, system events it posted, overlays shown and hidden,
 * in-process script runs. Each test first calls start, which writes the description, launches the
 * program and connects one authenticated phone. command sends a message followed by a ping, so the
 * pong marks that the message was handled. waitForEffects and waitForScripts poll for up to ten
 * seconds and return whatever is there at that point. TearDown checks that script children are
 * reaped while the program runs and are gone once it stops.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QFile>
#include <cerrno>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/phone_client.h"
#include "tests/support/program_under_test.h"

namespace glidex::test {
namespace {

using std::chrono::seconds;
using Json = nlohmann::json;

// The scripts as the program must run them, written out here by hand.
const std::string kSpotifyQuestion =
    "tell application \"Spotify\"\n  try\n    if player state is playing then return \"true\"\n  end try\nend "
    "tell\nreturn \"false\"";

// The real program with the stand-in interpreter, driven by a phone over
// loopback: media, presentation and system commands, checked in the trace.
class MediaSystemEndToEnd : public ::testing::Test {
 protected:
  // The desktop description is written before the program starts, so the program starts on that
  // desktop.
  void start(const char* desktop) {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
      GTEST_SKIP() << "no Secret Service session (run under scripts/with-test-session.sh)";
    }
    ASSERT_TRUE(program.writeDesktop(desktop));
    ASSERT_TRUE(program.start());
    ASSERT_TRUE(program.waitForControlPort());
    phone = connectPhone("Media Phone");
  }

  std::unique_ptr<PhoneClient> connectPhone(const char* name) {
    auto client = std::make_unique<PhoneClient>();
    EXPECT_TRUE(client->connectTo(program.controlPort()));
    EXPECT_TRUE(client->handshake(QString::fromUtf8(name), seconds(10)));
    EXPECT_TRUE(client->auth(std::nullopt, seconds(15)));
    return client;
  }

  // The order matters: the phone leaves first, zombies are counted while the process is still
  // alive, and only after stop is each recorded script pid probed.
  void TearDown() override {
    phone.reset();
    const qint64 pid = program.process().processId();
    if (pid > 0) {
      EXPECT_TRUE(waitUntil([&] { return zombieChildrenOf(pid) == 0; }, seconds(2)))
          << "every script child is reaped while the program runs";
    }
    program.stop();
    // No script the program started outlives it.
    for (const Json& run : effects("scriptRun")) {
      const auto child = static_cast<pid_t>(run["pid"].get<long>());
      // Signal 0 delivers nothing and only checks whether the pid exists; only ESRCH counts as
      // gone, so EPERM still counts as present.
      EXPECT_TRUE(waitUntil([&] { return ::kill(child, 0) != 0 && errno == ESRCH; }, seconds(3)))
          << "script child " << child << " is still there";
    }
  }

  // Zombie children of a process, from /proc.
  static int zombieChildrenOf(qint64 parent) {
    // Scans every numeric /proc entry. A stat file that cannot be opened, for example because the
    // process has just exited, is skipped.
    int zombies = 0;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
      bool isPid = false;
      entry.toLongLong(&isPid);
      if (!isPid) continue;
      QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
      if (!stat.open(QIODevice::ReadOnly)) continue;
      const QByteArray text = stat.readAll();
      // "pid (name) state ppid ...": the name may hold spaces, so read after its ')'.
      const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
      if (fields.size() > 1 && fields[1].toLongLong() == parent && fields[0] == "Z") ++zombies;
    }
    return zombies;
  }

  std::vector<Json> effects(const std::string& kind) const { return program.effects(kind); }
  std::vector<std::string> scripts() const {
    std::vector<std::string> out;
    for (const Json& run : effects("scriptRun")) out.push_back(run["script"].get<std::string>());
    return out;
  }
  // Waits until there are `count` effects of the kind; returns them all.
  std::vector<Json> waitForEffects(const std::string& kind, std::size_t count) {
    std::vector<Json> found;
    waitUntil(
        [&] {
          found = effects(kind);
          return found.size() >= count;
        },
        seconds(10));
    return found;
  }
  std::vector<std::string> waitForScripts(std::size_t count) {
    waitUntil([&] { return scripts().size() >= count; }, seconds(10));
    return scripts();
  }
  // Sends a command and then a ping: once the pong is back, the command is handled.
  void command(const char* type, const Json& data) {
    phone->send(QString::fromUtf8(type), data);
    phone->send(QStringLiteral("ping"));
    ASSERT_TRUE(phone->waitFor(QStringLiteral("pong"), seconds(10)));
  }

  ProgramUnderTest program;
  std::unique_ptr<PhoneClient> phone;
};

TEST_F(MediaSystemEndToEnd, MediaActionsReachThePlayingPlayerAndTheVolumeScripts) {
  // Spotify is running and reported as playing, so media actions go to it and not to a system key.
  start(R"({"runningApplications": ["Finder", "Spotify"],
            "players": {"Spotify": {"state": "playing"}},
            "volume": {"level": 30}})");
  // The player is asked first; its command then starts and is not waited for.
  const struct {
    const char* type;
    const char* action;
    const char* script;
  } commands[] = {
      {"media_control", "play_pause", "tell application \"Spotify\" to playpause"},
      {"mediaControl", "next", "tell application \"Spotify\" to next track"},
      {"media", "prev", "tell application \"Spotify\" to previous track"},
  };
  // Each action adds exactly two scripts: the playing-state question, then the player command.
  // Three actions give six, so the volume scripts below are the 7th, 8th and 9th.
  for (const auto& c : commands) {
    const std::size_t before = scripts().size();
    command(c.type, {{"action", c.action}});
    const auto seen = waitForScripts(before + 2);
    ASSERT_EQ(seen.size(), before + 2) << c.action;
    EXPECT_EQ(seen[before], kSpotifyQuestion) << c.action;
    EXPECT_EQ(seen[before + 1], c.script) << c.action;
  }

  command("media_control", {{"action", "volumeUp"}});
  EXPECT_EQ(waitForScripts(7).back(), "set volume output volume (output volume of (get volume settings) + 10)");
  command("media_control", {{"action", "volume_down"}});
  EXPECT_EQ(waitForScripts(8).back(), "set volume output volume (output volume of (get volume settings) - 10)");
  command("media_control", {{"action", "mute"}});
  EXPECT_EQ(waitForScripts(9).back(), "set volume output muted (not (output muted of (get volume settings)))");

  // Not in the media table: nothing at all.
  command("media_control", {{"action", "Mute"}});
  // "Mute" with a capital, "play", and a message with no action are all outside the table. The
  // check below expects the count to stay at 9 and no event to be posted.
  command("media_control", {{"action", "play"}});
  command("media_control", Json::object());
  EXPECT_FALSE(waitUntil([&] { return scripts().size() > 9; }, std::chrono::milliseconds(300)));
  EXPECT_TRUE(effects("eventPosted").empty());
}

TEST_F(MediaSystemEndToEnd, WithNoPlayerTheSystemMediaKeyIsPosted) {
  // With no player running, play/pause posts two events with different data1 and flags and runs no
  // script.
  start(R"({"runningApplications": ["Finder"]})");
  command("media_control", {{"action", "playPause"}});
  const auto events = waitForEffects("eventPosted", 2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["type"], 14);
  EXPECT_EQ(events[0]["subtype"], 8);
  EXPECT_EQ(events[0]["data1"], 1051136);  // 16 << 16 | 0xa00
  EXPECT_EQ(events[0]["data2"], -1);
  EXPECT_EQ(events[0]["flags"], 2560);
  EXPECT_EQ(events[1]["data1"], 1051392);  // 16 << 16 | 0xb00
  EXPECT_EQ(events[1]["flags"], 2816);
  EXPECT_TRUE(scripts().empty());
}

TEST_F(MediaSystemEndToEnd, PresentationKeysAndTheLaserDot) {
  start(R"({"cursor": {"x": 400, "y": 300}})");
  command("presentation", {{"action", "next"}});
  // A presentation "next" posts two events; the first carries key code 124.
  auto keys = waitForEffects("eventPosted", 2);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0]["keyCode"], 124);  // right arrow

  // "laser" toggles: the first shows a 26 by 26 overlay, the second hides it.
  command("presenter", {{"action", "laser"}});
  const auto shown = waitForEffects("overlayShown", 1);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]["width"], 26);
  EXPECT_EQ(shown[0]["height"], 26);
  command("presenter", {{"action", "laser"}});
  EXPECT_EQ(waitForEffects("overlayHidden", 1).size(), 1u);

  // On again, then the last phone leaves: the dot goes.
  command("presentationControl", {{"action", "laser_on"}});
  EXPECT_EQ(waitForEffects("overlayShown", 2).size(), 2u);
  auto second = connectPhone("Second Phone");
  second.reset();  // one phone is still there: the dot stays
  // For 500 ms no second hide is recorded while the first phone is still connected.
  EXPECT_FALSE(waitUntil([&] { return effects("overlayHidden").size() > 1; }, std::chrono::milliseconds(500)));
  phone.reset();
  EXPECT_EQ(waitForEffects("overlayHidden", 2).size(), 2u);
}

TEST_F(MediaSystemEndToEnd, SystemActionsAreRecordedAndNeverPerformed) {
  // The desktop makes the restart script fail with an error, so its run is recorded as failed.
  start(R"({"inProcessScripting": {"errors": {"tell application \"System Events\" to restart": "not allowed"}}})");
  command("system_control", {{"action", "lock"}});
  command("systemControl", {{"action", "sleep"}});
  command("system", {{"action", "shutdown"}});
  command("system", {{"action", "restart"}});
  command("system", {{"action", "reboot"}});
  // Five system commands are sent, but sleep, shut down and restart are expected as in-process
  // runs, in that order, and nothing goes through the external script runner.
  const auto runs = waitForEffects("inProcessScriptRun", 3);
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0]["source"], "tell application \"System Events\" to sleep");
  EXPECT_EQ(runs[1]["source"], "tell application \"System Events\" to shut down");
  EXPECT_EQ(runs[2]["source"], "tell application \"System Events\" to restart");
  EXPECT_EQ(runs[2]["succeeded"], false);
  EXPECT_TRUE(scripts().empty());
}

}  // namespace
}  // namespace glidex::test
