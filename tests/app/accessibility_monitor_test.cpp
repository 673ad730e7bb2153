/*
 * Tests the accessibility monitor through a desktop controller wired to the real control service.
 * A fake host channel answers or holds calls, the engine's alerts plugin answers by script, and
 * the test owns the monotonic clock. The tests count permission requests to check their
 * thirty-second spacing, the single open dialog, each button's effect, and failing channels or
 * alerts. A final test drives real message boxes by clicking their buttons.
 */
#include "app/core/services/desktop/accessibility_monitor.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <chrono>
#include <memory>

#include "app/core/services/desktop_controller.h"
#include "app/core/services/macos_control_service.h"
#include "app/core/utils/clock.h"
#include "app/core/utils/logger.h"
#include "app/core/utils/runtime_config.h"
#include "engine/engine.h"
#include "engine/plugins/alerts.h"
#include "engine/plugins/window_manager.h"
#include "engine/state/service_registry.h"
#include "tests/support/fake_host_channel.h"
#include "tests/support/fake_system_control.h"
#include "tests/support/phone_client.h"

namespace glidex {
namespace {

using namespace std::chrono_literals;
using engine::AlertButton;
using test::waitUntil;

// The controller over the real control service and a scripted host, with the
// engine's alerts answered by script and a monotonic clock the test moves.
class AccessibilityMonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The registry is cleared first so that services left by an earlier test are not found by this
    // controller.
    engine::ServiceRegistry::instance().resetForTests();
    alerts = &engine.addPlugin<engine::Alerts>(std::make_shared<engine::Alerts>());
    windows = &engine.addPlugin<engine::WindowManager>(std::make_shared<engine::WindowManager>());
    service = std::make_shared<MacOSControlService>(host.libraryMessenger());
    engine::ServiceRegistry::instance().put<SystemControlService>(service, true);
    controller = std::make_unique<DesktopController>();

    // The clock lambda reads the member now on every call, so a test moves time by assigning to
    // now.
    Clock::setMonotonicForTests([this] { return now; });
    // Only error-level lines are collected, and the previous sink is restored in TearDown.
    previousSink_ = Logger::setSink([this](Logger::Level level, const QString& line) {
      if (level == Logger::Level::Error) errors.push_back(line);
    });
    // By default the host reports no permission and refuses the request, so the permission stays
    // false unless a test answers otherwise.
    host.answer("isAccessibilityTrusted", false);
    host.answer("requestAccessibilityPermission", false);
  }

  void TearDown() override {
    // Every alert still open is dismissed so that prompts awaiting one can finish before the
    // controller is destroyed.
    while (alerts->answerOpen(AlertButton::Dismissed)) {
    }
    host.releaseAllHeld();
    // The predicate never holds, so this just runs the event loop for 20 ms, letting released
    // calls and resumed prompts finish.
    waitUntil([] { return false; }, 20ms);
    controller.reset();
    Logger::setSink(previousSink_);
    Clock::resetForTests();
    engine::ServiceRegistry::instance().resetForTests();
  }

  AccessibilityMonitor& monitor() { return controller->accessibility(); }
  std::size_t requests() const { return host.callsTo("requestAccessibilityPermission").size(); }

  // Starts a prompt and reports when it has finished.
  std::shared_ptr<bool> startPrompt(bool offerSettings) {
    auto done = std::make_shared<bool>(false);
    // The coroutine lambda is invoked at once. It sets the shared flag when the prompt returns,
    // and the shared pointer keeps the flag alive for both the test and the coroutine.
    [](AccessibilityMonitor& m, bool offer, std::shared_ptr<bool> flag) -> QCoro::Task<> {
      co_await m._promptAccessibilityIfNeeded(offer);
      *flag = true;
    }(monitor(), offerSettings, done);
    return done;
  }

  FakeHostChannel host;
  engine::Engine engine;
  engine::Alerts* alerts = nullptr;
  engine::WindowManager* windows = nullptr;
  std::shared_ptr<MacOSControlService> service;
  std::unique_ptr<DesktopController> controller;
  Clock::Monotonic now = Clock::Monotonic{} + 1000s;
  std::vector<QString> errors;

 private:
  Logger::Sink previousSink_;
};

