/*
 * Exercises now-playing through the main road fixture: a phone subscribes or asks, the controller
 * polls the host's getNowPlaying, and results go out as "now_playing" messages. The poll timer is
 * set to an hour so it never fires by itself, and tick() runs one poll to completion by hand. The
 * tests follow the controller's shared state (subscriber set, last reported track and id, busy
 * flag, timer) across subscribing, polling, direct requests, seeks, disconnects and malformed host
 * data.
 */
#include "app/core/services/desktop/now_playing.h"

#include <gtest/gtest.h>

#include "tests/app/main_road_fixture.h"

namespace glidex::test {
namespace {

using engine::Value;
using namespace std::chrono_literals;

// Builds a complete host answer; position and trackId are parameters so a test can make a change
// that is or is not compared.
Value track(const std::string& title, bool playing, double position = 10, const std::string& trackId = "id-1") {
  Value t = Value::object();
  t["title"] = title;
  t["artist"] = "Artist";
  t["album"] = "Album";
  t["duration"] = 200.0;
  t["position"] = position;
  t["playing"] = playing;
  t["canSeek"] = true;
  t["app"] = "Music";
  t["trackId"] = trackId;
  t["art"] = "QVJU";
  return t;
}

// The poll never fires by itself here: each test drives the ticks.
class NowPlayingTest : public MainRoadFixture {
 protected:
  void SetUp() override {
    // Set before the fixture's SetUp so the controller is built with the hour-long interval.
    NowPlaying::setPollIntervalForTests(std::chrono::hours(1));
    MainRoadFixture::SetUp();
    controller->nowPlayingSupported = true;
    os->nowPlaying = track("Song", true);
  }
  void TearDown() override {
    MainRoadFixture::TearDown();
    // Puts the interval back to one second for tests that leave it alone.
    NowPlaying::setPollIntervalForTests(1s);
  }

  // finishTask yields a value only on failure, so a poll must end cleanly.
  void tick() { ASSERT_FALSE(finishTask(controller->nowPlaying()._pushNowPlaying()).has_value()); }
  NowPlaying& nowPlaying() { return controller->nowPlaying(); }
  int nowPlayingQueries() const {
    // Counts the getNowPlaying calls among those the fake host recorded.
    return static_cast<int>(os->methods().count(QStringLiteral("getNowPlaying")));
  }
};

TEST_F(NowPlayingTest, WithoutHostSupportNothingIsSentAndNoPollStarts) {
  controller->nowPlayingSupported = false;
  auto p = phone();
  p->send("now_playing_subscribe");
  p->send("get_now_playing");
  // Without support neither a subscription nor a direct request brings a message, a timer or a
  // host query.
  EXPECT_TRUE(p->receivesNo("now_playing"));
  EXPECT_FALSE(controller->nowPlayingTimer);
  EXPECT_EQ(nowPlayingQueries(), 0);
}

TEST_F(NowPlayingTest, SubscribersHearEveryPlayingPollButAPausedTrackOnlyWhenItChanges) {
  auto p = phone();
  p->send("now_playing_subscribe", Value::object({{"enabled", true}}));
  auto first = p->waitFor("now_playing");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->dump(),
            R"({"active":true,"title":"Song","artist":"Artist","album":"Album","duration":200.0,"position":10.0,)"
            R"("playing":true,"canSeek":true,"app":"Music","trackId":"id-1","art":"QVJU"})");
  ASSERT_TRUE(controller->nowPlayingTimer);
  // 3600000 ms is the one hour set in SetUp.
  EXPECT_EQ(controller->nowPlayingTimer->interval(), 3600000);

  // A second subscription of the same phone sends nothing new.
  p->send("now_playing_subscribe");
  EXPECT_TRUE(p->receivesNo("now_playing", 200ms));

  os->nowPlaying = track("Song", true, 11);
  // A playing track is pushed on every poll, here with only its position moved from 10 to 11.
  tick();
  auto playing = p->waitFor("now_playing");
  ASSERT_TRUE(playing);
  EXPECT_EQ((*playing)["position"], 11.0);
  EXPECT_FALSE(playing->contains("art"));  // artwork only with the first message of a track

