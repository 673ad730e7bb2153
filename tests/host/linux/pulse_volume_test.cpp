#include "host/linux/pulse_volume.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLocalServer>
#include <QTemporaryDir>
#include <memory>
#include <mutex>

#include "host/host_console.h"
#include "host/linux/linux_system_actions.h"
#include "tests/support/phone_client.h"
#include "tests/support/pulse_server.h"
#include "tests/support/scoped_env.h"

namespace host::testing {
namespace {

using glidex::test::PulseServer;
using glidex::test::ScopedEnv;
using glidex::test::waitUntil;
using linux_desktop::LinuxSystemActions;
using linux_desktop::PulseVolume;
using namespace std::chrono_literals;

// One real PulseAudio server with a null sink for the whole suite; pactl sets
// the start of each case and reads what the host did.
class PulseVolumeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!PulseServer::isInstalled()) return;
    server = std::make_unique<PulseServer>();
    if (!server->start()) server.reset();
  }
  static void TearDownTestSuite() { server.reset(); }

  void SetUp() override {
    if (!server) GTEST_SKIP() << "no PulseAudio server could be started";
    address = std::make_unique<ScopedEnv>("PULSE_SERVER", server->address().toUtf8());
    ASSERT_TRUE(server->setMuted(false));
  }

  static inline std::unique_ptr<PulseServer> server;
  std::unique_ptr<ScopedEnv> address;
  PulseVolume volume;
};

TEST_F(PulseVolumeTest, StepsOfTenStayWithinZeroAndAHundredAndKeepTheBalance) {
  enum class Step { Up, Down };
  const struct {
    std::vector<int> start;
    Step step;
    std::vector<int> expected;
  } cases[] = {
      {{30, 30}, Step::Up, {40, 40}},      {{30, 30}, Step::Down, {20, 20}},    {{95, 95}, Step::Up, {100, 100}},
      {{100, 100}, Step::Up, {100, 100}},  {{5, 5}, Step::Down, {0, 0}},        {{0, 0}, Step::Up, {10, 10}},
      {{50, 25}, Step::Up, {60, 30}},      {{120, 120}, Step::Up, {100, 100}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(server->setPercents(c.start));
    c.step == Step::Up ? volume.volumeUp() : volume.volumeDown();
    EXPECT_EQ(server->channelPercents(), c.expected) << c.start[0] << "% " << (c.step == Step::Up ? "up" : "down");
    EXPECT_EQ(volume.readOutputVolume(), c.expected[0]);
  }
}

TEST_F(PulseVolumeTest, TheReadingIsTheLoudestChannelWithinZeroAndAHundred) {
  const struct {
    std::vector<int> set;
    std::int64_t reading;
  } cases[] = {{{37, 37}, 37}, {{20, 45}, 45}, {{0, 0}, 0}, {{150, 150}, 100}};
  for (const auto& c : cases) {
    ASSERT_TRUE(server->setPercents(c.set));
    EXPECT_EQ(volume.readOutputVolume(), c.reading);
  }
}

TEST_F(PulseVolumeTest, MuteTogglesAndLeavesTheLevel) {
  ASSERT_TRUE(server->setPercents({40}));
  volume.volumeMute();
  EXPECT_EQ(server->muted(), true);
  volume.volumeMute();
  EXPECT_EQ(server->muted(), false);
  EXPECT_EQ(server->channelPercents(), (std::vector<int>{40, 40}));
}

// The system area speaks to the server off the caller's thread, one press after
// another in the order given: from 95, up then down is 90 (down then up would be 95).
TEST_F(PulseVolumeTest, ThePressesOfTheSystemAreaArriveInOrderAndAReadingComesAfterThem) {
  LinuxSystemActions system(std::make_unique<PulseVolume>(), nullptr);
  ASSERT_TRUE(server->setPercents({95}));
  system.volumeUp();
  system.volumeDown();
  system.volumeMute();
  EXPECT_EQ(system.readOutputVolume(), 90);
  EXPECT_EQ(server->channelPercents(), (std::vector<int>{90, 90}));
  EXPECT_EQ(server->muted(), true);
}

// A server that accepts and never answers holds no press: each returns at
// once, and the failures are logged in order as the conversations give up.
TEST(PulseVolumeWithoutServer, AServerThatNeverAnswersHoldsNoPressOfTheSystemArea) {
  QTemporaryDir dir;
  QLocalServer silent;
  ASSERT_TRUE(silent.listen(dir.filePath(QStringLiteral("silent"))));
  ScopedEnv env("PULSE_SERVER", (QStringLiteral("unix:") + silent.fullServerName()).toUtf8());
  std::mutex linesMutex;
  std::vector<QString> lines;
  const auto previous = console::setSinkForTests([&](const QString& line) {
    const std::lock_guard lock(linesMutex);
    lines.push_back(line);
  });
  {
    LinuxSystemActions system(std::make_unique<PulseVolume>(std::chrono::milliseconds(1000)), nullptr);
    QElapsedTimer elapsed;
    elapsed.start();
    system.volumeUp();
    system.volumeMute();
    EXPECT_LT(elapsed.elapsed(), 500) << "the presses waited for the server";
    EXPECT_TRUE(waitUntil(
        [&] {
          const std::lock_guard lock(linesMutex);
          return lines.size() >= 2;
        },
        10s));
  }
  console::setSinkForTests(previous);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].startsWith(QStringLiteral("⚠️ Could not change the volume: "))) << lines[0].toStdString();
  EXPECT_TRUE(lines[1].startsWith(QStringLiteral("⚠️ Could not toggle the mute: "))) << lines[1].toStdString();
}

// No server, or one that never answers: the reading is 50, a change is logged,
// and neither holds the caller past the time limit.
TEST(PulseVolumeWithoutServer, ReadsFiftyAndLogsEachChange) {
  QTemporaryDir dir;
  QLocalServer silent;  // accepts connections and never says a word
  ASSERT_TRUE(silent.listen(dir.filePath(QStringLiteral("silent"))));
  const QString addresses[] = {QStringLiteral("unix:") + dir.filePath(QStringLiteral("nobody")),
                               QStringLiteral("unix:") + silent.fullServerName()};
  for (const QString& address : addresses) {
    ScopedEnv env("PULSE_SERVER", address.toUtf8());
    std::vector<QString> lines;
    const auto previous = console::setSinkForTests([&](const QString& line) { lines.push_back(line); });
    PulseVolume volume(std::chrono::milliseconds(500));
    EXPECT_EQ(volume.readOutputVolume(), 50) << address.toStdString();
    volume.volumeUp();
    volume.volumeDown();
    volume.volumeMute();
    console::setSinkForTests(previous);
    ASSERT_EQ(lines.size(), 3u) << address.toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("⚠️ Could not change the volume: "))) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("⚠️ Could not change the volume: ")));
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("⚠️ Could not toggle the mute: ")));
  }
}

}  // namespace
}  // namespace host::testing
