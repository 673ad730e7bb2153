#include <gtest/gtest.h>

#include <QDBusConnection>

#include "host/linux/mpris_now_playing.h"
#include "tests/host/host_fixture.h"

namespace host::testing {
namespace {

// The capability follows the bus: without a session bus there is no player to
// report, so the host says it cannot report now playing.
TEST(NowPlayingSupport, FollowsTheSessionBus) {
  HostFixture host;
  const auto supported = [&] {
    const engine::MethodResponse response = host.call("supportsNowPlaying");
    return response.isSuccess() && response.value() == true;
  };
  EXPECT_TRUE(supported()) << "the scripted players can always be asked";

  const QString name = QStringLiteral("now-playing-support-nowhere");
  host.window->areas().nowPlaying = std::make_shared<linux_desktop::MprisNowPlaying>(
      linux_desktop::MprisBus(QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), name)));
  EXPECT_FALSE(supported());
  host.window->areas().nowPlaying.reset();
  QDBusConnection::disconnectFromBus(name);
}

}  // namespace
}  // namespace host::testing
