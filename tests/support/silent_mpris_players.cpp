/*
 * Holds bus names for a player that never replies. start launches a Python child that connects to
 * the given bus address, requests each name, prints "ready" and then sleeps for ten minutes
 * without reading a message. The destructor stops the child.
 */
#include "tests/support/silent_mpris_players.h"

#include "tests/support/child_process.h"
#include "tests/support/phone_client.h"

namespace glidex::test {

SilentMprisPlayers::~SilentMprisPlayers() { stopChildProcess(process_); }

::testing::AssertionResult SilentMprisPlayers::start(const QString& busAddress, const QStringList& busNames) {
  static const char* const kHolder =
      "import dbus, sys, time\n"
      "bus = dbus.bus.BusConnection(sys.argv[1])\n"
      "for name in sys.argv[2:]: bus.request_name(name)\n"
      "print('ready', flush=True)\n"
      "time.sleep(600)\n";
  process_.start(QStringLiteral("/usr/bin/python3"),
                 QStringList{QStringLiteral("-c"), QString::fromLatin1(kHolder), busAddress} + busNames);
  if (!process_.waitForStarted(5000)) return ::testing::AssertionFailure() << "python3 did not start";
  // The wait ends when a line is ready or the child has already exited. If it exited, readLine
  // returns nothing starting with "ready", so start fails and the child's stderr goes into the
  // message.
  if (!waitUntil([&] { return process_.canReadLine() || process_.state() == QProcess::NotRunning; }, 10s) ||
      !process_.readLine().startsWith("ready")) {
    return ::testing::AssertionFailure() << "the names were not taken: " << process_.readAllStandardError().toStdString();
  }
  return ::testing::AssertionSuccess();
}

}  // namespace glidex::test
