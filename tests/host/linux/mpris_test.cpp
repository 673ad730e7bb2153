/*
 * Tests the host's MPRIS side against a real mpv on a private D-Bus bus, together with silent
 * players that hold an MPRIS name and never answer. One bus and one mpv are started for the whole
 * suite; if either cannot start, both are dropped and every fixture case skips in SetUp. Each
 * fixture case first brings mpv back to the first track, playing, so cases do not depend on one
 * another's order. When no player takes a command, MprisMediaPlayers posts media keys on the
 * SimulatedDesktop, and postedMediaKeys reads them back. The last two tests check player ordering
 * and the mapping of MprisTrack with no player at all.
 */
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QProcess>
#include <QImage>
#include <memory>

#include "host/linux/mpris_bus.h"
#include "host/linux/mpris_media_players.h"
#include "host/linux/mpris_now_playing.h"
#include "host/linux/mpris_track.h"
#include "host/media/media_keys.h"
#include "host/platform/simulated/simulated_desktop.h"
#include "tests/support/child_process.h"
#include "tests/support/mpv_player.h"
#include "tests/support/phone_client.h"
#include "tests/support/private_keyring.h"
#include "tests/support/silent_mpris_players.h"
#include "tests/support/event_loop.h"

namespace host::testing {
namespace {

using glidex::test::MpvPlayer;
using glidex::test::PrivateKeyring;
using glidex::test::SilentMprisPlayers;
using glidex::test::processEventsUntil;
using glidex::test::waitUntil;
using linux_desktop::MprisBus;
using linux_desktop::MprisMediaPlayers;
using linux_desktop::MprisNowPlaying;
using linux_desktop::MprisTrack;
using namespace std::chrono_literals;

// A bus of the test's own and an in-process connection to it.
class PrivateBus {
 public:
  ::testing::AssertionResult start(const QString& connectionName) {
    // A failed AssertionResult from startBus is passed up unchanged, so the caller's message names
    // the real cause.
    if (auto started = bus_.startBus(); !started) return started;
    name_ = connectionName;
    // The connection gets a name so the destructor can release it by that name; it is held by
    // pointer so it can be dropped before that happens.
    connection_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(bus_.busAddress(), name_));
    if (!connection_->isConnected()) return ::testing::AssertionFailure() << "cannot connect to the private bus";
    return ::testing::AssertionSuccess();
  }
  ~PrivateBus() {
    connection_.reset();
    if (!name_.isEmpty()) QDBusConnection::disconnectFromBus(name_);
  }
  QString address() const { return bus_.busAddress(); }
  // Valid only after start has succeeded, since connection_ is still null before then.
  MprisBus mpris() const { return MprisBus(*connection_); }

 private:
  PrivateKeyring bus_;
  QString name_;
  std::unique_ptr<QDBusConnection> connection_;
};

// Gives data1 of every posted event in posting order; a command that falls back adds a press and
// then a release.
std::vector<std::int64_t> postedMediaKeys(platform::SimulatedDesktop& desktop) {
  std::vector<std::int64_t> data;
  for (const auto& posted : desktop.simulatedInputEvents().posted()) data.push_back(posted.event.data1);
  return data;
}

// One mpv playing two long tracks with a cover beside them, for the whole suite.
class MprisWithMpvTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without mpv, bus and player stay null and SetUp skips every case.
    if (!MpvPlayer::isInstalled()) return;
    bus = std::make_unique<PrivateBus>();
    player = std::make_unique<MpvPlayer>();
    const std::vector<MpvPlayer::Track> tracks = {{"First Song", "Test Artist", "Test Album", 120},
                                                  {"Second Song", "Other Artist", "", 120}};
    // The || short-circuits, so mpv is not started when the bus fails. Both are reset either way,
    // which lets the single check on player in SetUp cover both failures.
    if (!bus->start(QStringLiteral("mpris-test")) || !player->start(bus->address(), tracks, QSize(400, 300))) {
      player.reset();
      bus.reset();
    }
  }
  static void TearDownTestSuite() {
    player.reset();
    bus.reset();
  }

  void SetUp() override {
    if (!player) GTEST_SKIP() << "mpv with its MPRIS plugin could not be started";
    // Each case starts on the first track, playing.
    if (player->title() != QLatin1String("First Song")) {
      // From the second track, previous goes back to the first.
      ASSERT_TRUE(player->playerctl({QStringLiteral("previous")}));
      ASSERT_TRUE(player->waitForTitle(QStringLiteral("First Song")));
    }
    ASSERT_TRUE(player->playerctl({QStringLiteral("play")}));
    ASSERT_TRUE(player->waitForStatus(QStringLiteral("Playing")));
  }

  // Static members shared by the suite; desktop is built fresh for each case, so its posted events
  // start empty.
  static inline std::unique_ptr<PrivateBus> bus;
  static inline std::unique_ptr<MpvPlayer> player;
  platform::SimulatedDesktop desktop;
};

