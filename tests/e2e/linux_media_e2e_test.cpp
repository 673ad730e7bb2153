#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QImage>
#include <QLocalServer>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/mpv_player.h"
#include "tests/support/phone_client.h"
#include "tests/support/private_keyring.h"
#include "tests/support/program_under_test.h"
#include "tests/support/pulse_server.h"
#include "tests/support/silent_mpris_players.h"
#include "tests/support/x11_event_recorder.h"
#include "tests/support/xvfb_server.h"

namespace glidex::test {
namespace {

using std::chrono::seconds;
using Kind = RecordedXEvent::Kind;

constexpr unsigned long kAudioPlay = 0x1008ff14;  // XF86AudioPlay
constexpr unsigned long kAudioPrev = 0x1008ff16;  // XF86AudioPrev
constexpr unsigned long kAudioNext = 0x1008ff17;  // XF86AudioNext

// The real program on an X11 desktop (Xvfb) with the desktop's own services,
// each private to this suite: a session bus (with a keyring, as on a desktop),
// a PulseAudio server with a null sink, and, where a case starts it, mpv with
// its MPRIS plugin. A phone on loopback sends the commands; pactl, playerctl
// and an X client observe what they did.
class LinuxMediaEndToEnd : public ::testing::Test {
 protected:
  static constexpr int kWidth = 1280;
  static constexpr int kHeight = 1024;

  static void SetUpTestSuite() {
    if (!XvfbServer::isInstalled() || !PulseServer::isInstalled() || !MpvPlayer::isInstalled()) {
      skipReason = "Xvfb, PulseAudio or mpv with its MPRIS plugin is not installed";
      return;
    }
    shared = std::make_unique<Shared>();
    const auto failed = [](const std::string& what) {
      skipReason = what;
      shared.reset();
    };
    if (!shared->xvfb.start(kWidth, kHeight)) return failed("Xvfb did not start");
    if (!shared->session.startBus() || !shared->session.startKeyring()) return failed("no private session bus");
    if (!shared->pulse.start()) return failed("PulseAudio did not start");
    if (!shared->recorder.open(shared->xvfb.displayName())) return failed("no X event recorder");

    auto& program = shared->program;
    setUpDesktop(program, shared->pulse.address());
    if (!program.start() || !program.waitForControlPort()) return failed("the program did not start");
  }
  // The program on the suite's desktop, with this sound server.
  static void setUpDesktop(ProgramUnderTest& program, const QString& pulseServer) {
    program.setEnvironment(QStringLiteral("DISPLAY"), shared->xvfb.displayName());
    program.setEnvironment(QStringLiteral("GLIDEX_DESKTOP"), QStringLiteral("x11"));
    program.setEnvironment(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    program.setEnvironment(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), shared->session.busAddress());
    program.setEnvironment(QStringLiteral("PULSE_SERVER"), pulseServer);
  }
  static void TearDownTestSuite() { shared.reset(); }

  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
      GTEST_SKIP() << "no test session (run under scripts/with-test-session.sh)";
    }
    if (!shared) GTEST_SKIP() << skipReason;
    phone = std::make_unique<PhoneClient>();
    ASSERT_TRUE(phone->connectTo(shared->program.controlPort()));
    ASSERT_TRUE(phone->handshake(QStringLiteral("Linux Phone"), seconds(10)));
    ASSERT_TRUE(phone->auth(std::nullopt, seconds(15)));
  }
  void TearDown() override { phone.reset(); }

  // Sends a command and then a ping: once the pong is back, the command is handled.
  void command(const char* type, const engine::Value& data) {
    phone->send(QString::fromUtf8(type), data);
    phone->send(QStringLiteral("ping"));
    ASSERT_TRUE(phone->waitFor(QStringLiteral("pong"), seconds(10)));
  }
  void media(const char* action) { command("media_control", engine::Value{{"action", action}}); }

  // Sends a media action and, right after it, a pointer move to a point of the
  // screen given in fractions; the time until an X client sees the pointer there.
  static std::optional<std::chrono::milliseconds> pointerMoveAfter(PhoneClient& sender, const char* action,
                                                                    double x, double y) {
    const std::pair target{static_cast<int>(x * kWidth), static_cast<int>(y * kHeight)};
    auto& recorder = shared->recorder;
    QElapsedTimer elapsed;
    elapsed.start();
    sender.send(QStringLiteral("media_control"), engine::Value{{"action", action}});
    sender.send(QStringLiteral("mouse_move_abs"), engine::Value{{"x", x}, {"y", y}});
    if (!waitUntil([&] { return recorder.pointer() == target; }, seconds(15))) return std::nullopt;
    return std::chrono::milliseconds(elapsed.elapsed());
  }

