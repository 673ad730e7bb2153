#include "host/media/scripted_media_players.h"

#include <gtest/gtest.h>

#include "host/media/supported_players.h"
#include "host/scripting/osascript_runner.h"
#include "tests/host/host_fixture.h"
#include "tests/host/scripting/script_test_support.h"

namespace host::testing {
namespace {

using nlohmann::json;
using platform::EventType;

// The scripts as the host must send them, written out here by hand.
const std::string kMusicQuestion =
    "tell application \"Music\"\n  try\n    if player state is playing then return \"true\"\n  end try\nend "
    "tell\nreturn \"false\"";
const std::string kSpotifyQuestion =
    "tell application \"Spotify\"\n  try\n    if player state is playing then return \"true\"\n  end try\nend "
    "tell\nreturn \"false\"";
// VLC's question tests its playing property rather than a player state, unlike the other two.
const std::string kVlcQuestion =
    "tell application \"VLC\"\n  try\n    if playing then return \"true\"\n  end try\nend tell\nreturn \"false\"";

json players(std::initializer_list<std::pair<const char*, const char*>> states) {
  json result = json::object();
  for (const auto& [name, state] : states) result[name] = {{"state", state}};
  return result;
}

class MediaPlayersTest : public ::testing::Test {
 protected:
  // The simulated desktop's running applications and the interpreter's player states.
  void setUpDesktop(json running, json playerStates, json rules = json::array()) {
    standIn_.rewrite(json{{"players", std::move(playerStates)}, {"interpreter", {{"rules", std::move(rules)}}}});
    host.desktop->configure(json{{"runningApplications", std::move(running)}});
  }
  // Waits for the not-awaited command script to show in the trace.
  std::vector<std::string> scriptsOnceThereAre(std::size_t count) {
    // Spins the event loop rather than sleeping so the unawaited command script can arrive; the
    // trace keeps every script from earlier calls in the same test.
    processEventsUntil([&] { return standIn_.scripts().size() >= count; });
    return standIn_.scripts();
  }
  std::vector<platform::InputEvent> postedEvents() {
    std::vector<platform::InputEvent> events;
    // Keeps only the events and drops the rest of each posted record.
    for (const auto& posted : host.desktop->simulatedInputEvents().posted()) events.push_back(posted.event);
    return events;
  }