  os->nowPlaying = track("Song", false, 12);
  // The first paused poll differs in "playing", so it is pushed.
  tick();
  auto paused = p->waitFor("now_playing");
  ASSERT_TRUE(paused);
  EXPECT_EQ((*paused)["playing"], false);
  os->nowPlaying = track("Song", false, 13);  // position is not compared
  tick();
  EXPECT_TRUE(p->receivesNo("now_playing", 200ms));

  // A new trackId makes the track new, so its artwork goes out again.
  os->nowPlaying = track("Next", false, 0, "id-2");
  tick();
  auto next = p->waitFor("now_playing");
  ASSERT_TRUE(next);
  EXPECT_EQ((*next)["title"], "Next");
  EXPECT_EQ((*next)["art"], "QVJU");

  os->nowPlaying.reset();
  tick();
  auto stopped = p->waitFor("now_playing");
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->dump(), R"({"active":false})");
  // A second empty poll matches the stop already reported and sends nothing.
  tick();
  EXPECT_TRUE(p->receivesNo("now_playing", 200ms));

  p->send("now_playing_subscribe", Value::object({{"enabled", false}}));
  // The timer goes once the last subscriber leaves; waited for because the message is handled
  // asynchronously.
  ASSERT_TRUE(waitUntil([&] { return !controller->nowPlayingTimer; }));
  EXPECT_TRUE(controller->nowPlayingSubscribers.empty());
}

TEST_F(NowPlayingTest, EachComparedKeyOfAPausedTrackThatChangesIsPushedButThePositionIsNot) {
  auto p = phone();
  os->nowPlaying = track("Song", false);
  p->send("now_playing_subscribe");
  ASSERT_TRUE(p->waitFor("now_playing"));
  const struct {
    const char* key;
    Value value;
  } changes[] = {{"title", "Renamed"}, {"artist", "Someone"}, {"album", "Live"}, {"duration", 215.5},
                 {"canSeek", false},   {"app", "Spotify"},    {"playing", true}};
  // Each change is pushed, then the return to the paused baseline must be pushed too, so every row
  // starts from the same reported state.
  for (const auto& change : changes) {
    Value changed = track("Song", false);
    changed[change.key] = change.value;
    os->nowPlaying = changed;
    tick();
    auto pushed = p->waitFor("now_playing", 2s);
    ASSERT_TRUE(pushed) << change.key;
    EXPECT_EQ((*pushed)[change.key], change.value) << change.key;
    os->nowPlaying = track("Song", false);
    tick();
    ASSERT_TRUE(p->waitFor("now_playing", 2s)) << "back from " << change.key;
  }
  // Only the position differs from the last push, so nothing goes out.
  os->nowPlaying = track("Song", false, 99);
  tick();
  EXPECT_TRUE(p->receivesNo("now_playing", 200ms));
}

TEST_F(NowPlayingTest, ARequestMidTrackGetsTheTracksArtworkWithoutFetchingItAgain) {
  auto subscriber = phone();
  subscriber->send("now_playing_subscribe");
  auto first = subscriber->waitFor("now_playing");
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["art"], "QVJU");
  os->nowPlaying = track("Song", true, 11);
  tick();
  auto playing = subscriber->waitFor("now_playing");
  ASSERT_TRUE(playing);
  EXPECT_FALSE(playing->contains("art"));

  auto asker = phone();
  os->clearCalls();  // the handshake asks whether windows can be moved
  asker->send("get_now_playing");
  auto answer = asker->waitFor("now_playing");
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["art"], "QVJU") << "the artwork kept for the track";
  // Exactly one host query, made without artwork: the answer's art is the one kept for the current
  // track.
  ASSERT_EQ(os->calls().size(), 1u);
  EXPECT_EQ(os->calls().front().args.dump(), R"({"includeArt":false})");
  // The subscribers' pushes of the same track still carry none.
  tick();
  auto pushed = subscriber->waitFor("now_playing");
  ASSERT_TRUE(pushed);
  EXPECT_FALSE(pushed->contains("art"));
}