TEST_F(AccessibilityMonitorTest, NoRequestWhileTrusted) {
  controller->accessibilityGranted.set(true);
  ASSERT_FALSE(finishTask(monitor()._promptAccessibilityIfNeeded(true)));
  EXPECT_TRUE(host.calls().empty());
  EXPECT_TRUE(alerts->shownAlerts().empty());
}

TEST_F(AccessibilityMonitorTest, RequestsAreSpacedThirtyWholeSecondsApartOnTheMonotonicClock) {
  alerts->setScriptedAnswerer([](const engine::AlertRequest&) { return AlertButton::Negative; });
  controller->accessibilityGranted.set(false);

  ASSERT_FALSE(finishTask(monitor()._promptAccessibilityIfNeeded(true)));
  EXPECT_EQ(requests(), 1u);
  ASSERT_EQ(alerts->shownAlerts().size(), 1u);
  EXPECT_FALSE(controller->accessibilityGranted.value());

  // The first request is stamped at 1000 s. At 1010 s and 1029.999 s the gap is under 30 s and
  // nothing is sent. At 1030 s the gap is exactly 30 s, so a second request and dialog follow.
  for (const auto later : {10000ms, 29999ms}) {
    now = Clock::Monotonic{} + 1000s + later;
    ASSERT_FALSE(finishTask(monitor()._promptAccessibilityIfNeeded(true)));
    EXPECT_EQ(requests(), 1u) << later.count();
  }
  now = Clock::Monotonic{} + 1030s;
  ASSERT_FALSE(finishTask(monitor()._promptAccessibilityIfNeeded(true)));
  EXPECT_EQ(requests(), 2u);
  EXPECT_EQ(alerts->shownAlerts().size(), 2u);
}

// The spacing runs from the moment of asking: a prompt due while the first request
// is still unanswered does not ask again.
TEST_F(AccessibilityMonitorTest, TheSpacingIsStampedBeforeTheRequestIsAnswered) {
  controller->accessibilityGranted.set(false);
  // Holding the request keeps the first prompt suspended at the host call, so its stamp can be
  // checked before any answer arrives.
  host.hold("requestAccessibilityPermission");
  const auto first = startPrompt(false);
  ASSERT_TRUE(waitUntil([&] { return requests() == 1; }));
  EXPECT_EQ(controller->lastAccessibilityPrompt, now);
  now += 1s;
  const auto second = startPrompt(false);
  // The second prompt, one second later, returns at once without a request because the stamp is
  // already set.
  EXPECT_TRUE(*second);
  EXPECT_EQ(requests(), 1u);
  host.releaseAllHeld();
  // Releasing the held call lets the first prompt complete, so it does not outlive the test.
  EXPECT_TRUE(waitUntil([&] { return *first; }));
}

TEST_F(AccessibilityMonitorTest, OnlyOneDialogAtATimeWhileLaterRequestsGoOn) {
  controller->accessibilityGranted.set(false);
  const auto first = startPrompt(true);  // the dialog stays open: no scripted answer
  // Waiting for the open alert lets the coroutine reach the dialog, and then the controller's flag
  // and the visible window show that the dialog is up.
  ASSERT_TRUE(waitUntil([&] { return alerts->openAlertCount() == 1; }));
  EXPECT_TRUE(controller->accessibilityDialogOpen);
  EXPECT_TRUE(windows->window()->isVisible()) << "the window comes forward for the dialog";

  now += 31s;
  // At 31 s later the request is sent again, but the open-dialog flag stops a second dialog, and
  // this prompt finishes without waiting for the user.
  ASSERT_FALSE(finishTask(monitor()._promptAccessibilityIfNeeded(true)));
  EXPECT_EQ(requests(), 2u) << "a new request after 30 s";
  EXPECT_EQ(alerts->openAlertCount(), 1) << "but no second dialog";
  EXPECT_FALSE(*first) << "the first caller waits for the user";

  // Answering Negative resumes the first caller, clears the flag and hides the window again
  // without opening settings.
  ASSERT_TRUE(alerts->answerOpen(AlertButton::Negative));
  ASSERT_TRUE(waitUntil([&] { return *first; }));
  EXPECT_FALSE(controller->accessibilityDialogOpen);
  EXPECT_TRUE(host.callsTo("openAccessibilitySettings").empty()) << "\"Later\" opens nothing";
  EXPECT_FALSE(windows->window()->isVisible());
}