  StandInDesktop standIn_;
  HostFixture host;
};

TEST_F(MediaPlayersTest, NoPlayerRunningPostsTheMediaKeyPairWithoutAScript) {
  // Finder runs but is no supported player, so nothing is asked.
  setUpDesktop(json::array({"Finder"}), json::object());
  const struct {
    const char* method;
    std::int64_t down;
    std::int64_t up;
  } cases[] = {
      {"mediaPlayPause", 0x100a00, 0x100b00},
      {"mediaNext", 0x110a00, 0x110b00},
      {"mediaPrevious", 0x120a00, 0x120b00},
  };
  for (const auto& c : cases) {
    // Cleared per method so each case sees only its own pair.
    host.desktop->simulatedInputEvents().clear();
    EXPECT_EQ(host.call(c.method).value(), engine::Value(nullptr)) << c.method;
    const auto events = postedEvents();
    ASSERT_EQ(events.size(), 2u) << c.method;
    for (const auto& e : events) {
      EXPECT_EQ(e.type, EventType::SystemDefined);
      // Also pins the enum's numeric value, so a renumbered EventType fails here.
      EXPECT_EQ(static_cast<int>(e.type), 14);
      EXPECT_EQ(e.subtype, 8);
      EXPECT_EQ(e.data2, -1);
      EXPECT_EQ(e.location, (platform::Point{0, 0}));
    }
    // The first event is the press, with the case's down value and flags 0xa00; the second is the
    // release.
    EXPECT_EQ(events[0].data1, c.down) << c.method;
    EXPECT_EQ(events[0].flags, 0xa00u);
    EXPECT_EQ(events[1].data1, c.up) << c.method;
    EXPECT_EQ(events[1].flags, 0xb00u);
  }
  EXPECT_TRUE(standIn_.scripts().empty());
}

TEST_F(MediaPlayersTest, ThePlayingPlayerGetsTheCommandAfterThoseBeforeItAreAsked) {
  // Music comes first in the supported order, so it is asked even though Spotify is the one
  // playing; its "paused" answer moves the search on.
  setUpDesktop(json::array({"Music", "Spotify"}), players({{"Music", "paused"}, {"Spotify", "playing"}}));
  EXPECT_EQ(host.call("mediaNext").value(), engine::Value(nullptr));
  EXPECT_EQ(scriptsOnceThereAre(3),
            (std::vector<std::string>{kMusicQuestion, kSpotifyQuestion, "tell application \"Spotify\" to next track"}));
  // A player took the command, so no key events are posted.
  EXPECT_TRUE(postedEvents().empty());
}

TEST_F(MediaPlayersTest, EachPlayerGetsItsOwnCommandTexts) {
  const struct {
    const char* player;
    const std::string& question;
    const char* playPause;
    const char* next;
    const char* previous;
  } cases[] = {
      {"Music", kMusicQuestion, "tell application \"Music\" to playpause", "tell application \"Music\" to next track",
       "tell application \"Music\" to previous track"},
      {"Spotify", kSpotifyQuestion, "tell application \"Spotify\" to playpause",
       "tell application \"Spotify\" to next track", "tell application \"Spotify\" to previous track"},
      {"VLC", kVlcQuestion, "tell application \"VLC\" to play", "tell application \"VLC\" to next",
       "tell application \"VLC\" to previous"},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    // Each pass rewrites the desktop with one playing player; the trace is not reset, so expected
    // keeps growing across players.
    setUpDesktop(json::array({c.player}), players({{c.player, "playing"}}));
    for (const auto& [method, command] : {std::pair{"mediaPlayPause", c.playPause}, std::pair{"mediaNext", c.next},
                                          std::pair{"mediaPrevious", c.previous}}) {
      EXPECT_EQ(host.call(method).value(), engine::Value(nullptr));
      // Every command costs one question first, because the playing check runs again on each call.
      expected.push_back(c.question);
      expected.push_back(command);
      // Each command is in the trace before the next question, so the order is fixed.
      EXPECT_EQ(scriptsOnceThereAre(expected.size()), expected) << c.player << " " << method;
    }
  }
  EXPECT_TRUE(postedEvents().empty());
}

TEST_F(MediaPlayersTest, AllPausedAsksEachThenPostsTheKeyAndResumesNone) {
  // Running order is VLC, Spotify, Music, yet the questions follow the supported order.
  setUpDesktop(json::array({"VLC", "Spotify", "Music"}),
               players({{"Music", "paused"}, {"Spotify", "stopped"}, {"VLC", "paused"}}));
  EXPECT_EQ(host.call("mediaPlayPause").value(), engine::Value(nullptr));
  // Read without waiting: the questions are finished when the call returns, and no command follows
  // them.
  EXPECT_EQ(standIn_.scripts(), (std::vector<std::string>{kMusicQuestion, kSpotifyQuestion, kVlcQuestion}));
  const auto events = postedEvents();
  ASSERT_EQ(events.size(), 2u);
  // 0x100a00 is the play-pause press value from the first test.
  EXPECT_EQ(events[0].data1, 0x100a00);
}

TEST_F(MediaPlayersTest, ANameThatDiffersInCaseIsNeverRunningNorScripted) {
  // Matching is exact, so lowercase "spotify" and an entry with only a bundle id match no
  // supported player: the key pair is posted and nothing is asked.
  setUpDesktop(json::array({"spotify", json{{"bundleId", "com.example.nameless"}}}), players({{"Spotify", "playing"}}));
  EXPECT_EQ(host.call("mediaNext").value(), engine::Value(nullptr));
  EXPECT_TRUE(standIn_.scripts().empty());
  EXPECT_EQ(postedEvents().size(), 2u);
}

TEST_F(MediaPlayersTest, APlayerThatDoesNotAnswerInTimeCountsAsNotPlaying) {
  setUpDesktop(json::array({"Music", "Spotify"}), players({{"Music", "playing"}, {"Spotify", "playing"}}),
               json::array({json{{"scriptContains", "\"Music\""}, {"delay", 5}}}));
  ConsoleCapture console;
  auto runner = std::make_shared<scripting::OsascriptRunner>(standInInterpreter());
  // Built directly instead of through host.call so the question timeout and key gap can be set
  // small.
  media::ScriptedMediaPlayers players(runner, host.desktop->runningApplications(), host.desktop->inputEvents(),
                                      {.playingQuestionTimeoutSeconds = 1.0, .mediaKeyGap = std::chrono::milliseconds(10)});
  // Music's question times out and counts as not playing; Spotify is asked next and answers true.
  EXPECT_EQ(players.activePlayer(), QStringLiteral("Spotify"));
  EXPECT_EQ(console.lines(), QStringList{QStringLiteral("⚠️ AppleScript timed out after 1.0s")});
}

TEST_F(MediaPlayersTest, PlayerAnswersOtherThanExactlyTrueAreNotPlaying) {
  setUpDesktop(json::array({"Music"}), json::object(),
               json::array({json{{"stdout", "TRUE\n"}}}));
  EXPECT_EQ(host.call("mediaPlayPause").value(), engine::Value(nullptr));
  EXPECT_EQ(postedEvents().size(), 2u);
  // The right text with exit status 1 still does not count as playing.
  standIn_.rewrite(json{{"interpreter", {{"rules", json::array({json{{"stdout", "true\n"}, {"status", 1}}})}}}});
  host.desktop->simulatedInputEvents().clear();
  EXPECT_EQ(host.call("mediaPlayPause").value(), engine::Value(nullptr));
  EXPECT_EQ(postedEvents().size(), 2u);
}

TEST(SupportedPlayers, AreMusicSpotifyVlcInOrder) {
  // This is the order in which the tests above expect the questions to be asked.
  EXPECT_EQ(media::supportedMediaPlayers(),
            (QStringList{QStringLiteral("Music"), QStringLiteral("Spotify"), QStringLiteral("VLC")}));
}

}  // namespace
}  // namespace host::testing
