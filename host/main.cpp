// Program entry of VantorHost: the application, the engine with its plugins, the
// host thread with the main window and both channels, then the library.
#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "engine/engine.h"
#include "engine/plugins/generated_plugin_registrant.h"
#include "host/allocator_tuning.h"
#include "host/app_delegate.h"
#include "host/application_library.h"
#include "host/host_console.h"
#include "host/host_runtime.h"
#include "host/now_playing/artwork_file.h"
#include "host/platform/desktop_selection.h"
#include "host/remaining_children.h"
#include "host/termination_signals.h"
#include "host/xdg_autostart_entry.h"

namespace {
// As long as a script is given to end after being asked to.
constexpr std::chrono::milliseconds kChildrenGrace{500};
// As long as the host thread is given to end what it does and take its window
// down. Together with the scripts' grace, the program ends within two seconds
// of Quit or a signal, whatever the host thread waits for.
constexpr std::chrono::milliseconds kHostThreadGrace{1000};
}  // namespace

int main(int argc, char** argv) {
  host::keepFrameSizedBlocksInTheHeap();
  if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
      qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication application(argc, argv);
  host::AppDelegate::attach(application);
  // Ctrl-C, a closed terminal or a service manager's stop end the program as the
  // tray's Quit does: the loop ends, then everything below runs. Kept to the end,
  // so a second signal cannot cut that short either.
  const host::TerminationSignals terminationSignals([](int) { QCoreApplication::exit(0); });

  engine::Engine engine;
  engine::registerGeneratedPlugins(engine);

  host::HostRuntime runtime;
  runtime.start(engine, host::XdgAutostartEntry(QStringLiteral("VantorHost"), QCoreApplication::applicationFilePath()),
                &host::platform::openDesktop);

  if (!host::startApplicationLibrary(engine, QCoreApplication::applicationDirPath())) return 1;
  const int exitCode = application.exec();
  if (!runtime.stop(kHostThreadGrace)) {
    host::console::warning(QStringLiteral("The host thread was still busy at the end; the program ends without it."));
  }
  // Work that still runs in the background may hold the script runner past the
  // window: whatever it started ends here.
  host::endRemainingChildren(kChildrenGrace);
  host::ArtworkFile::removeFolder();
  // The library's services are registered for the life of the process and are
  // never closed: the process ends here, with its listeners and connections.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(exitCode);
}
