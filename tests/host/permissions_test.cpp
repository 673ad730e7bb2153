/*
 * Checks the Permissions object against simulated system permissions, which count trust queries,
 * prompts and screen-capture requests. The console sink is swapped for one that collects lines and
 * is restored in the destructor. The tests mix direct ensureAccessibilityTrusted calls, channel
 * calls through host.call and changes to the simulated state. Together they show when a prompt
 * appears, when trust is cached and what a request returns.
 */
#include "host/permissions.h"

#include <gtest/gtest.h>

#include "host/host_console.h"
#include "tests/host/host_fixture.h"

namespace host::testing {
namespace {

class PermissionsTest : public ::testing::Test {
 protected:
  PermissionsTest() {
    // The previous sink is kept so the destructor can put it back for later tests.
    previousSink_ = console::setSinkForTests([this](const QString& line) { lines.push_back(line); });
  }
  ~PermissionsTest() override { console::setSinkForTests(std::move(previousSink_)); }

  platform::SimulatedPermissions& system() { return host.desktop->simulatedPermissions(); }
  Permissions& permissions() { return host.window->permissions(); }

  HostFixture host;
  QStringList lines;

 private:
  console::Sink previousSink_;
};

TEST_F(PermissionsTest, UntrustedMovesPromptOnceWithOneConsoleLine) {
  system().setAccessibilityTrusted(false);
  // The second call neither prompts again nor prints again.
  EXPECT_FALSE(permissions().ensureAccessibilityTrusted());
  EXPECT_FALSE(permissions().ensureAccessibilityTrusted());
  EXPECT_EQ(system().counters().accessibilityPrompts, 1);
  EXPECT_EQ(lines, QStringList{QString::fromUtf8(Permissions::kUntrustedLine)});
}

TEST_F(PermissionsTest, ChannelRequestsPromptEveryTimeAndSilenceLaterMoves) {
  system().setAccessibilityTrusted(false);
  // Every channel request prompts, and each returns false because the system stays untrusted.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(host.call("requestAccessibilityPermission").value(), false);
  EXPECT_EQ(system().counters().accessibilityPrompts, 3);
  // After those channel requests, a direct check adds no prompt and prints no line.
  EXPECT_FALSE(permissions().ensureAccessibilityTrusted());
  EXPECT_EQ(system().counters().accessibilityPrompts, 3);
  EXPECT_TRUE(lines.isEmpty());
}

TEST_F(PermissionsTest, TrustIsCachedUntilTheQueryStoresFalse) {
  EXPECT_TRUE(permissions().ensureAccessibilityTrusted());
  EXPECT_TRUE(permissions().ensureAccessibilityTrusted());
  // Two calls but one query: the first answer is cached.
  EXPECT_EQ(system().counters().trustQueries, 1);

  system().setAccessibilityTrusted(false);
  EXPECT_TRUE(permissions().ensureAccessibilityTrusted());  // still cached
  // The channel query reads the system afresh and stores false.
  EXPECT_EQ(host.call("isAccessibilityTrusted").value(), false);
  EXPECT_EQ(system().counters().accessibilityPrompts, 0);  // the query never prompts
  // The stored answer is now untrusted, so this call prompts once.
  EXPECT_FALSE(permissions().ensureAccessibilityTrusted());
  EXPECT_EQ(system().counters().accessibilityPrompts, 1);
}

TEST_F(PermissionsTest, PromptAnswersTheStateAtThatMoment) {
  system().setAccessibilityTrusted(false);
  system().setScreenRecordingGranted(false);
  // With both set, each request returns the state before its grant, and the next query then sees
  // the permission granted.
  system().setGrantOnPrompt(true, true);
  EXPECT_EQ(host.call("screenPermissionGranted").value(), false);
  EXPECT_EQ(system().counters().screenCaptureRequests, 0);  // preflight shows no dialog
  EXPECT_EQ(host.call("requestScreenPermission").value(), false);
  EXPECT_EQ(host.call("screenPermissionGranted").value(), true);
  EXPECT_EQ(host.call("requestAccessibilityPermission").value(), false);
  EXPECT_EQ(host.call("isAccessibilityTrusted").value(), true);
}

TEST_F(PermissionsTest, SettingsPanesAreRecordedNotOpened) {
  host.call("openAccessibilitySettings");
  host.call("openScreenRecordingSettings");
  // The simulated workspace records the URLs rather than opening them.
  EXPECT_EQ(host.desktop->simulatedWorkspace().openedUrls(),
            (QStringList{"x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility",
                         "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture"}));
}

}  // namespace
}  // namespace host::testing
