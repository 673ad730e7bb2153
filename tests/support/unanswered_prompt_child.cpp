/*
 * Runs this test binary as a child and plays the parent's side of the unanswered-prompt test. It
 * reads the child's merged output until "LOCKED" appears, then waits for the keyring's prompt.
 * After six seconds it checks that the prompt and the daemon are both still there, then unlocks
 * and signals the child on stdin. The order matters: the child reaches its end only after it reads
 * "unlocked", which is sent last.
 */
#include "tests/support/unanswered_prompt_child.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>

#include "tests/support/private_keyring.h"

namespace glidex::test {

::testing::AssertionResult runChildPastAnUnansweredPrompt(PrivateKeyring& keyring,
                                                          const QProcessEnvironment& environment,
                                                          const QStringList& arguments,
                                                          std::chrono::milliseconds endLimit, QString& output) {
  QProcess child;
  child.setProcessEnvironment(environment);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QCoreApplication::applicationFilePath(), arguments);
  if (!child.waitForStarted()) return ::testing::AssertionFailure() << "the child did not start";
  QDeadlineTimer locked(30000);
  // Leaves after 30 s or as soon as the child exits, so a child that dies early fails with its
  // output in the message.
  while (!output.contains(QStringLiteral("LOCKED")) && !locked.hasExpired() && child.state() == QProcess::Running) {
    child.waitForReadyRead(100);
    output += QString::fromUtf8(child.readAll());
  }
  if (!output.contains(QStringLiteral("LOCKED"))) {
    return ::testing::AssertionFailure() << "the child never met the locked keyring:\n" << output.toStdString();
  }

  QDeadlineTimer shown(10000);
  bool prompted = false;
  while (!(prompted = keyring.promptOnScreen()) && !shown.hasExpired()) QThread::msleep(100);
  if (!prompted) return ::testing::AssertionFailure() << "no unlock prompt appeared";
  // Past the 5 s a read may take, nobody answering: the prompt stays, the keyring runs.
  QThread::sleep(6);
  // Six seconds is longer than the 5 s a single read may take, so a prompt withdrawn on a timeout
  // is caught here.
  if (!keyring.promptOnScreen()) return ::testing::AssertionFailure() << "the prompt was taken away from the person";
  if (!keyring.keyringRunning()) return ::testing::AssertionFailure() << "the keyring daemon ended";

  if (!keyring.unlock()) return ::testing::AssertionFailure() << "the keyring could not be unlocked";
  child.write("unlocked\n");
  const bool ended = child.waitForFinished(static_cast<int>(endLimit.count()));
  output += QString::fromUtf8(child.readAll());
  if (!ended) return ::testing::AssertionFailure() << "the child did not end:\n" << output.toStdString();
  // Requires both exit code 0 and the test framework's summary of exactly one passed test.
  if (child.exitCode() != 0 || !output.contains(QStringLiteral("[  PASSED  ] 1 test"))) {
    return ::testing::AssertionFailure() << "the child failed:\n" << output.toStdString();
  }
  return ::testing::AssertionSuccess();
}

}  // namespace glidex::test