TEST_F(MprisWithMpvTest, NowPlayingAnswersThePlayersTrackWithAnAdvancingPositionAndItsCover) {
  MprisNowPlaying nowPlaying(bus->mpris());
  EXPECT_TRUE(nowPlaying.isAvailable());
  engine::Value first = nowPlaying.findNowPlaying(false);
  ASSERT_TRUE(first.is_object()) << first.dump();
  EXPECT_EQ(first["title"], "First Song");
  EXPECT_EQ(first["artist"], "Test Artist");
  EXPECT_EQ(first["album"], "Test Album");
  EXPECT_EQ(first["duration"], 120.0);
  EXPECT_EQ(first["playing"], true);
  EXPECT_EQ(first["canSeek"], true);
  EXPECT_EQ(first["app"], "mpv");
  EXPECT_EQ(first["trackId"], "/0");
  EXPECT_FALSE(first.contains("art"));

  // Waits up to 10 s for the reported position to advance past the first reading while the track
  // plays.
  ASSERT_TRUE(waitUntil([&] { return nowPlaying.findNowPlaying(false)["position"] > first["position"]; }, 10s));

  // The cover beside the file, read from its file:// address and scaled to 200 pixels.
  engine::Value withArt = nowPlaying.findNowPlaying(true);
  ASSERT_TRUE(withArt.contains("art")) << withArt.dump();
  // The cover arrives as base64 JPEG. A 400×300 cover scaled to width 200 keeps its aspect ratio:
  // 200×150.
  const QImage art = QImage::fromData(QByteArray::fromBase64(QByteArray::fromStdString(withArt["art"].get<std::string>())), "JPEG");
  EXPECT_EQ(art.size(), QSize(200, 150));

  // Paused, the track is still answered.
  ASSERT_TRUE(player->playerctl({QStringLiteral("pause")}));
  ASSERT_TRUE(player->waitForStatus(QStringLiteral("Paused")));
  engine::Value paused = nowPlaying.findNowPlaying(false);
  EXPECT_EQ(paused["title"], "First Song");
  EXPECT_EQ(paused["playing"], false);
}

TEST_F(MprisWithMpvTest, PlayPauseNextAndPreviousReachThePlayerPausedOrPlaying) {
  MprisMediaPlayers media(bus->mpris(), desktop.inputEvents());
  media.togglePlayback();
  // mpv was Playing after SetUp, so the first toggle pauses it.
  EXPECT_TRUE(player->waitForStatus(QStringLiteral("Paused")));
  // Paused, it is still the one the command goes to: nothing else would resume it.
  media.togglePlayback();
  EXPECT_TRUE(player->waitForStatus(QStringLiteral("Playing")));
  media.skipToNextTrack();
  EXPECT_TRUE(player->waitForTitle(QStringLiteral("Second Song")));
  media.skipToPreviousTrack();
  EXPECT_TRUE(player->waitForTitle(QStringLiteral("First Song")));
  // All four commands went over D-Bus, so nothing fell back to media keys.
  EXPECT_TRUE(postedMediaKeys(desktop).empty()) << "no media key while a player is there";
}

TEST_F(MprisWithMpvTest, SeeksMoveThePositionAndRefusedPositionsReachNoPlayer) {
  MprisNowPlaying nowPlaying(bus->mpris());
  nowPlaying.seekActivePlayer(60.5);
  // The upper bound of 70 leaves room for playback to advance after the seek lands at 60.5.
  EXPECT_TRUE(waitUntil([&] { return player->position() >= 60.5 && player->position() < 70; }, 10s))
      << player->position();
  nowPlaying.seekActivePlayer(0);
  EXPECT_TRUE(waitUntil([&] { return player->position() >= 0 && player->position() < 10; }, 10s))
      << player->position();
  nowPlaying.seekActivePlayer(60);
  // Each seek down to near 0 is preceded by a seek to 60, so the next check cannot pass on an old
  // position.
  ASSERT_TRUE(waitUntil([&] { return player->position() >= 60; }, 10s));
  nowPlaying.seekActivePlayer(-5);  // taken as 0
  EXPECT_TRUE(waitUntil([&] { return player->position() >= 0 && player->position() < 10; }, 10s))
      << player->position();
  nowPlaying.seekActivePlayer(60);
  ASSERT_TRUE(waitUntil([&] { return player->position() >= 60; }, 10s));
  // Infinity, NaN and 1e300, far past the 120 s track, must each be dropped; the only check is
  // that mpv is still at 60 or later.
  for (const double refused : {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(), 1e300}) {
    nowPlaying.seekActivePlayer(refused);
  }
  EXPECT_GE(player->position(), 60);
}

