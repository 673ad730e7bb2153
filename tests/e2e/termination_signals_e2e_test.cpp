// The real program asked to end by a signal, as Ctrl-C, a closed terminal or a
// service manager would: it ends as the tray's Quit ends it, with exit status 0,
// its scripts ended and reaped and its temporary files and folders removed.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/flat_png.h"
#include "tests/support/phone_client.h"
#include "tests/support/program_under_test.h"
#include "tests/support/tray_menu.h"
#include "tests/support/x_server_session.h"

namespace glidex::test {
namespace {

using std::chrono::seconds;
using Json = nlohmann::json;

std::string pictureBase64() {
  return flatPng(8, 8, Qt::red).toBase64().toStdString();
}

// A playing track with artwork (its fetch makes the private artwork folder), and
// a seek script that takes a minute: it is still running when the signal comes.
Json desktop() {
  return {
      {"runningApplications", {{{"name", "Music"}, {"bundleId", "com.apple.Music"}}}},
      {"players",
       {{"Music",
         {{"state", "playing"},
          {"track",
           {{"title", "Song"}, {"artist", "Artist"}, {"duration", 200}, {"position", 5}, {"id", "song"},
            {"artwork", pictureBase64()}}}}}}},
      {"interpreter", {{"rules", {{{"scriptContains", "set player position to"}, {"delay", 60}}}}}},
  };
}

QStringList artworkFolders(const QTemporaryDir& temporary) {
  return QDir(temporary.path()).entryList({QStringLiteral("vantor_art-*")}, QDir::Dirs | QDir::Hidden);
}

TEST(TerminationSignalsEndToEnd, EachEndsTheProgramInOrderWithStatusZero) {
  if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
    GTEST_SKIP() << "no Secret Service session (run under scripts/with-test-session.sh)";
  }
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    QTemporaryDir temporary;
    ProgramUnderTest program;
    program.setEnvironment(QStringLiteral("TMPDIR"), temporary.path());
    ASSERT_TRUE(program.writeDesktop(QByteArray::fromStdString(desktop().dump())));
    const QString savePath = QDir(program.filesDir()).filePath(QStringLiteral("incoming.bin"));
    ASSERT_TRUE(program.writeDialogScript(R"({"alerts": ["yes"], "files": [")" + savePath.toUtf8() + R"("]})"));
    ASSERT_TRUE(program.start());
    ASSERT_TRUE(program.waitForControlPort());
    PhoneClient phone;
    ASSERT_TRUE(phone.connectTo(program.controlPort()));
    ASSERT_TRUE(phone.handshake(QStringLiteral("Signal Phone"), seconds(10)));
    ASSERT_TRUE(phone.auth(std::nullopt, seconds(15)));

    // The artwork folder, an incoming file half written, a script still running.
    phone.send(QStringLiteral("now_playing_subscribe"), Json{{"enabled", true}});
    ASSERT_TRUE(phone.waitFor(QStringLiteral("now_playing"), seconds(10)));
    // The folder is made by the artwork fetch, which may end after the answer.
    waitUntil([&] { return artworkFolders(temporary).size() == 1; }, seconds(10));
    EXPECT_EQ(artworkFolders(temporary).size(), 1);
    phone.send(QStringLiteral("file_transfer_request"), Json{{"name", "incoming.bin"}, {"size", 1000}});
    ASSERT_TRUE(phone.waitFor(QStringLiteral("file_transfer_accepted"), seconds(10)));
    phone.sendEncryptedBinary("first bytes");
    ASSERT_TRUE(waitUntil([&] { return !QDir(program.filesDir()).isEmpty(QDir::Files | QDir::Hidden); }));
    phone.send(QStringLiteral("media_seek"), Json{{"position", 42}});
    long seekPid = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
          for (const auto& run : program.effects("scriptRun")) {
            if (run.value("script", "").find("set player position to") != std::string::npos) seekPid = run.value("pid", 0L);
          }
          return seekPid > 0;
        },
        seconds(10)));
    ASSERT_EQ(::kill(static_cast<pid_t>(seekPid), 0), 0) << "the seek script runs";

    ASSERT_EQ(::kill(static_cast<pid_t>(program.process().processId()), signal), 0);
    ASSERT_TRUE(program.process().waitForFinished(15000));
    EXPECT_EQ(program.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.process().exitCode(), 0);
    EXPECT_TRUE(artworkFolders(temporary).isEmpty()) << "the private artwork folder is removed";
    EXPECT_TRUE(QDir(program.filesDir()).isEmpty(QDir::Files | QDir::Hidden)) << "the partial file is removed";
    EXPECT_EQ(::kill(static_cast<pid_t>(seekPid), 0), -1) << "the script was ended and reaped";
    EXPECT_EQ(errno, ESRCH);
  }
}

constexpr int kQuit = 0;  // the tray menu's Quit, in the place of a signal

