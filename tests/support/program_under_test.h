#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QByteArrayList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <chrono>

namespace glidex::test {

// A loopback port nothing listens on at the moment of asking.
quint16 freeTcpPort();
quint16 freeUdpPort();

// The real VantorHost, headless, in a home of its own (HOME and the XDG
// directories point into a temporary folder), on free loopback ports, with
// presence limited to 127.0.0.1 and the simulated desktop tracing its effects.
//
//   ProgramUnderTest program;
//   ASSERT_TRUE(program.writeDesktop(R"({"cursor": {"x": 10, "y": 10}})"));
//   ASSERT_TRUE(program.start());
//   ASSERT_TRUE(program.waitForControlPort());
//   PhoneClient phone; phone.connectTo(program.controlPort());
class ProgramUnderTest {
 public:
  ProgramUnderTest();
  ~ProgramUnderTest();
  ProgramUnderTest(const ProgramUnderTest&) = delete;
  ProgramUnderTest& operator=(const ProgramUnderTest&) = delete;

  // The simulated desktop's configuration; without it the program uses its default desktop.
  ::testing::AssertionResult writeDesktop(const QByteArray& json);
  // Runs it on this X display (the xcb platform) instead of headless.
  void setDisplay(const QString& display) { display_ = display; }
  // Answers for the program's alerts and file dialogs (see engine/plugins/dialog_script.h);
  // may be rewritten while the program runs. Written before start(), it puts the
  // program's dialogs in scripted mode.
  ::testing::AssertionResult writeDialogScript(const QByteArray& json);
  // The dialogs the program has shown, one JSON object per line, in order.
  QByteArrayList shownDialogs() const;
  // Before start(): the program's log (its standard error) goes to a file for log() instead of the test's output.
  void captureLog() { captureLog_ = true; }
  QString log() const;
  // A folder inside the program's home for files the test hands over or receives.
  QString filesDir() const;

  // An extra environment variable for the program (a test knob), set before start().
  void setEnvironment(const QString& name, const QString& value) { extraEnvironment_.insert(name, value); }
  // Starts the program found in GLIDEX_BIN_DIR.
  ::testing::AssertionResult start();
  // Waits until the control port accepts connections.
  ::testing::AssertionResult waitForControlPort(std::chrono::milliseconds timeout = std::chrono::seconds(15));
  // Asks it to quit, then kills it if it lingers.
  void stop();

  quint16 controlPort() const { return controlPort_; }
  // The JSON lines file the simulated desktop appends every effect to.
  QString tracePath() const;
  QProcess& process() { return process_; }

 private:
  QTemporaryDir home_;
  QString desktopPath_;
  QProcess process_;
  QProcessEnvironment extraEnvironment_;
  quint16 controlPort_ = 0;
  QString display_;
  QString dialogScriptPath_;
  bool captureLog_ = false;
};

}  // namespace glidex::test