  // The first of the next "now_playing" messages with a track that meets the
  // condition; the ones before it are read and passed over, in order. Waits on
  // the phone alone, never inside another wait, so no push can be taken twice.
  std::optional<engine::Value> nextTrackMessage(const std::function<bool(const engine::Value&)>& condition,
                                                std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      auto message = phone->waitFor(QStringLiteral("now_playing"), left);
      if (!message) return std::nullopt;
      if ((*message)["active"] == true && condition(*message)) return message;
    }
  }
  std::optional<engine::Value> nextTrackMessage(std::chrono::milliseconds timeout = seconds(10)) {
    return nextTrackMessage([](const engine::Value&) { return true; }, timeout);
  }

  struct Shared {
    XvfbServer xvfb;
    PrivateKeyring session;
    PulseServer pulse;
    X11EventRecorder recorder;
    ProgramUnderTest program;
  };
  static inline std::unique_ptr<Shared> shared;
  static inline std::string skipReason;
  std::unique_ptr<PhoneClient> phone;
};

TEST_F(LinuxMediaEndToEnd, VolumeCommandsChangeTheDefaultSink) {
  auto& pulse = shared->pulse;
  ASSERT_TRUE(pulse.setMuted(false));
  // The pong can come before the desktop has applied the command: the sink is
  // watched until it shows the change.
  const auto sinkShows = [&](const std::vector<int>& percents, bool muted) {
    return waitUntil([&] { return pulse.channelPercents() == percents && pulse.muted() == muted; }, seconds(10));
  };
  // In the order sent: from 95, up then down is 90 (down then up would be 95).
  ASSERT_TRUE(pulse.setPercents({95}));
  media("volume_up");
  media("volume_down");
  EXPECT_TRUE(sinkShows({90, 90}, false)) << ::testing::PrintToString(pulse.channelPercents());
  ASSERT_TRUE(pulse.setPercents({50}));
  media("volume_up");
  EXPECT_TRUE(sinkShows({60, 60}, false)) << ::testing::PrintToString(pulse.channelPercents());
  media("volumeDown");
  media("volume_down");
  EXPECT_TRUE(sinkShows({40, 40}, false)) << ::testing::PrintToString(pulse.channelPercents());
  media("mute");
  EXPECT_TRUE(sinkShows({40, 40}, true)) << ::testing::PrintToString(pulse.channelPercents());
  media("volume_mute");
  EXPECT_TRUE(sinkShows({40, 40}, false)) << ::testing::PrintToString(pulse.channelPercents());
}

TEST_F(LinuxMediaEndToEnd, APlayerOnTheBusIsControlledAndReportsWhatItPlays) {
  // The session bus is there: the handshake offers now playing and seeking.
  const auto handshake = phone->waitForHandshake();
  ASSERT_TRUE(handshake);
  const auto& caps = (*handshake)["caps"];
  EXPECT_NE(std::find(caps.begin(), caps.end(), "now_playing"), caps.end()) << caps.dump();
  EXPECT_NE(std::find(caps.begin(), caps.end(), "media_seek"), caps.end()) << caps.dump();

  MpvPlayer player;
  ASSERT_TRUE(player.start(shared->session.busAddress(),
                           {{"First Song", "Test Artist", "Test Album", 120}, {"Second Song", "Other Artist", "", 120}},
                           QSize(300, 300)));

  media("play_pause");
  EXPECT_TRUE(player.waitForStatus(QStringLiteral("Paused")));
  media("playPause");
  EXPECT_TRUE(player.waitForStatus(QStringLiteral("Playing")));
  media("next");
  EXPECT_TRUE(player.waitForTitle(QStringLiteral("Second Song")));
  media("prev");
  EXPECT_TRUE(player.waitForTitle(QStringLiteral("First Song")));

  // Asked directly: the track with its artwork, then a position that advances.
  phone->send(QStringLiteral("get_now_playing"));
  auto first = nextTrackMessage();
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["title"], "First Song");
  EXPECT_EQ((*first)["artist"], "Test Artist");
  EXPECT_EQ((*first)["album"], "Test Album");
  EXPECT_EQ((*first)["app"], "mpv");
  EXPECT_EQ((*first)["duration"], 120.0);
  EXPECT_EQ((*first)["canSeek"], true);
  EXPECT_EQ((*first)["playing"], true);
  ASSERT_TRUE(first->contains("art"));
  EXPECT_EQ(QImage::fromData(QByteArray::fromBase64(QByteArray::fromStdString((*first)["art"].get<std::string>())))
                .size(),
            QSize(200, 200));
  const double startedAt = (*first)["position"].get<double>();
  const auto movedOn = [&](const engine::Value& track) { return track["position"].get<double>() > startedAt; };
  std::optional<engine::Value> later;
  for (const auto deadline = std::chrono::steady_clock::now() + seconds(15);
       !later && std::chrono::steady_clock::now() < deadline;) {
    // Each answer holds the position at that moment: ask until one has moved on.
    phone->send(QStringLiteral("get_now_playing"));
    later = nextTrackMessage(movedOn, seconds(2));
  }
  ASSERT_TRUE(later) << "the position did not advance from " << startedAt;

  // A subscriber hears the seek (a forced push) and the pause.
  phone->send(QStringLiteral("now_playing_subscribe"));
  ASSERT_TRUE(nextTrackMessage());
  phone->send(QStringLiteral("media_seek"), engine::Value{{"position", 90}});
  EXPECT_TRUE(waitUntil([&] { return player.position() >= 90; }, seconds(10))) << player.position();
  EXPECT_TRUE(nextTrackMessage([](const engine::Value& track) { return track["position"].get<double>() >= 90; },
                               seconds(15)));
  ASSERT_TRUE(player.playerctl({QStringLiteral("pause")}));
  EXPECT_TRUE(nextTrackMessage([](const engine::Value& track) { return track["playing"] == false; }, seconds(15)));
  phone->send(QStringLiteral("now_playing_subscribe"), engine::Value{{"enabled", false}});
}

