/*
 * Turns the property map of an MPRIS player interface into an MprisTrack, and that track into the
 * now-playing map. Players send values in varied D-Bus types, so small readers accept several
 * forms and give empty text, an empty list or 0 seconds for anything else. Status, position and
 * the seek flag come from the top-level properties after unwrapVariant; the rest comes from the
 * Metadata map.
 */
#include "host/linux/mpris_track.h"

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QStringList>

#include "host/linux/dbus_values.h"

namespace host::linux_desktop {
namespace {

// MPRIS lengths and positions are in microseconds: 215000000 reads as 215 seconds.
constexpr double kMicrosecondsPerSecond = 1e6;

// Text from a string or from an object path (the type of mpris:trackid); any other type, including
// the invalid QVariant of a missing key, gives empty text.
QString textOf(const QVariant& value) {
  if (value.typeId() == QMetaType::QString) return value.toString();
  if (value.typeId() == qMetaTypeId<QDBusObjectPath>()) {
    return value.value<QDBusObjectPath>().path();
  }
  return {};
}

// A list of texts ("as"); a player that sends a single text is read the same.
QStringList textsOf(const QVariant& value) {
  if (value.typeId() == QMetaType::QStringList) return value.toStringList();
  if (value.typeId() == QMetaType::QString) return {value.toString()};
  // A list that arrives still marshalled is read only when its signature is exactly "as"; any
  // other signature gives an empty list.
  if (value.typeId() == qMetaTypeId<QDBusArgument>()) {
    const auto argument = value.value<QDBusArgument>();
    if (argument.currentSignature() == QLatin1String("as")) return qdbus_cast<QStringList>(argument);
  }
  return {};
}

// Microseconds as seconds, whatever number type the player chose; 0 for none.
double secondsOf(const QVariant& value) {
  // Signed or unsigned, 32- or 64-bit integers and doubles are all read; a string or a missing
  // value gives 0. For example, 3500000 gives 3.5.
  switch (value.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Double: {
      const double seconds = value.toDouble() / kMicrosecondsPerSecond;
      return seconds >= 0 ? seconds : 0.0;  // also not-a-number
    }
    default:
      return 0.0;
  }
}

}  // namespace

MprisTrack MprisTrack::fromProperties(const QVariantMap& playerProperties) {
  const QVariantMap metadata = variantMapOf(playerProperties.value(QStringLiteral("Metadata")));
  MprisTrack track;
  track.status = textOf(unwrapVariant(playerProperties.value(QStringLiteral("PlaybackStatus"))));
  track.title = textOf(metadata.value(QStringLiteral("xesam:title"))).trimmed();
  // Several artists join as one text: ["A", "B"] gives "A, B".
  track.artist = textsOf(metadata.value(QStringLiteral("xesam:artist"))).join(QStringLiteral(", "));
  track.album = textOf(metadata.value(QStringLiteral("xesam:album")));
  track.durationSeconds = secondsOf(metadata.value(QStringLiteral("mpris:length")));
  track.positionSeconds = secondsOf(unwrapVariant(playerProperties.value(QStringLiteral("Position"))));
  const QVariant canSeek = unwrapVariant(playerProperties.value(QStringLiteral("CanSeek")));
  // Only a real boolean true counts, so a number or the text "true" leaves the player unable to
  // seek.
  track.playerCanSeek = canSeek.typeId() == QMetaType::Bool && canSeek.toBool();
  const QString trackId = textOf(metadata.value(QStringLiteral("mpris:trackid")));
  // The NoTrack path means the player has no current track, so trackId stays empty and the track
  // cannot be sought.
  if (trackId != QLatin1String(kNoTrack)) track.trackId = trackId;
  track.artUrl = textOf(metadata.value(QStringLiteral("mpris:artUrl")));
  return track;
}

// A stopped player, or one whose title is blank after trimming, has no track and is skipped when
// choosing the current player.
bool MprisTrack::hasTrack() const {
  return !title.isEmpty() && (status == QLatin1String("Playing") || status == QLatin1String("Paused"));
}

engine::Value MprisTrack::toNowPlayingInfo(const QString& app) const {
  // Without a trackId the id is built from its parts, e.g. "vlc|Song|A, B", so the same track on
  // the same player keeps one id across calls.
  const QString id =
      !trackId.isEmpty() ? trackId : app + QLatin1Char('|') + title + QLatin1Char('|') + artist;
  engine::Value info = engine::Value::object();
  info["title"] = title.toStdString();
  info["artist"] = artist.toStdString();
  info["album"] = album.toStdString();
  info["duration"] = durationSeconds;
  info["position"] = positionSeconds;
  info["playing"] = isPlaying();
  // Reports false while the duration is 0, even when the player says it can seek.
  info["canSeek"] = canSeek();
  info["app"] = app.toStdString();
  info["trackId"] = id.toStdString();
  return info;
}

}  // namespace host::linux_desktop