TEST_F(AccessibilityMonitorTest, TheDialogsPositiveButtonOpensTheSettingsAndHidesTheWindow) {
  // One Positive answer is queued for the single dialog this prompt shows.
  alerts->queueScriptedAnswers({AlertButton::Positive});
  controller->accessibilityGranted.set(false);
  windows->window()->show();  // hidden afterwards even when it was showing before

  ASSERT_FALSE(finishTask(monitor()._promptAccessibilityIfNeeded(true)));
  ASSERT_EQ(alerts->shownAlerts().size(), 1u);
  const auto& dialog = alerts->shownAlerts()[0];
  EXPECT_EQ(dialog.title, "Accessibility Access Needed");
  EXPECT_EQ(dialog.icon, engine::AlertIcon::Warning);
  EXPECT_EQ(dialog.buttons.value(0), "Open Accessibility Settings");
  EXPECT_EQ(dialog.buttons.value(1), "Later");
  EXPECT_EQ(dialog.text,
            "Vantor needs Accessibility access to move the cursor, click, and type from your phone.\n\n"
            "Open System Settings ▸ Privacy & Security ▸ Accessibility and turn on Vantor.");
  EXPECT_EQ(host.callsTo("openAccessibilitySettings").size(), 1u);
  EXPECT_FALSE(windows->window()->isVisible());
  EXPECT_FALSE(controller->accessibilityDialogOpen);
}

TEST_F(AccessibilityMonitorTest, StartUpAsksTheHostButShowsNoDialog) {
  // refreshAccessibility reads the host's false answer into accessibilityGranted.
  ASSERT_FALSE(finishTask(monitor().refreshAccessibility()));
  EXPECT_FALSE(controller->accessibilityGranted.value());
  // With offerSettings false, the request is still sent, but no dialog follows its refusal.
  ASSERT_FALSE(finishTask(monitor()._promptAccessibilityIfNeeded(false)));
  EXPECT_EQ(requests(), 1u);
  EXPECT_TRUE(alerts->shownAlerts().empty());
}

TEST_F(AccessibilityMonitorTest, AGrantAnsweredByTheRequestShowsNoDialog) {
  controller->accessibilityGranted.set(false);
  host.answer("requestAccessibilityPermission", true);
  ASSERT_FALSE(finishTask(monitor()._promptAccessibilityIfNeeded(true)));
  EXPECT_TRUE(controller->accessibilityGranted.value());
  EXPECT_TRUE(alerts->shownAlerts().empty());
}

TEST_F(AccessibilityMonitorTest, AFailingChannelNeverPrompts) {
  // With both host calls failing, the refresh and the prompt each leave the permission set to
  // true, so a broken channel never produces a dialog.
  host.answerError("isAccessibilityTrusted");
  host.answerError("requestAccessibilityPermission");
  ASSERT_FALSE(finishTask(monitor().refreshAccessibility()));
  EXPECT_TRUE(controller->accessibilityGranted.value());

  controller->accessibilityGranted.set(false);
  ASSERT_FALSE(finishTask(monitor()._promptAccessibilityIfNeeded(true)));
  EXPECT_TRUE(controller->accessibilityGranted.value()) << "a failing request counts as trusted";
  EXPECT_TRUE(alerts->shownAlerts().empty());
}

TEST_F(AccessibilityMonitorTest, AnAlertThatCannotBeShownIsLoggedAndReleasesTheGuard) {
  // While this engine without the alerts plugin exists, showing the alert fails: exactly one error
  // line with the given prefix is logged and the dialog flag is cleared.
  engine::Engine bare;  // an engine without the alerts plugin
  controller->accessibilityGranted.set(false);
  ASSERT_FALSE(finishTask(monitor()._promptAccessibilityIfNeeded(true)));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].startsWith("Failed to show accessibility dialog: "));
  EXPECT_FALSE(controller->accessibilityDialogOpen);
}

