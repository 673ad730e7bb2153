// The real program on a private X server with a system tray: its tray icon
// appears, a press opens the menu, and "Quit" ends it with exit code 0.
#include <QProcess>
#include <gtest/gtest.h>

#include "tests/support/program_under_test.h"
#include "tests/support/tray_menu.h"
#include "tests/support/x_server_session.h"

namespace glidex::test {
namespace {

TEST(DesktopShellOnX11, TrayIconOpensTheMenuAndQuitEndsWithExitCodeZero) {
  if (!XServerSession::available()) GTEST_SKIP() << XServerSession::missingReason().toStdString();
  XServerSession x;
  ASSERT_TRUE(x.start()) << x.lastError().toStdString();
  ProgramUnderTest program;
  program.setDisplay(x.display());
  ASSERT_TRUE(program.start());
  ASSERT_TRUE(program.waitForControlPort());

  if (const auto chosen = chooseQuitFromTrayMenu(x.display()); !chosen) {
    QProcess tree;
    tree.setProcessEnvironment(x.environment());
    tree.start(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
    tree.waitForFinished(5000);
    FAIL() << chosen.message() << ":\n" << tree.readAllStandardOutput().toStdString();
  }
  ASSERT_TRUE(program.process().waitForFinished(15000)) << "Quit did not end the program";
  EXPECT_EQ(program.process().exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.process().exitCode(), 0);
}

}  // namespace
}  // namespace glidex::test
