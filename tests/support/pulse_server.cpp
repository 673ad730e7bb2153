/*
 * Runs a private PulseAudio server for one test and observes it through the pactl tool. start
 * launches the server on a socket inside a temporary folder, with one null sink, then polls pactl
 * until the server answers. Every query and setter runs a fresh pactl process pointed at that
 * socket with PULSE_SERVER and reads its text output. The destructor stops the server.
 */
#include "tests/support/pulse_server.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include "tests/support/child_process.h"
#include "tests/support/phone_client.h"

namespace glidex::test {

PulseServer::~PulseServer() { stop(); }

// Both tools are needed: pulseaudio runs the server and pactl is the only way this class queries
// or changes it.
bool PulseServer::isInstalled() {
  return !QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty() &&
         !QStandardPaths::findExecutable(QStringLiteral("pactl")).isEmpty();
}

// The same path is given to module-native-protocol-unix in start, so the address and the listening
// socket always agree.
QString PulseServer::address() const { return QStringLiteral("unix:") + dir_.filePath(QStringLiteral("native")); }

::testing::AssertionResult PulseServer::start() {
  if (!dir_.isValid()) return ::testing::AssertionFailure() << "no temporary folder";
  // Its state and cookie stay in the test's folder.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("HOME"), dir_.path());
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir_.filePath(QStringLiteral("config")));
  // The runtime directory is the temporary folder too, so the server's runtime files stay there.
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir_.path());
  // An inherited PULSE_SERVER is not passed on to the server's environment.
  env.remove(QStringLiteral("PULSE_SERVER"));
  // Off every bus: two servers on one session bus would fight over the server's name.
  env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
  env.remove(QStringLiteral("DISPLAY"));
  server_.setProcessEnvironment(env);
  server_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  server_.setStandardOutputFile(QProcess::nullDevice());
  // With -n no default configuration is loaded, so only the two modules given with -L exist. One
  // is the socket with anonymous authentication, so pactl needs no cookie. The other is the null
  // sink, which becomes the default. An exit idle time of -1 keeps the server alive with no
  // clients.
  server_.start(QStringLiteral("pulseaudio"),
                {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                 QStringLiteral("--use-pid-file=no"), QStringLiteral("--log-level=error"), QStringLiteral("-L"),
                 QStringLiteral("module-native-protocol-unix auth-anonymous=1 socket=") +
                     dir_.filePath(QStringLiteral("native")),
                 QStringLiteral("-L"), QStringLiteral("module-null-sink sink_name=test_sink")});
  if (!server_.waitForStarted(10000)) return ::testing::AssertionFailure() << "pulseaudio did not start";
  // waitForStarted only means the process launched, not that the socket is listening. pactl info
  // is retried until it succeeds or 20 seconds pass.
  const bool answering = waitUntil(
      [&] { return server_.state() == QProcess::Running && pactl({QStringLiteral("info")}).has_value(); }, 20s);
  if (!answering) return ::testing::AssertionFailure() << "pulseaudio does not answer";
  return ::testing::AssertionSuccess();
}

void PulseServer::stop() { stopChildProcess(server_, 5000); }

std::optional<QString> PulseServer::pactl(const QStringList& arguments) const {
  QProcess process;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("PULSE_SERVER"), address());
  // The C locale keeps pactl's wording fixed, so "Mute: yes" and the "/ 50%" volume format parse
  // as expected.
  env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
  process.setProcessEnvironment(env);
  process.start(QStringLiteral("pactl"), arguments);
  // A timeout, a crash and a nonzero exit all give nullopt, so callers cannot tell them apart.
  if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    return std::nullopt;
  }
  return QString::fromUtf8(process.readAllStandardOutput());
}

std::vector<int> PulseServer::channelPercents() const {
  // "Volume: front-left: 32768 /  50% / -18.06 dB,   front-right: ..."
  const auto output = pactl({QStringLiteral("get-sink-volume"), QStringLiteral("@DEFAULT_SINK@")});
  std::vector<int> percents;
  if (!output) return percents;
  // Takes each number between a slash and a percent sign on the first line only. "front-left:
  // 32768 /  50% / -18.06 dB,   front-right: 32768 /  50% / ..." gives {50, 50}.
  static const QRegularExpression percent(QStringLiteral("/\\s*(\\d+)%"));
  const QString firstLine = output->section(QLatin1Char('\n'), 0, 0);
  for (auto match = percent.globalMatch(firstLine); match.hasNext();) percents.push_back(match.next().captured(1).toInt());
  return percents;
}

std::optional<bool> PulseServer::muted() const {
  const auto output = pactl({QStringLiteral("get-sink-mute"), QStringLiteral("@DEFAULT_SINK@")});
  if (!output) return std::nullopt;
  // Any output other than exactly "Mute: yes", after trimming, counts as not muted.
  return output->trimmed() == QLatin1String("Mute: yes");
}

bool PulseServer::setPercents(const std::vector<int>& percents) const {
  QStringList arguments{QStringLiteral("set-sink-volume"), QStringLiteral("@DEFAULT_SINK@")};
  // {40, 60} becomes the arguments set-sink-volume @DEFAULT_SINK@ 40% 60%, one value per channel
  // in order.
  for (int p : percents) arguments << QString::number(p) + QLatin1Char('%');
  return pactl(arguments).has_value();
}

bool PulseServer::setMuted(bool muted) const {
  return pactl({QStringLiteral("set-sink-mute"), QStringLiteral("@DEFAULT_SINK@"), muted ? QStringLiteral("1")
                                                                                         : QStringLiteral("0")})
      .has_value();
}

}  // namespace glidex::test
