#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QByteArrayList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>
#include <optional>
#include <utility>

namespace glidex::test {

// A port nothing uses at the moment of asking, outside the range the kernel
// picks for outgoing connections.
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
  // Runs it on this X display (the xcb platform) instead of headless.
  void setDisplay(const QString& display) { display_ = display; }
  // Answers for the program's alerts and file dialogs (see engine/plugins/dialog_script.h);
  // may be rewritten while the program runs. Written before start(), it puts the
  // program's dialogs in scripted mode.
  ::testing::AssertionResult writeDialogScript(const QByteArray& json);
  // The dialogs the program has shown, one JSON object per line, in order.
  QByteArrayList shownDialogs() const;
  // A folder inside the program's home for files the test hands over or receives.
  QString filesDir() const;

  // Starts the program with this limit on open descriptors (soft, hard); call before start.
  void setDescriptorLimits(quint64 soft, quint64 hard) { descriptorLimits_ = {soft, hard}; }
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
  QString display_;
  QString dialogScriptPath_;
  bool captureLog_ = false;
  std::optional<std::pair<quint64, quint64>> descriptorLimits_;
};

}  // namespace glidex::test
