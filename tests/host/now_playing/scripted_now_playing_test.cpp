#include "host/now_playing/scripted_now_playing.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <limits>
#include <thread>

#include "host/now_playing/artwork_file.h"
#include "host/platform/simulated/simulated_desktop.h"
#include "host/scripting/osascript_runner.h"
#include "tests/host/scripting/script_test_support.h"
#include "tests/support/flat_png.h"

namespace host::testing {
namespace {

using nlohmann::json;

std::string pngBase64(int width, int height) {
  // A flat red PNG as base64, the form the tracks below give their artwork in.
  return glidex::test::flatPng(width, height, Qt::red).toBase64().toStdString();
}

// The host's now-playing queries against the stand-in interpreter, which
// answers from the players in the simulated desktop's file.
class ScriptedNowPlayingTest : public ::testing::Test {
 protected:
  void use(const json& players, const json& running) {
    // Rewrites the whole file, so players from a previous use are gone.
    files.rewrite({{"players", players}});
    desktop->configure({{"runningApplications", running}});
  }
  ScriptedNowPlaying nowPlaying() {
    return ScriptedNowPlaying(runner, desktop);
  }
  std::vector<std::string> scriptsMatching(const std::string& part) const {
    std::vector<std::string> out;
    for (const auto& s : files.scripts()) {
      // Substring match over the whole trace gathered so far.
      if (s.find(part) != std::string::npos) out.push_back(s);
    }
    return out;
  }

  StandInDesktop files;
  // One runner for the whole test: the seeks' scripts outlive the call that starts them.
  std::shared_ptr<scripting::ScriptRunner> runner = std::make_shared<scripting::OsascriptRunner>(standInInterpreter());
  std::shared_ptr<platform::SimulatedDesktop> desktop = std::make_shared<platform::SimulatedDesktop>();
};

TEST_F(ScriptedNowPlayingTest, TheFirstRunningPlayerWithATrackAnswers) {
  use({{"Music", {{"state", "paused"}}},
       {"Spotify",
        {{"state", "playing"},
         {"track", {{"title", "Song"}, {"artist", "A"}, {"album", "B"}, {"duration", 215000}, {"position", 12.5},
                    {"id", "spotify:track:1"}}}}}},
      {"Music", "Spotify", "VLC"});
  // Spotify's duration 215000 comes back as 215.0.
  const engine::Value info = nowPlaying().findNowPlaying(false);
  EXPECT_EQ(info.dump(),
            R"({"title":"Song","artist":"A","album":"B","duration":215.0,"position":12.5,"playing":true,)"
            R"("canSeek":true,"app":"Spotify","trackId":"spotify:track:1"})");
  // Music was asked first and printed "none"; VLC was not asked.
  ASSERT_EQ(files.scripts().size(), 2u);
  // An rfind at position 0 is a starts-with check: the first script is Music's question.
  EXPECT_EQ(files.scripts()[0].rfind("tell application \"Music\"\n  try\n    set t to current track\n", 0), 0u);
}

TEST_F(ScriptedNowPlayingTest, VlcItemsHaveNoArtistAndThePathAsTheirId) {
  use({{"VLC", {{"state", "playing"}, {"track", {{"title", "Movie"}, {"duration", 90}, {"position", 3}, {"id", "/m.mkv"}}}}}},
      {"VLC"});
  // The track has no artist or album, so both come back as empty strings.
  EXPECT_EQ(nowPlaying().findNowPlaying(true).dump(),
            R"({"title":"Movie","artist":"","album":"","duration":90.0,"position":3.0,"playing":true,)"
            R"("canSeek":true,"app":"VLC","trackId":"/m.mkv"})");
}

TEST_F(ScriptedNowPlayingTest, MusicArtworkComesThroughAPrivateFileThatIsRemoved) {
  use({{"Music",
        {{"state", "paused"},
         {"track", {{"title", "T"}, {"artist", "A"}, {"duration", 100}, {"artwork", pngBase64(640, 480)}}}}}},
      {"Music"});
  // The track has no id, so trackId is built as Music|T|A from app, title and artist.
  const engine::Value info = nowPlaying().findNowPlaying(true);
  ASSERT_TRUE(info.contains("art")) << info.dump();
  EXPECT_EQ(info["trackId"], "Music|T|A");
  QImage art;
  ASSERT_TRUE(art.loadFromData(QByteArray::fromBase64(QByteArray::fromStdString(info["art"])), "JPEG"));
  // 640 x 480 scaled to fit 200 gives 200 x 150.
  EXPECT_EQ(art.size(), QSize(200, 150));

  const QFileInfo folder(ArtworkFile::folder());
  // Group and other must have no permission bits on the artwork folder.
  EXPECT_EQ(folder.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther |
                                    QFile::ExeGroup | QFile::ExeOther),
            QFile::Permissions());
  // The file holding the cover is gone once it has been read.
  EXPECT_TRUE(QDir(ArtworkFile::folder()).entryList(QDir::Files).isEmpty());

  // Without artwork the script prints "none": no "art", and still no file left.
  use({{"Music", {{"state", "paused"}, {"track", {{"title", "T"}}}}}}, {"Music"});
  EXPECT_FALSE(nowPlaying().findNowPlaying(true).contains("art"));
  EXPECT_TRUE(QDir(ArtworkFile::folder()).entryList(QDir::Files).isEmpty());
}

TEST_F(ScriptedNowPlayingTest, SpotifyArtworkOverPlainHttpIsRefused) {
  use({{"Spotify",
        {{"state", "playing"},
         {"track", {{"title", "S"}, {"duration", 1000}, {"id", "x"}, {"artworkUrl", "http://127.0.0.1:9/a.jpg"}}}}}},
      {"Spotify"});
  const engine::Value info = nowPlaying().findNowPlaying(true);
  // The track is still reported; only the http artwork is dropped.
  EXPECT_EQ(info["title"], "S");
  EXPECT_FALSE(info.contains("art"));
}

TEST_F(ScriptedNowPlayingTest, SeeksGoToTheFirstRunningPlayerWithATrack) {
  const json track = {{"title", "T"}};
  // Music runs but has no track, so this seek goes to VLC, whose whole-second form cuts 12.9 to
  // 12.
  use({{"Music", {{"state", "paused"}}}, {"VLC", {{"state", "paused"}, {"track", track}}}}, {"Music", "VLC"});
  nowPlaying().seekActivePlayer(12.9);
  use({{"Music", {{"state", "paused"}, {"track", track}}}}, {"Music"});
  // -5 is clamped to 0.0 for Music.
  nowPlaying().seekActivePlayer(-5);
  for (double bad : {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(), 1e19}) {
    // Infinity, NaN and 1e19 are refused before any player is asked.
    nowPlaying().seekActivePlayer(bad);
  }
  std::vector<std::string> seeks;
  // Seek scripts are not awaited, so this polls up to 500 times, 10 ms apart (about 5 s), until
  // both seek scripts appear.
  for (int i = 0; i < 500 && seeks.size() < 2; ++i) {
    seeks = scriptsMatching(" to set ");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Sorted because the two seek scripts may arrive in either order.
  std::sort(seeks.begin(), seeks.end());
  EXPECT_EQ(seeks, (std::vector<std::string>{"tell application \"Music\" to set player position to 0.0",
                                              "tell application \"VLC\" to set current time to 12"}));
  // The refused positions asked no player at all: three questions came from the two good seeks.
  EXPECT_EQ(scriptsMatching("get name of current track").size() + scriptsMatching("(exists current item)").size(), 3u);
}

}  // namespace
}  // namespace host::testing
