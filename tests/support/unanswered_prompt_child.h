#pragma once

#include <gtest/gtest.h>

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <chrono>

namespace glidex::test {

class PrivateKeyring;

// The parent's side of a test whose child (this test binary, run with
// `arguments` in `environment`) works against a keyring locked at start while
// the unlock prompt goes unanswered: waits for the child to print "LOCKED",
// sees the prompt appear and stay past the 5 s a read may take with the daemon
// still running, unlocks the keyring through the daemon's own interface, tells
// the child "unlocked" and waits `endLimit` for it to pass and exit 0.
// Everything the child printed is left in `output`.
::testing::AssertionResult runChildPastAnUnansweredPrompt(PrivateKeyring& keyring,
                                                          const QProcessEnvironment& environment,
                                                          const QStringList& arguments,
                                                          std::chrono::milliseconds endLimit, QString& output);

}  // namespace glidex::test