// A player that holds its name but never answers, asked before a paused mpv:
// play/pause reaches mpv, and a pointer move sent right after is not held.
TEST_F(LinuxMediaEndToEnd, AHungPlayerNeitherTakesPlayPauseNorHoldsThePointer) {
  SilentMprisPlayers silent;
  ASSERT_TRUE(silent.start(shared->session.busAddress(), {QStringLiteral("org.mpris.MediaPlayer2.spotify")}));
  MpvPlayer player;
  ASSERT_TRUE(player.start(shared->session.busAddress(), {{"Paused Song", "Test Artist", "", 120}}));
  ASSERT_TRUE(player.playerctl({QStringLiteral("pause")}));
  ASSERT_TRUE(player.waitForStatus(QStringLiteral("Paused")));

  const auto landed = pointerMoveAfter(*phone, "play_pause", 0.25, 0.5);
  ASSERT_TRUE(landed) << "the pointer never arrived";
  std::cout << "pointer move after play/pause with a hung player: " << landed->count() << " ms\n";
  EXPECT_LT(landed->count(), 1000);
  EXPECT_TRUE(player.waitForStatus(QStringLiteral("Playing")));
}

// A sound server that accepts and never answers: each volume press is spoken
// about off the host thread, so the pointer move sent right after lands at once.
TEST_F(LinuxMediaEndToEnd, AHungSoundServerHoldsNoPointerMove) {
  QTemporaryDir dir;
  QLocalServer silent;  // accepts connections and never says a word
  ASSERT_TRUE(silent.listen(dir.filePath(QStringLiteral("silent"))));
  ProgramUnderTest program;
  setUpDesktop(program, QStringLiteral("unix:") + silent.fullServerName());
  ASSERT_TRUE(program.start());
  ASSERT_TRUE(program.waitForControlPort());
  PhoneClient sender;
  ASSERT_TRUE(sender.connectTo(program.controlPort()));
  ASSERT_TRUE(sender.handshake(QStringLiteral("Hung Sound Phone"), seconds(10)));
  ASSERT_TRUE(sender.auth(std::nullopt, seconds(15)));

  const struct {
    const char* action;
    double x, y;
  } presses[] = {{"volume_up", 0.75, 0.25}, {"volume_down", 0.25, 0.75}, {"mute", 0.5, 0.5}};
  for (const auto& press : presses) {
    const auto landed = pointerMoveAfter(sender, press.action, press.x, press.y);
    ASSERT_TRUE(landed) << press.action << ": the pointer never arrived";
    std::cout << "pointer move after " << press.action << " with a hung sound server: " << landed->count() << " ms\n";
    EXPECT_LT(landed->count(), 1000) << press.action;
  }
}

TEST_F(LinuxMediaEndToEnd, WithNoPlayerTheMediaKeysArriveAsXf86KeysAndThePointerStays) {
  auto& recorder = shared->recorder;
  recorder.drain();
  const auto pointerBefore = recorder.pointer();
  recorder.clear();
  media("play_pause");
  media("next");
  media("previous");
  std::vector<unsigned long> pressed;
  waitUntil(
      [&] {
        recorder.drain();
        pressed.clear();
        for (const RecordedXEvent& event : recorder.events()) {
          if (event.kind == Kind::KeyDown) pressed.push_back(event.keysym);
        }
        return pressed.size() >= 3;
      },
      seconds(10));
  EXPECT_EQ(pressed, (std::vector<unsigned long>{kAudioPlay, kAudioNext, kAudioPrev}));
  EXPECT_EQ(recorder.pointer(), pointerBefore);
  EXPECT_EQ(std::count_if(recorder.events().begin(), recorder.events().end(),
                          [](const RecordedXEvent& event) { return event.kind == Kind::Motion; }),
            0)
      << "the pointer moved";
}

}  // namespace
}  // namespace glidex::test
