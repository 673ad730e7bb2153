/*
 * Answers now-playing queries by running scripts against the running players, in the fixed list
 * order. The first running player with a parsable answer wins, and artwork can be added to it.
 * Artwork comes from a Spotify https address or from a file the player's script writes, and is
 * resized before it is attached. No member changes after construction.
 */
#include "host/now_playing/scripted_now_playing.h"

#include "host/media/supported_players.h"
#include "host/now_playing/artwork_file.h"
#include "host/now_playing/artwork_image.h"
#include "host/now_playing/now_playing_scripts.h"
#include "host/now_playing/player_output.h"

namespace host {

namespace scripts = now_playing_scripts;

ScriptedNowPlaying::ScriptedNowPlaying(std::shared_ptr<scripting::ScriptRunner> runner,
                                       std::shared_ptr<platform::Platform> platform, ArtworkDownload::Options download,
                                       Timing timing)
    : runner_(std::move(runner)), platform_(std::move(platform)), download_(std::move(download)), timing_(timing) {}

ScriptedNowPlaying::ScriptedNowPlaying(std::shared_ptr<scripting::ScriptRunner> runner,
                                       std::shared_ptr<platform::Platform> platform)
    : ScriptedNowPlaying(std::move(runner), std::move(platform), ArtworkDownload::Options{}, Timing{}) {}

engine::Value ScriptedNowPlaying::findNowPlaying(bool includeArt) {
  for (const QString& player : media::supportedMediaPlayers()) {
    if (!media::isAppRunning(platform_->runningApplications(), player)) continue;
    // A running player with no track or unreadable output is passed over for the next one.
    if (auto info = queryNowPlaying(player, includeArt)) return std::move(*info);
  }
  // When no player answers, the result is a null value rather than an error.
  return nullptr;
}

std::optional<engine::Value> ScriptedNowPlaying::queryNowPlaying(const QString& player, bool includeArt) {
  const auto output = runner_->runOsascript(scripts::nowPlayingScript(player), timing_.nowPlayingTimeoutSeconds, true);
  if (!output) return std::nullopt;
  auto info = PlayerOutput::parse(player, *output);
  if (!info) return std::nullopt;
  if (includeArt) {
    // Artwork that cannot be had never costs the track.
    if (const auto art = fetchArtwork(player)) (*info)["art"] = art->toStdString();
  }
  return info;
}

std::optional<QString> ScriptedNowPlaying::fetchArtwork(const QString& player) {
  if (player == QLatin1String("Spotify")) return fetchSpotifyArtwork();
  // VLC has no artwork script, so its track never gets art.
  if (player == QLatin1String("VLC")) return std::nullopt;
  return fetchPlayerArtwork(player);
}

std::optional<QString> ScriptedNowPlaying::fetchSpotifyArtwork() {
  const auto output = runner_->runOsascript(scripts::spotifyArtworkScript(), timing_.spotifyArtworkTimeoutSeconds);
  if (!output) return std::nullopt;
  // Strict parsing refuses addresses with stray characters that tolerant parsing would repair.
  const QUrl address(*output, QUrl::StrictMode);
  if (!address.isValid() || address.scheme() != QLatin1String("https")) return std::nullopt;
  const auto bytes = ArtworkDownload::fetchUrlDataSync(address, download_);
  if (!bytes) return std::nullopt;
  return ArtworkImage::resizeArtwork(*bytes, kArtworkSide);
}

std::optional<QString> ScriptedNowPlaying::fetchPlayerArtwork(const QString& player) {
  // A file of this fetch's own, removed however the fetch ends.
  const auto file = ArtworkFile::create();
  if (!file) return std::nullopt;
  const auto output =
      runner_->runOsascript(scripts::musicArtworkScript(player, file->path()), timing_.musicArtworkTimeoutSeconds);
  // No output, none, or any other text means the file was not written.
  if (output != QLatin1String("ok")) return std::nullopt;
  const auto bytes = file->readBack(kLargestArtworkFile);
  if (!bytes) return std::nullopt;
  return ArtworkImage::resizeArtwork(*bytes, kArtworkSide);
}

bool ScriptedNowPlaying::playerHasTrack(const QString& player) {
  // A script that fails or times out gives no output and so counts as no track.
  return runner_->runOsascript(scripts::hasTrackScript(player), timing_.hasTrackTimeoutSeconds) == QLatin1String("true");
}

void ScriptedNowPlaying::seekActivePlayer(double positionSeconds) {
  // Checked before any player is asked: such a position reaches no player.
  if (!scripts::isSeekablePosition(positionSeconds)) return;
  for (const QString& player : media::supportedMediaPlayers()) {
    if (!media::isAppRunning(platform_->runningApplications(), player) || !playerHasTrack(player)) continue;
    if (const auto script = scripts::seekScript(player, positionSeconds)) runner_->runOsascriptAsync(*script);
    // Returns after the first running player with a track, even when no script was built, so a
    // seek never reaches two players.
    return;
  }
}

}  // namespace host
