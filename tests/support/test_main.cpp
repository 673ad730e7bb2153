// Every test binary runs inside a Qt application so sockets, timers and
// coroutines have an event loop; widgets use the offscreen platform.
#include <QApplication>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  if (qEnvironmentVariableIsEmpty("GLIDEX_BIN_DIR")) {
    qputenv("GLIDEX_BIN_DIR", GLIDEX_DEFAULT_BIN_DIR);
  }
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  // Registered services live for the whole process, as in the program: end it
  // here, as the program does, instead of tearing them down after Qt is gone.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(result);
}