TEST_F(AccessibilityMonitorTest, ThePeriodicCheckFollowsTheTrustInBothDirections) {
  // The runtime config is copied and restored at the end, because current() is shared with every
  // later test.
  const RuntimeConfig saved = RuntimeConfig::current();
  RuntimeConfig::current().timeScale = 300;  // 3 s becomes 10 ms
  monitor()._startAccessibilityCheck();
  ASSERT_TRUE(controller->accessibilityTimer);
  EXPECT_EQ(controller->accessibilityTimer->interval(), 10);

  // The periodic check first reads false from the host, then follows it to true once the host says
  // so, and never sends a request.
  ASSERT_TRUE(waitUntil([&] { return !controller->accessibilityGranted.value(); }));
  host.answer("isAccessibilityTrusted", true);
  EXPECT_TRUE(waitUntil([&] { return controller->accessibilityGranted.value(); }));
  EXPECT_TRUE(host.callsTo("requestAccessibilityPermission").empty()) << "the check never prompts";

  QTimer* first = controller->accessibilityTimer.get();
  monitor()._startAccessibilityCheck();
  EXPECT_NE(controller->accessibilityTimer.get(), first) << "a restart replaces the timer";
  // Dropping the timer stops further checks before the scaled config is restored.
  controller->accessibilityTimer.reset();
  RuntimeConfig::current() = saved;
}

TEST_F(AccessibilityMonitorTest, OpenAccessibilitySettingsAsksTheHost) {
  ASSERT_FALSE(finishTask(monitor().openAccessibilitySettings()));
  // methods() lists every host call, so this shows exactly one call was made.
  EXPECT_EQ(host.methods(), std::vector<std::string>{"openAccessibilitySettings"});
}

// ---- the alerts themselves, as the user sees them ----

QMessageBox* openMessageBox() {
  // Returns the first visible QMessageBox among the top-level widgets, or null when none is
  // showing.
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) return box;
  }
  return nullptr;
}

TEST(AlertsTest, NativeAlertsOpenWithoutBlockingAndAnswerWithTheButtonClicked) {
  engine::Alerts alerts;
  struct Case {
    bool yesNo;
    const char* click;  // button text, or nullptr to close the alert another way
    AlertButton expected;
    QMessageBox::Icon icon;
  };
  // Each row shows either a three-button custom alert or a yes/no alert, clicks one button by its
  // text, and checks the answer and the icon: warning for custom alerts, information for yes/no.
  const Case cases[] = {
      {false, "Open", AlertButton::Positive, QMessageBox::Warning},
      {false, "Later", AlertButton::Negative, QMessageBox::Warning},
      {false, "Other", AlertButton::Neutral, QMessageBox::Warning},
      {true, "&Yes", AlertButton::Yes, QMessageBox::Information},
      {true, "&No", AlertButton::No, QMessageBox::Information},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.click);
    std::optional<AlertButton> answer;
    // The coroutine runs until the alert is shown and suspends there, so the box is already
    // visible when the call returns.
    auto shown = [](engine::Alerts& a, bool yesNo, std::optional<AlertButton>& out) -> QCoro::Task<> {
      if (yesNo) {
        out = co_await a.showYesNo("Question", "Sure?");
      } else {
        out = co_await a.showCustom("Title", "Text", "Open", "Later", "Other");
      }
    }(alerts, row.yesNo, answer);
    QMessageBox* box = openMessageBox();
    ASSERT_NE(box, nullptr) << "open, not exec: the call returned with the alert showing";
    EXPECT_FALSE(answer);
    EXPECT_EQ(box->icon(), row.icon);
    QAbstractButton* target = nullptr;
    for (auto* button : box->buttons()) {
      if (button->text() == row.click) target = button;
    }
    ASSERT_NE(target, nullptr);
    target->click();
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, row.expected);
    EXPECT_EQ(alerts.openAlertCount(), 0);
  }

  // Closed without a button of ours: dismissed. A test may also answer a real alert.
  std::optional<AlertButton> answer;
  auto shown = [](engine::Alerts& a, std::optional<AlertButton>& out) -> QCoro::Task<> {
    out = co_await a.showCustom("Title", "Text", "Only");
  }(alerts, answer);
  // answerOpen answers the real alert as if it were closed without one of its buttons, and the box
  // then goes away.
  ASSERT_TRUE(alerts.answerOpen(AlertButton::Dismissed));
  ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
  EXPECT_EQ(*answer, AlertButton::Dismissed);
  EXPECT_TRUE(waitUntil([] { return openMessageBox() == nullptr; }));
  EXPECT_TRUE(alerts.shownAlerts().empty()) << "real alerts are not kept once closed";
}

}  // namespace
}  // namespace glidex
