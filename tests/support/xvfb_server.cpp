#include "tests/support/xvfb_server.h"

#include <QFileInfo>
#include <QStandardPaths>

#include "tests/support/child_process.h"
#include "tests/support/phone_client.h"

namespace glidex::test {

XvfbServer::~XvfbServer() { stopChildProcess(server_); }

bool XvfbServer::isInstalled() { return !QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty(); }

bool XvfbServer::start(int width, int height) {
  // -displayfd 1: the server chooses a free display number and writes it to its
  // standard output once it accepts connections, so parallel tests never collide.
  server_.setProcessChannelMode(QProcess::SeparateChannels);
  server_.setStandardErrorFile(QProcess::nullDevice());
  server_.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                         QStringLiteral("0"), QStringLiteral("%1x%2x24").arg(width).arg(height),
                                         QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset"), QStringLiteral("+extension"),
                                         QStringLiteral("RANDR")});
  if (!server_.waitForStarted(5000)) return false;
  // The server may print other lines first; the number is a line of digits alone.
  QByteArray output;
  QByteArray number;
  const auto findNumber = [&] {
    output += server_.readAllStandardOutput();
    for (const QByteArray& line : output.split('\n')) {
      const QByteArray trimmed = line.trimmed();
      bool digits = false;
      trimmed.toUInt(&digits);
      if (digits && output.endsWith('\n')) number = trimmed;
    }
    return !number.isEmpty() || server_.state() == QProcess::NotRunning;
  };
  // -noreset: the server keeps the monitors a test defines while no client is connected.
  if (!waitUntil(findNumber, std::chrono::seconds(20)) || number.isEmpty()) return false;
  displayName_ = QStringLiteral(":") + QString::fromLatin1(number);
  return true;
}

bool XvfbServer::run(const QString& program, const QStringList& arguments, QString* output) const {
  QProcess client;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DISPLAY"), displayName_);
  client.setProcessEnvironment(env);
  client.start(program, arguments);
  if (!client.waitForStarted(5000) || !client.waitForFinished(10000)) {
    client.kill();
    client.waitForFinished(1000);
    return false;
  }
  if (output) *output = QString::fromLocal8Bit(client.readAllStandardOutput());
  return client.exitStatus() == QProcess::NormalExit && client.exitCode() == 0;
}

}  // namespace glidex::test