// Players that hang, asked before mpv (the known ones first, then by name), cost
// one time limit together: asked one after another they would cost one each.
TEST_F(MprisWithMpvTest, PlayersThatNeverAnswerAreWaitedForTogether) {
  // The prefix joined with a short name gives each silent player its full bus name.
  const QString p = QString::fromLatin1(MprisBus::kNamePrefix);
  SilentMprisPlayers silent;
  ASSERT_TRUE(silent.start(bus->address(), {p + "spotify", p + "vlc", p + "amarok", p + "chromium.instance1"}));
  constexpr auto kLimit = 2s;  // asked one by one, four silent players would take 8 s

  // With a 2 s limit, four silent players asked together cost about 2 s and asked in turn about 8
  // s, so staying under 5000 ms shows they were waited for together.
  MprisMediaPlayers media(bus->mpris(), desktop.inputEvents(), {.playingQuestion = kLimit, .command = kLimit});
  QElapsedTimer elapsed;
  elapsed.start();
  // value_or gives an empty name when no player is found, so a failure reports a mismatch rather
  // than throwing.
  EXPECT_EQ(MprisBus::shortName(media.activePlayer().value_or(QString())), "mpv");
  EXPECT_LT(elapsed.elapsed(), 5000);

  // The query limit also bounds how long findNowPlaying waits for the silent players.
  MprisNowPlaying nowPlaying(bus->mpris(), {}, {.query = kLimit, .seek = kLimit});
  elapsed.restart();
  const engine::Value info = nowPlaying.findNowPlaying(false);
  EXPECT_LT(elapsed.elapsed(), 5000);
  ASSERT_TRUE(info.is_object());
  EXPECT_EQ(info.value("title", ""), "First Song");
}

// A player that holds its name but never answers is no player to send to:
// the media keys are posted, in the order of the commands.
// A hung player asked before a paused mpv: the command goes to mpv, and the
// caller (the host thread) waits for neither of them.
TEST_F(MprisWithMpvTest, AHungPlayerTakesNoCommandAndHoldsNoCaller) {
  SilentMprisPlayers silent;
  ASSERT_TRUE(silent.start(bus->address(), {QString::fromLatin1(MprisBus::kNamePrefix) + "spotify"}));
  ASSERT_TRUE(player->playerctl({QStringLiteral("pause")}));
  ASSERT_TRUE(player->waitForStatus(QStringLiteral("Paused")));

  MprisMediaPlayers media(bus->mpris(), desktop.inputEvents(), {.playingQuestion = 2s, .command = 2s});
  QElapsedTimer elapsed;
  elapsed.start();
  media.togglePlayback();
  // The limit is 2 s, yet togglePlayback must return within 1 s: the command is sent without the
  // caller waiting, and mpv's change is awaited afterwards.
  EXPECT_LT(elapsed.elapsed(), 1000) << "the caller waited for the players";
  EXPECT_TRUE(player->waitForStatus(QStringLiteral("Playing")));
  EXPECT_TRUE(postedMediaKeys(desktop).empty());
}

TEST(MprisWithoutPlayers, TheMediaKeysArePostedAndNothingPlays) {
  // The mpv check also gates this test, which needs no mpv, only the same D-Bus tools.
  if (!MpvPlayer::isInstalled()) GTEST_SKIP() << "no D-Bus tools";
  PrivateBus bus;
  ASSERT_TRUE(bus.start(QStringLiteral("mpris-empty-test")));
  SilentMprisPlayers silent;
  // The one player never answers, so every command has to fall back to media keys.
  ASSERT_TRUE(silent.start(bus.address(), {QString::fromLatin1(MprisBus::kNamePrefix) + "spotify"}));
  platform::SimulatedDesktop desktop;
  // Short limits let the fallback happen quickly.
  MprisMediaPlayers media(bus.mpris(), desktop.inputEvents(), {.playingQuestion = 300ms, .command = 300ms});
  media.togglePlayback();
  media.skipToNextTrack();
  media.skipToPreviousTrack();
  std::vector<std::int64_t> expected;
  // Each command is expected as a press and then a release, in command order: six values.
  for (const auto key : {media::MediaKey::PlayPause, media::MediaKey::Next, media::MediaKey::Previous}) {
    expected.push_back(media::mediaKeyEvent(key, true).data1);
    expected.push_back(media::mediaKeyEvent(key, false).data1);
  }
  EXPECT_TRUE(processEventsUntil([&] { return postedMediaKeys(desktop).size() >= expected.size(); }, 10000));
  EXPECT_EQ(postedMediaKeys(desktop), expected);

  MprisNowPlaying nowPlaying(bus.mpris(), {}, {.query = 300ms, .seek = 300ms});
  // Null even when the cover is asked for, because no player answers.
  EXPECT_TRUE(nowPlaying.findNowPlaying(true).is_null());
  nowPlaying.seekActivePlayer(3);  // nothing to seek, nothing happens
}