TEST_F(NowPlayingTest, TheTrackIdFallsBackToTitleAndArtistAndUnsubscribingForgetsTheTrack) {
  // An empty trackId forces the fallback id.
  os->nowPlaying = track("Song", false, 10, "");
  auto p = phone();
  p->send("now_playing_subscribe");
  auto first = p->waitFor("now_playing");
  ASSERT_TRUE(first);
  // The fallback joins title and artist with a bar.
  EXPECT_EQ((*first)["trackId"], "Song|Artist");
  EXPECT_EQ(controller->lastTrackId, QStringLiteral("Song|Artist"));

  p->send("now_playing_subscribe", Value::object({{"enabled", false}}));
  // Unsubscribing the last phone clears both the last track and its id.
  ASSERT_TRUE(waitUntil([&] { return !controller->lastNowPlaying && !controller->lastTrackId; }));
  // Subscribing again counts the track as new: its artwork is fetched again.
  os->clearCalls();
  p->send("now_playing_subscribe");
  auto again = p->waitFor("now_playing");
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["art"], "QVJU");
  // The track counts as new after the reset, so the host is asked for artwork again.
  EXPECT_EQ(os->calls().back().args.dump(), R"({"includeArt":true})");
}

TEST_F(NowPlayingTest, GetNowPlayingAnswersTheSenderAloneAndAChangeItSeesReachesSubscribers) {
  auto subscriber = phone();
  auto asker = phone();
  subscriber->send("now_playing_subscribe");
  ASSERT_TRUE(subscriber->waitFor("now_playing"));
  os->nowPlaying = track("Song", false);
  tick();
  ASSERT_TRUE(subscriber->waitFor("now_playing"));  // paused

  // A new track that the subscriber's polls have not seen yet.
  os->nowPlaying = track("Other", false, 0, "id-2");
  asker->send("get_now_playing");
  auto answer = asker->waitFor("now_playing");
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["art"], "QVJU");
  // The subscriber is told of the new track too, though its later polls see no change.
  auto told = subscriber->waitFor("now_playing");
  ASSERT_TRUE(told);
  EXPECT_EQ((*told)["title"], "Other");
  // The direct request already recorded the new track, so this poll sees no change.
  tick();
  EXPECT_TRUE(subscriber->receivesNo("now_playing", 200ms));
  // The asker is not subscribed, so it gets nothing beyond its own answer.
  EXPECT_TRUE(asker->receivesNo("now_playing", 100ms));

  os->nowPlaying.reset();
  asker->send("get_now_playing");
  auto nothing = asker->waitFor("now_playing");
  ASSERT_TRUE(nothing);
  EXPECT_EQ(nothing->dump(), R"({"active":false})");
  // A stop seen by a direct request reaches subscribers as well.
  auto subscriberNothing = subscriber->waitFor("now_playing");
  ASSERT_TRUE(subscriberNothing);
  EXPECT_EQ(subscriberNothing->dump(), R"({"active":false})");
}

TEST_F(NowPlayingTest, ARequestDuringAPollIsAnsweredWhenThePollEnds) {
  auto subscriber = phone();
  auto asker = phone();
  subscriber->send("now_playing_subscribe");
  ASSERT_TRUE(subscriber->waitFor("now_playing"));

  // The gate holds the next getNowPlaying, keeping the poll in progress.
  const auto gate = os->holdNext("getNowPlaying");
  auto poll = nowPlaying()._pushNowPlaying();
  ASSERT_TRUE(controller->nowPlayingBusy);
  // A request arriving mid-poll is held back, not answered at once.
  asker->send("get_now_playing");
  EXPECT_TRUE(asker->receivesNo("now_playing", 200ms));
  gate->open();
  // The held request is answered with the result of the poll that was running.
  ASSERT_FALSE(finishTask(std::move(poll)).has_value());
  auto answer = asker->waitFor("now_playing");
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["title"], "Song");
  EXPECT_FALSE(controller->nowPlayingBusy);
}

