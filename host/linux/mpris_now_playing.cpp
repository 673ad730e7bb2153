#include "host/linux/mpris_now_playing.h"

#include <QDBusObjectPath>
#include <cmath>
#include <limits>

#include "host/now_playing/artwork_address.h"
#include "host/now_playing/artwork_image.h"

namespace host::linux_desktop {
namespace {

// Positions travel as whole microseconds in a signed 64-bit number.
constexpr double kLargestSeekSeconds = static_cast<double>(std::numeric_limits<qint64>::max()) / 1e6;

}  // namespace

MprisNowPlaying::MprisNowPlaying(MprisBus bus, ArtworkDownload::Options download, Timing timing)
    : bus_(std::move(bus)), download_(std::move(download)), timing_(timing) {}

std::optional<MprisNowPlaying::Current> MprisNowPlaying::currentTrack() const {
  std::optional<Current> firstPaused;
  const QStringList players = bus_.players(timing_.query);
  // Asked all at once: a player that hangs costs one time limit, not one per player.
  const auto answers = bus_.playerPropertiesOfEach(players, timing_.query);
  for (qsizetype i = 0; i < players.size(); ++i) {
    const QString& player = players[i];
    const auto& properties = answers[static_cast<std::size_t>(i)];
    if (!properties) continue;
    MprisTrack track = MprisTrack::fromProperties(*properties);
    if (!track.hasTrack()) continue;
    if (track.isPlaying()) return Current{player, std::move(track)};
    if (!firstPaused) firstPaused = Current{player, std::move(track)};
  }
  return firstPaused;
}

engine::Value MprisNowPlaying::findNowPlaying(bool includeArt) {
  const auto current = currentTrack();
  if (!current) return nullptr;
  const QString app = bus_.identity(current->player, timing_.query).value_or(MprisBus::shortName(current->player));
  engine::Value info = current->track.toNowPlayingInfo(app);
  if (includeArt && !current->track.artUrl.isEmpty()) {
    // Artwork that cannot be had never costs the track.
    if (const auto art = fetchArtwork(current->track.artUrl)) info["art"] = art->toStdString();
  }
  return info;
}

std::optional<QString> MprisNowPlaying::fetchArtwork(const QString& address) const {
  const auto bytes = ArtworkAddress::fetch(address, kLargestArtworkFile, download_);
  if (!bytes) return std::nullopt;
  return ArtworkImage::resizeArtwork(*bytes, kArtworkSide);
}

void MprisNowPlaying::seekActivePlayer(double positionSeconds) {
  // Checked before any player is asked: such a position reaches no player.
  if (std::isnan(positionSeconds) || positionSeconds >= kLargestSeekSeconds) return;
  const double seconds = positionSeconds > 0 ? positionSeconds : 0.0;
  const auto current = currentTrack();
  // A player that names no track cannot be told where in it to go.
  if (!current || !current->track.playerCanSeek || current->track.trackId.isEmpty()) return;
  const QDBusObjectPath track(current->track.trackId);
  if (track.path().isEmpty()) return;
  const auto microseconds = static_cast<qlonglong>(std::llround(seconds * 1e6));
  bus_.callPlayer(current->player, QStringLiteral("SetPosition"),
                  {QVariant::fromValue(track), QVariant::fromValue(microseconds)}, timing_.seek);
}

}  // namespace host::linux_desktop