TEST(MprisWithoutPlayers, WithoutASessionBusNowPlayingIsNotAvailable) {
  const QDBusConnection nowhere =
      QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("mpris-nowhere"));
  // The braces stop MprisNowPlaying nowPlaying(MprisBus(nowhere)) from being read as a function
  // declaration.
  MprisNowPlaying nowPlaying{MprisBus(nowhere)};
  EXPECT_FALSE(nowPlaying.isAvailable());
  EXPECT_TRUE(nowPlaying.findNowPlaying(false).is_null());
  QDBusConnection::disconnectFromBus(QStringLiteral("mpris-nowhere"));
}

TEST(MprisBus, KnownPlayersAreAskedFirstInTheirOrderThenTheOthersByName) {
  const QString p = QString::fromLatin1(MprisBus::kNamePrefix);
  // Known players come first in their fixed order (spotify, vlc, chromium), then the rest by name,
  // which puts mpv last here.
  EXPECT_EQ(MprisBus::orderPlayers({p + "mpv", p + "vlc.instance42", p + "chromium.instance7", p + "spotify"}),
            (QStringList{p + "spotify", p + "vlc.instance42", p + "chromium.instance7", p + "mpv"}));
  // shortName drops the prefix and the ".instance42" suffix.
  EXPECT_EQ(MprisBus::shortName(p + "vlc.instance42"), "vlc");
}

// The player's report as the bus delivers it, mapped onto the library's map.
TEST(MprisTrack, PropertiesBecomeTheNowPlayingMap) {
  // Builds the property map as the bus delivers it: status, metadata, position and whether the
  // player can seek.
  const auto properties = [](QVariantMap metadata, const QString& status, QVariant position, bool canSeek) {
    return QVariantMap{{"PlaybackStatus", status},
                       {"Metadata", QVariant::fromValue(metadata)},
                       {"Position", position},
                       {"CanSeek", canSeek}};
  };
  // The padded title checks trimming and the two artists check joining with ", ". Length and
  // position are in microseconds: 215,000,000 becomes 215.0 and 12,500,000 becomes 12.5.
  const QVariantMap full{{"xesam:title", "  Song "},
                         {"xesam:artist", QStringList{"A", "B"}},
                         {"xesam:album", "Album"},
                         {"mpris:length", qlonglong(215'000'000)},
                         {"mpris:trackid", QVariant::fromValue(QDBusObjectPath("/track/7"))}};
  // In the second case, kNoTrack gives a trackId made from app, title and album ("mpv|Song|"), -3
  // becomes 0.0, and canSeek is false despite CanSeek true, because the duration is 0. The third
  // case shows that the player's own false also wins. Stopped, a blank title and missing metadata
  // each give no track.
  const struct {
    const char* what;
    QVariantMap props;
    const char* expected;  // the map's JSON, or "" for no track
  } cases[] = {
      {"a playing track", properties(full, "Playing", qlonglong(12'500'000), true),
       R"({"title":"Song","artist":"A, B","album":"Album","duration":215.0,"position":12.5,"playing":true,)"
       R"("canSeek":true,"app":"mpv","trackId":"/track/7"})"},
      {"no track id, no length, a player that cannot seek",
       properties({{"xesam:title", "Song"}, {"mpris:trackid", QVariant::fromValue(QDBusObjectPath(MprisTrack::kNoTrack))}},
                  "Paused", qlonglong(-3), true),
       R"({"title":"Song","artist":"","album":"","duration":0.0,"position":0.0,"playing":false,)"
       R"("canSeek":false,"app":"mpv","trackId":"mpv|Song|"})"},
      {"a seekable length but a player that says it cannot", properties(full, "Playing", qlonglong(0), false),
       R"({"title":"Song","artist":"A, B","album":"Album","duration":215.0,"position":0.0,"playing":true,)"
       R"("canSeek":false,"app":"mpv","trackId":"/track/7"})"},
      {"stopped", properties(full, "Stopped", qlonglong(0), true), ""},
      {"a title of spaces", properties({{"xesam:title", "   "}}, "Playing", qlonglong(0), true), ""},
      {"no metadata", properties({}, "Playing", qlonglong(0), true), ""},
  };
  for (const auto& c : cases) {
    const MprisTrack track = MprisTrack::fromProperties(c.props);
    if (std::string(c.expected).empty()) {
      EXPECT_FALSE(track.hasTrack()) << c.what;
    } else {
      ASSERT_TRUE(track.hasTrack()) << c.what;
      // Comparing dump() text also fixes the key order and number formatting, such as 215.0 rather
      // than 215.
      EXPECT_EQ(track.toNowPlayingInfo(QStringLiteral("mpv")).dump(), c.expected) << c.what;
    }
  }
}

}  // namespace
}  // namespace host::testing