TEST_F(NowPlayingTest, APollEndingAfterTheLastUnsubscribeDoesNotBringTheStateBack) {
  auto p = phone();
  p->send("now_playing_subscribe");
  ASSERT_TRUE(p->waitFor("now_playing"));
  os->nowPlaying = track("Next", true, 0, "id-2");

  const auto gate = os->holdNext("getNowPlaying");
  auto poll = nowPlaying()._pushNowPlaying();
  // The last subscriber leaves while the host has not yet answered the poll.
  p->send("now_playing_subscribe", Value::object({{"enabled", false}}));
  ASSERT_TRUE(waitUntil([&] { return controller->nowPlayingSubscribers.empty(); }));
  gate->open();
  ASSERT_FALSE(finishTask(std::move(poll)).has_value());
  // The late result is thrown away rather than stored or pushed.
  EXPECT_FALSE(controller->lastNowPlaying);
  EXPECT_FALSE(controller->lastTrackId);
  EXPECT_TRUE(p->receivesNo("now_playing", 200ms));
}

TEST_F(NowPlayingTest, SeeksSendThePositionThenPushToSubscribers) {
  auto p = phone();
  p->send("now_playing_subscribe");
  ASSERT_TRUE(p->waitFor("now_playing"));
  os->nowPlaying = track("Song", false);
  tick();
  ASSERT_TRUE(p->waitFor("now_playing"));
  os->clearCalls();

  // -1 is refused: only the seek to 30 reaches the host, as the single mediaSeek shows.
  p->send("media_seek", Value::object({{"position", -1}}));
  p->send("media_seek", Value::object({{"position", 30}}));
  auto pushed = p->waitFor("now_playing");  // forced, though nothing changed
  ASSERT_TRUE(pushed);
  ASSERT_GE(os->calls().size(), 1u);
  EXPECT_EQ(os->calls().front().method, "mediaSeek");
  EXPECT_EQ(os->calls().front().args.dump(), R"({"position":30.0})");
  EXPECT_EQ(os->methods().count(QStringLiteral("mediaSeek")), 1);

  // The start of the track is a position like any other.
  os->clearCalls();
  p->send("media_seek", Value::object({{"position", 0}}));
  ASSERT_TRUE(p->waitFor("now_playing"));
  ASSERT_GE(os->calls().size(), 1u);
  EXPECT_EQ(os->calls().front().method, "mediaSeek");
  EXPECT_EQ(os->calls().front().args.dump(), R"({"position":0.0})");

  // The seek is sent also without now-playing support; nothing is pushed then.
  controller->nowPlayingSupported = false;
  p->send("media_seek", Value::object({{"position", 5.5}}));
  ASSERT_TRUE(waitUntil([&] { return os->methods().count(QStringLiteral("mediaSeek")) == 2; }));
  EXPECT_TRUE(p->receivesNo("now_playing", 200ms));
}

TEST_F(NowPlayingTest, ADisconnectEndsTheSubscription) {
  auto p = phone();
  p->send("now_playing_subscribe");
  ASSERT_TRUE(p->waitFor("now_playing"));
  // Closing the connection has the same effect as unsubscribing.
  p->close();
  ASSERT_TRUE(waitUntil([&] { return controller->nowPlayingSubscribers.empty(); }));
  // With no subscriber left the timer is gone and the last track forgotten.
  EXPECT_FALSE(controller->nowPlayingTimer);
  EXPECT_FALSE(controller->lastNowPlaying);
}

TEST_F(NowPlayingTest, MalformedHostValuesAreLoggedAndTheNextPollTriesAgain) {
  auto p = phone();
  p->send("now_playing_subscribe");
  ASSERT_TRUE(p->waitFor("now_playing"));
  Value bad = track("Song", true);
  // A title of the wrong type makes the poll fail.
  bad["title"] = 5;
  os->nowPlaying = bad;
  tick();
  // The failure is logged and the busy flag cleared, so the next tick is not blocked.
  EXPECT_TRUE(logged("Now Playing poll failed: "));
  EXPECT_FALSE(controller->nowPlayingBusy);
  os->nowPlaying = track("Song", true, 20);
  tick();
  // A good playing answer on the following poll is pushed again.
  EXPECT_TRUE(p->waitFor("now_playing"));
}

}  // namespace
}  // namespace glidex::test
