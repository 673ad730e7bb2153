/*
 * Checks the file-received notification against a fake desktop notification server on the session
 * bus: what is shown, that its default action opens the saved file, that a missing server is
 * tolerated, and how notification ids come from wall-clock milliseconds. Each test gets a fresh
 * engine with the Notifications plugin, and file URLs are routed to a recorder so nothing is
 * launched on the desktop.
 */
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QUrl>
#include <memory>

#include "app/core/services/notification_service.h"
#include "app/core/utils/clock.h"
#include "engine/engine.h"
#include "engine/plugins/notifications.h"
#include "engine/state/detached_task.h"
#include "tests/support/fake_notification_server.h"
#include "tests/support/phone_client.h"
#include "tests/support/url_recorder.h"

namespace glidex {
namespace {

using test::waitUntil;

class NotificationServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plugin = &engine.addPlugin<engine::Notifications>(std::make_shared<engine::Notifications>());
    // Qt hands every file URL passed to QDesktopServices::openUrl to opener's "open" slot, which
    // records it.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opener, "open");
  }
  void TearDown() override {
    // Undone here so the URL handler and clock settings do not carry over into the next test.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    Clock::resetForTests();
  }

  void show(const QString& name, const QString& path) {
    engine::startDetached(NotificationService::showFileReceivedNotification(name, path));
  }

  engine::Engine engine;
  engine::Notifications* plugin = nullptr;
  test::UrlRecorder opener;
};

TEST_F(NotificationServiceTest, ShowsTheReceivedFileAndItsActionOpensTheFile) {
  test::FakeNotificationServer server({QStringLiteral("actions"), QStringLiteral("body-markup")});
  ASSERT_FALSE(server.serviceName().isEmpty()) << "no session bus (run under scripts/with-test-session.sh)";
  plugin->setServiceForTests(server.serviceName());
  engine::startDetached(NotificationService::initialize());
  // Waits until the plugin has heard back from the server before anything is shown.
  ASSERT_TRUE(waitUntil([&] { return plugin->serverAnswered(); }));

  const QString path = QStringLiteral("/tmp/some folder/a<b>&c.pdf");
  show(QStringLiteral("a<b>&c.pdf"), path);
  ASSERT_TRUE(waitUntil([&] { return server.shown().size() == 1; }));
  const auto& shown = server.shown()[0];
  EXPECT_EQ(shown.summary, QStringLiteral("File Received"));
  // The server reads markup, so the name is escaped and stays plain text.
  EXPECT_EQ(shown.body, QStringLiteral("Successfully saved a&lt;b&gt;&amp;c.pdf"));
  EXPECT_TRUE(shown.actions.contains(QStringLiteral("default")));

  waitUntil([] { return false; }, std::chrono::milliseconds(100));  // the server's answer reaches the plugin
  server.invokeAction(shown.id + 100, QStringLiteral("default"));  // not ours
  server.invokeAction(shown.id, QStringLiteral("default"));
  ASSERT_TRUE(waitUntil([&] { return !opener.opened.isEmpty(); }));
  // Exactly one URL: the action with a foreign id opened nothing.
  EXPECT_EQ(opener.opened, QList<QUrl>{QUrl::fromLocalFile(path)});

  // A tap carrying no path opens nothing further.
  NotificationService::_onNotificationTapped(QString());
  EXPECT_EQ(opener.opened.size(), 1);
}

TEST_F(NotificationServiceTest, WithoutANotificationServerItIsLoggedAndNothingFails) {
  // A bus name nobody owns, so every call the plugin makes to a server fails.
  plugin->setServiceForTests(QStringLiteral("org.glidex.test.NobodyServesThis"));
  engine::startDetached(NotificationService::initialize());
  bool shown = false;
  QObject::connect(plugin, &engine::Notifications::shown, plugin, [&] { shown = true; });
  show(QStringLiteral("a.txt"), QStringLiteral("/tmp/a.txt"));
  // The plugin still reports the notification as shown, and no error escapes.
  EXPECT_TRUE(waitUntil([&] { return shown; }));
  waitUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_TRUE(opener.opened.isEmpty());
}

TEST(NotificationIdTest, IdsAreWallMillisecondsModuloOneHundredThousand) {
  // 1700000123456 mod 100000 is 23456; a time 100000 ms later wraps to the same id.
  EXPECT_EQ(NotificationService::notificationIdAt(1700000123456), 23456);
  EXPECT_EQ(NotificationService::notificationIdAt(1700000123456 + 100000), 23456);
  EXPECT_EQ(NotificationService::notificationIdAt(99999), 99999);
}

}  // namespace
}  // namespace glidex
