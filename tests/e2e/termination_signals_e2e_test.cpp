// The real program asked to end by a signal, as Ctrl-C, a closed terminal or a
// service manager would: it ends as the tray's Quit ends it, with exit status 0,
// its scripts ended and reaped and its temporary files and folders removed.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/flat_png.h"
#include "tests/support/phone_client.h"
#include "tests/support/program_under_test.h"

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

}  // namespace
}  // namespace glidex::test
