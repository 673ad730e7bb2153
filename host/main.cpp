// Program entry of VantorHost: the application, the engine with its plugins, the
// host thread with the main window and both channels, then the library.
#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "engine/engine.h"
#include "engine/plugins/generated_plugin_registrant.h"
#include "host/allocator_tuning.h"
#include "host/app_delegate.h"
#include "host/application_library.h"
#include "host/host_runtime.h"
#include "host/platform/desktop_selection.h"
#include "host/xdg_autostart_entry.h"

int main(int argc, char** argv) {
  host::keepFrameSizedBlocksInTheHeap();
  if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
      qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication application(argc, argv);
  host::AppDelegate::attach(application);

  engine::Engine engine;
  engine::registerGeneratedPlugins(engine);

  host::HostRuntime runtime;
  runtime.start(engine, host::XdgAutostartEntry(QStringLiteral("VantorHost"), QCoreApplication::applicationFilePath()),
                &host::platform::openDesktop);

  if (!host::startApplicationLibrary(engine, QCoreApplication::applicationDirPath())) return 1;
  const int exitCode = application.exec();
  runtime.stop();
  // The library's services are registered for the life of the process and are
  // never closed: the process ends here, with its listeners and connections.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(exitCode);
}
