// The consent alert's safe button, and alerts scripted for the whole program.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>

#include "engine/plugins/alerts.h"
#include "tests/support/phone_client.h"

namespace glidex::test {
namespace {

using engine::AlertButton;

const QString kText = QStringLiteral("Safe-button test alert");

// Ours only: other tests may leave alerts of their own behind.
QMessageBox* visibleMessageBox() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(widget);
    if (box && box->isVisible() && box->text() == kText) return box;
  }
  return nullptr;
}

QCoro::Task<> askConsent(engine::Alerts& alerts, std::optional<AlertButton>& out) {
  out = co_await alerts.showCustom(QStringLiteral("Screen Viewing Request"), kText,
                                   QStringLiteral("Allow Once"), QStringLiteral("Deny"), QStringLiteral("Always Allow"),
                                   AlertButton::Negative);
}

// The offscreen platform warns about every real window; the warning is not what
// this test is about, and the handler installed by an earlier start-up test may
// not be fit to print it.
class QuietQtMessages {
 public:
  QuietQtMessages() : previous_(qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {})) {}
  ~QuietQtMessages() { qInstallMessageHandler(previous_); }
  QuietQtMessages(const QuietQtMessages&) = delete;
  QuietQtMessages& operator=(const QuietQtMessages&) = delete;

 private:
  QtMessageHandler previous_;
};

TEST(ConsentAlertButtonsTest, ReturnAndEscapeChooseTheSafeButton) {
  const QuietQtMessages quiet;
  engine::Alerts alerts;
  std::optional<AlertButton> answer;
  auto shown = askConsent(alerts, answer);
  QMessageBox* box = visibleMessageBox();
  ASSERT_NE(box, nullptr);
  ASSERT_NE(box->defaultButton(), nullptr);
  EXPECT_EQ(box->defaultButton()->text(), QStringLiteral("Deny"));
  ASSERT_NE(box->escapeButton(), nullptr);
  EXPECT_EQ(box->escapeButton()->text(), QStringLiteral("Deny"));

  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(box, &escape);
  ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
  EXPECT_EQ(*answer, AlertButton::Negative);
}

}  // namespace
}  // namespace glidex::test
