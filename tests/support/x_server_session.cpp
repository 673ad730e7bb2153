/*
 * Starts a private Xvfb server on a display number it picks by probing for lock files and sockets,
 * then waits until the server's socket appears. If trayer and dunst are installed, it starts them
 * as helper clients whose environment points at that display. The destructor stops the helpers in
 * reverse start order, then the server.
 */
#include "tests/support/x_server_session.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>
#include <QCoreApplication>
#include <QThread>

#include "tests/support/child_process.h"

namespace glidex::test {
namespace {

// A number counts as taken when either the server lock file or the Unix socket for it exists.
bool displayTaken(int number) {
  return QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)) ||
         QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number));
}

}  // namespace

bool XServerSession::available() { return !QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty(); }

QString XServerSession::missingReason() { return QStringLiteral("Xvfb is not installed"); }

XServerSession::~XServerSession() {
  // The helpers are clients of the server, so they are stopped before it.
  for (auto it = helpers_.rbegin(); it != helpers_.rend(); ++it) stopChildProcess(**it);
  if (server_) stopChildProcess(*server_);
}

QProcessEnvironment XServerSession::environment() const {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // If start never succeeded, number_ is still -1 and this is ":-1".
  env.insert(QStringLiteral("DISPLAY"), display());
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  // Removing these makes Qt clients use xcb on this display instead of a Wayland session.
  env.remove(QStringLiteral("WAYLAND_DISPLAY"));
  env.remove(QStringLiteral("XAUTHORITY"));
  return env;
}

bool XServerSession::start(const QString& screen) {
  // Another test (or user) may take a number at the same moment: try a few.
  for (int number = 70 + (QCoreApplication::applicationPid() % 50), tries = 0; tries < 40; ++number, ++tries) {
    if (displayTaken(number)) continue;
    // Assigning here releases the process from an earlier try that exited.
    server_ = std::make_unique<QProcess>();
    server_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server_->start(QStringLiteral("Xvfb"), {QStringLiteral(":%1").arg(number), QStringLiteral("-screen"),
                                            QStringLiteral("0"), screen, QStringLiteral("-nolisten"),
                                            QStringLiteral("tcp"), QStringLiteral("-noreset")});
    if (!server_->waitForStarted(5000)) {
      error_ = QStringLiteral("Xvfb did not start");
      return false;
    }
    // Polls every 20 ms for up to 10 s, stopping early if Xvfb exits.
    QDeadlineTimer ready(10000);
    while (!ready.hasExpired() && server_->state() == QProcess::Running &&
           !QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number))) {
      QThread::msleep(20);
    }
    // An exited server moves on to the next number, and the next try replaces it.
    if (server_->state() != QProcess::Running) continue;  // the number was taken meanwhile
    if (ready.hasExpired()) {
      error_ = QStringLiteral("Xvfb did not open its socket");
      return false;
    }
    number_ = number;
    break;
  }
  // Only a run of taken or lost numbers reaches here with error_ still empty.
  if (number_ < 0) {
    if (error_.isEmpty()) error_ = QStringLiteral("no free display number");
    return false;
  }
  // Helper failures are ignored, so start still returns true.
  if (!QStandardPaths::findExecutable(QStringLiteral("trayer")).isEmpty()) {
    startHelper(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                                           QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("pixel"),
                                           QStringLiteral("--width"), QStringLiteral("120"), QStringLiteral("--height"),
                                           QStringLiteral("32"), QStringLiteral("--SetDockType"), QStringLiteral("true")});
  }
  if (!QStandardPaths::findExecutable(QStringLiteral("dunst")).isEmpty()) startHelper(QStringLiteral("dunst"), {});
  QThread::msleep(300);  // let the tray claim its selection before a client looks for it
  return true;
}

bool XServerSession::startHelper(const QString& program, const QStringList& arguments) {
  auto process = std::make_unique<QProcess>();
  process->setProcessEnvironment(environment());
  process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process->setStandardOutputFile(QProcess::nullDevice());
  process->start(program, arguments);
  const bool started = process->waitForStarted(5000);
  // The process is kept even when it did not start, so the destructor still stops it.
  helpers_.push_back(std::move(process));
  return started;
}

}  // namespace glidex::test