std::string endingName(int ending) { return ending == kQuit ? "Quit" : "signal " + std::to_string(ending); }

// Started (on an X display with a tray when one is given) with a phone in.
::testing::AssertionResult startWithPhone(ProgramUnderTest& program, PhoneClient& phone) {
  if (!program.start()) return ::testing::AssertionFailure() << "the program did not start";
  if (auto port = program.waitForControlPort(); !port) return port;
  if (!phone.connectTo(program.controlPort()) || !phone.handshake(QStringLiteral("Ending Phone"), seconds(10)) ||
      !phone.auth(std::nullopt, seconds(15))) {
    return ::testing::AssertionFailure() << "the phone did not get in";
  }
  return ::testing::AssertionSuccess();
}

// Ends the program by a signal or Quit: it ends with status 0 within two seconds.
void expectPromptEnd(ProgramUnderTest& program, int ending, const QString& display = {}) {
  if (ending == kQuit) {
    ASSERT_TRUE(chooseQuitFromTrayMenu(display));
  } else {
    ASSERT_EQ(::kill(static_cast<pid_t>(program.process().processId()), ending), 0);
  }
  QElapsedTimer elapsed;
  elapsed.start();
  ASSERT_TRUE(program.process().waitForFinished(15000)) << "the program hangs";
  EXPECT_LT(elapsed.elapsed(), 2000);
  EXPECT_EQ(program.process().exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.process().exitCode(), 0);
}

// On the X11 desktop the clipboard is read through the GUI thread. A phone
// reading it in a loop keeps the host thread waiting for the GUI thread; a
// signal or Quit ending the GUI thread's loop meanwhile still ends the program.
// Another client owns the clipboard, so each read is a real X conversion.
TEST(TerminationSignalsEndToEnd, ClipboardReadsUnderWayHoldNeitherASignalNorQuitOnTheX11Desktop) {
  if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
    GTEST_SKIP() << "no Secret Service session (run under scripts/with-test-session.sh)";
  }
  if (!XServerSession::available()) GTEST_SKIP() << XServerSession::missingReason().toStdString();
  XServerSession x;
  ASSERT_TRUE(x.start()) << x.lastError().toStdString();
  QTemporaryFile text;
  ASSERT_TRUE(text.open());
  text.write("held by another client");
  text.flush();
  QProcess owner;  // xclip hands the selection to a child of its own, which serves it until the server goes
  owner.setProcessEnvironment(x.environment());
  owner.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-i"),
                                        text.fileName()});
  ASSERT_TRUE(owner.waitForFinished(10000) && owner.exitCode() == 0) << "xclip did not take the clipboard";

  for (const int ending : {SIGTERM, SIGINT, SIGHUP, SIGTERM, kQuit, kQuit}) {
    SCOPED_TRACE(endingName(ending));
    ProgramUnderTest program;
    program.setDisplay(x.display());
    program.setEnvironment(QStringLiteral("GLIDEX_DESKTOP"), QStringLiteral("x11"));
    PhoneClient phone;
    ASSERT_TRUE(startWithPhone(program, phone));
    const auto read = [&](int count) {
      for (int i = 0; i < count; ++i) phone.send(QStringLiteral("get_clipboard"));
    };
    read(10);
    const auto content = phone.waitFor(QStringLiteral("clipboard_content"), seconds(10));
    ASSERT_TRUE(content);
    EXPECT_EQ((*content)["content"], "held by another client");
    read(60);
    // Reads are flowing: the host thread is waiting for the GUI thread again and again.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(phone.waitFor(QStringLiteral("clipboard_content"), seconds(10)));
    expectPromptEnd(program, ending, x.display());
  }
}

// Whatever else holds the host thread (here a long text being typed, key after
// key) holds neither a signal nor Quit: the program ends without waiting for it.
TEST(TerminationSignalsEndToEnd, ALongTypingUnderWayHoldsNeitherASignalNorQuit) {
  if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
    GTEST_SKIP() << "no Secret Service session (run under scripts/with-test-session.sh)";
  }
  if (!XServerSession::available()) GTEST_SKIP() << XServerSession::missingReason().toStdString();
  XServerSession x;
  ASSERT_TRUE(x.start()) << x.lastError().toStdString();
  for (const int ending : {SIGTERM, kQuit}) {
    SCOPED_TRACE(endingName(ending));
    ProgramUnderTest program;
    program.setDisplay(x.display());
    PhoneClient phone;
    ASSERT_TRUE(startWithPhone(program, phone));
    // A few thousand keys, one every few milliseconds: many seconds of typing.
    phone.send(QStringLiteral("text"), Json{{"text", std::string(3000, 'a')}});
    ASSERT_TRUE(waitUntil([&] { return program.effects("eventPosted").size() >= 10; }, seconds(10)));
    expectPromptEnd(program, ending, x.display());
  }
}

}  // namespace
}  // namespace glidex::test
