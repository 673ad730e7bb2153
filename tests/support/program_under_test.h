#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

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
  // Replaces the file at once (never half written), for a running program's
  // stand-in interpreter, which reads it at every script.
  ::testing::AssertionResult replaceDesktop(const QByteArray& json);
  // Sets a variable of the program's environment (applied by start, over the defaults).
  void setEnvironment(const QString& name, const QString& value);
  // Starts the program found in GLIDEX_BIN_DIR.
  ::testing::AssertionResult start();
  // Waits until the control port accepts connections.
  ::testing::AssertionResult waitForControlPort(std::chrono::milliseconds timeout = std::chrono::seconds(15));
  // Asks it to quit, then kills it if it lingers.
  void stop();

  quint16 controlPort() const { return controlPort_; }
  // The JSON lines file the simulated desktop appends every effect to.
  QString tracePath() const;
  // Every traced effect of one kind ("eventPosted", ...), oldest first.
  std::vector<nlohmann::json> effects(const std::string& kind) const;
  // The program's own home folder; its configuration lives under "config".
  QString homePath() const { return home_.path(); }
  // Where the program keeps its preferences; write it before start.
  QString preferencesPath() const;
  // The folder the program writes its crash reports into.
  QString crashReportPath() const;
  // Everything the program printed to standard output so far (and its log lines
  // on standard error too after captureLog).
  QString output();
  // Before start: the program's log lines come to output() instead of the test's stderr.
  void captureLog() { captureLog_ = true; }
  QProcess& process() { return process_; }

 private:
  QTemporaryDir home_;
  QString desktopPath_;
  QProcess process_;
  quint16 controlPort_ = 0;
  QProcessEnvironment extraEnvironment_;
  QString output_;
  bool captureLog_ = false;
};

}  // namespace glidex::test
