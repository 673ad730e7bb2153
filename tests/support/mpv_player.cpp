/*
 * Generates silent WAV tracks carrying metadata, starts mpv on them with the MPRIS plugin and a
 * given D-Bus session bus, and observes it by running playerctl against the same bus. start writes
 * the files into the temporary folder and launches mpv. It then waits until playerctl reports
 * Playing and the first track's title. The later queries reuse the bus address that start saved.
 * The player process is stopped by stop or by the destructor.
 */
#include "tests/support/mpv_player.h"

#include <QFile>
#include <QImage>
#include <QStandardPaths>
#include <QtEndian>

#include "tests/support/child_process.h"
#include "tests/support/phone_client.h"

namespace glidex::test {
namespace {

constexpr const char* kPlugin = "/etc/mpv/scripts/mpris.so";
// 8000 mono 16-bit samples a second, so each second of silence takes 16000 bytes.
constexpr quint32 kSampleRate = 8000;

void appendLittle32(QByteArray& out, quint32 value) {
  char bytes[4];
  qToLittleEndian(value, bytes);
  out.append(bytes, 4);
}

void appendLittle16(QByteArray& out, quint16 value) {
  char bytes[2];
  qToLittleEndian(value, bytes);
  out.append(bytes, 2);
}

// Writes a RIFF chunk: a four-character id, the little-endian body size, the body, and a pad byte
// after an odd-sized body. The size field does not count the pad.
void appendChunk(QByteArray& out, const char* id, const QByteArray& body) {
  out.append(id, 4);
  appendLittle32(out, static_cast<quint32>(body.size()));
  out.append(body);
  if (body.size() % 2 != 0) out.append('\0');
}

// Empty text adds no chunk; non-empty text is stored as UTF-8 with a terminating NUL.
void appendText(QByteArray& info, const char* id, const QString& text) {
  if (!text.isEmpty()) appendChunk(info, id, text.toUtf8() + '\0');
}

}  // namespace

QByteArray silentWave(const MpvPlayer::Track& track) {
  QByteArray format;
  // Fields in order: PCM format, one channel, the sample rate, a byte rate of 16000 (rate × 2
  // bytes per frame), a block align of 2 bytes, and 16 bits per sample.
  appendLittle16(format, 1);  // PCM
  appendLittle16(format, 1);  // mono
  appendLittle32(format, kSampleRate);
  appendLittle32(format, kSampleRate * 2);
  appendLittle16(format, 2);
  appendLittle16(format, 16);

  QByteArray info("INFO");
  appendText(info, "INAM", track.title);
  appendText(info, "IART", track.artist);
  appendText(info, "IPRD", track.album);

  QByteArray chunks;
  appendChunk(chunks, "fmt ", format);
  appendChunk(chunks, "LIST", info);
  // A five-second track gives 8000 × 2 × 5 = 80000 zero bytes.
  appendChunk(chunks, "data", QByteArray(static_cast<qsizetype>(kSampleRate) * 2 * track.seconds, '\0'));

  QByteArray wave("RIFF");
  // The RIFF size counts the WAVE tag plus all chunks.
  appendLittle32(wave, static_cast<quint32>(4 + chunks.size()));
  wave.append("WAVE");
  wave.append(chunks);
  return wave;
}

MpvPlayer::~MpvPlayer() { stop(); }

bool MpvPlayer::isInstalled() {
  return !QStandardPaths::findExecutable(QStringLiteral("mpv")).isEmpty() && QFile::exists(QString::fromLatin1(kPlugin)) &&
         !QStandardPaths::findExecutable(QStringLiteral("playerctl")).isEmpty();
}

::testing::AssertionResult MpvPlayer::start(const QString& busAddress, const std::vector<Track>& tracks,
                                            std::optional<QSize> cover) {
  if (!dir_.isValid()) return ::testing::AssertionFailure() << "no temporary folder";
  busAddress_ = busAddress;
  QStringList files;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    // Files are numbered from 1: track1.wav, track2.wav, and so on.
    const QString path = dir_.filePath(QStringLiteral("track%1.wav").arg(i + 1));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(silentWave(tracks[i])) < 0) {
      return ::testing::AssertionFailure() << "cannot write " << path.toStdString();
    }
    files << path;
  }
  if (cover) {
    QImage picture(*cover, QImage::Format_RGB32);
    picture.fill(Qt::red);
    if (!picture.save(dir_.filePath(QStringLiteral("cover.png")))) return ::testing::AssertionFailure() << "no cover";
  }

  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // mpv's MPRIS plugin registers on the test's bus; HOME points into the temporary folder.
  env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
  env.insert(QStringLiteral("HOME"), dir_.path());
  mpv_.setProcessEnvironment(env);
  mpv_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  mpv_.setStandardOutputFile(QProcess::nullDevice());
  // mpv loops the playlist forever with null audio output and no video. Its standard output is
  // discarded and its errors pass through.
  mpv_.start(QStringLiteral("mpv"), QStringList{QStringLiteral("--no-config"),
                                                QStringLiteral("--script=") + QString::fromLatin1(kPlugin),
                                                QStringLiteral("--no-video"), QStringLiteral("--ao=null"),
                                                QStringLiteral("--no-terminal"), QStringLiteral("--loop-playlist=inf")} +
                                        files);
  if (!mpv_.waitForStarted(10000)) return ::testing::AssertionFailure() << "mpv did not start";
  if (!waitForStatus(QStringLiteral("Playing"))) return ::testing::AssertionFailure() << "mpv is not on the bus";
  // With no tracks, this waits for an empty title.
  if (!waitForTitle(tracks.empty() ? QString() : tracks.front().title)) {
    return ::testing::AssertionFailure() << "mpv does not report its first track";
  }
  return ::testing::AssertionSuccess();
}

void MpvPlayer::stop() { stopChildProcess(mpv_, 5000); }

std::optional<QString> MpvPlayer::playerctl(const QStringList& arguments) const {
  QProcess process;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress_);
  process.setProcessEnvironment(env);
  process.start(QStringLiteral("playerctl"), QStringList{QStringLiteral("--player=mpv")} + arguments);
  // A 10 s timeout, a crash or a non-zero exit all give no value.
  if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    return std::nullopt;
  }
  return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

double MpvPlayer::position() const {
  bool ok = false;
  // A failed call becomes an empty string, whose conversion fails, so -1 is returned.
  const double seconds = playerctl({QStringLiteral("position")}).value_or(QString()).toDouble(&ok);
  return ok ? seconds : -1;
}

bool MpvPlayer::waitForStatus(const QString& status) const {
  return waitUntil([&] { return this->status() == status; }, 20s);
}

bool MpvPlayer::waitForTitle(const QString& title) const {
  return waitUntil([&] { return this->title() == title; }, 20s);
}

}  // namespace glidex::test
