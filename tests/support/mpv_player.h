#pragma once

#include <gtest/gtest.h>

#include <QProcess>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <optional>
#include <vector>

namespace glidex::test {

// A real MPRIS player for tests: mpv with its MPRIS plugin, playing generated
// silent WAV files that carry a title, artist and album, on a D-Bus session bus
// the test names, without video or sound hardware. playerctl is the observer.
class MpvPlayer {
 public:
  struct Track {
    QString title;
    QString artist;
    QString album;
    int seconds = 5;
  };

  MpvPlayer() = default;
  ~MpvPlayer();
  MpvPlayer(const MpvPlayer&) = delete;
  MpvPlayer& operator=(const MpvPlayer&) = delete;

  static bool isInstalled();

  // Writes the tracks (and, when asked, a cover picture of the given size
  // beside them, which the plugin reports as the art address) and plays them
  // as a looping playlist; true once the player is on the bus.
  ::testing::AssertionResult start(const QString& busAddress, const std::vector<Track>& tracks,
                                   std::optional<QSize> cover = std::nullopt);
  void stop();

  // playerctl for this player; its trimmed output, or none when it fails.
  std::optional<QString> playerctl(const QStringList& arguments) const;
  QString status() const { return playerctl({QStringLiteral("status")}).value_or(QString()); }
  QString title() const { return playerctl({QStringLiteral("metadata"), QStringLiteral("xesam:title")}).value_or(QString()); }
  // Seconds, or a negative number when it cannot be read.
  double position() const;

  // Waits until playerctl sees the status, or the title.
  bool waitForStatus(const QString& status) const;
  bool waitForTitle(const QString& title) const;

  QString folder() const { return dir_.path(); }

 private:
  QTemporaryDir dir_;
  QProcess mpv_;
  QString busAddress_;
};

// A silent mono WAV file with the title, artist and album in its INFO chunk.
QByteArray silentWave(const MpvPlayer::Track& track);

}  // namespace glidex::test
