/*
 * Picks the desktop the host drives from the environment variable and $DISPLAY, falling back to
 * the simulated desktop whenever X11 is not chosen or cannot be opened.
 */
#include "host/platform/desktop_selection.h"

#include <QtGlobal>

#include "host/host_console.h"
#include "host/platform/simulated/simulated_desktop.h"
#include "host/platform/x11/x11_desktop.h"

namespace host::platform {

std::shared_ptr<Platform> openDesktop() {
  // The value is trimmed and lowercased, so " X11 " counts as "x11".
  const QString choice = qEnvironmentVariable(kDesktopVariable).trimmed().toLower();
  if (choice == QLatin1String("simulated")) return SimulatedDesktop::fromEnvironment();
  const bool forced = choice == QLatin1String("x11");
  // An unrecognised value only warns, then behaves like an unset one and falls through to the
  // $DISPLAY check.
  if (!choice.isEmpty() && !forced) {
    console::warning(QStringLiteral("Unknown ") + QLatin1String(kDesktopVariable) + QStringLiteral(" value: ") +
                     escapeForLog(choice));
  }
  if (forced || !qEnvironmentVariableIsEmpty("DISPLAY")) {
    if (auto desktop = X11Desktop::open()) {
      console::success(QStringLiteral("Driving the X11 desktop on ") + qEnvironmentVariable("DISPLAY"));
      return desktop;
    }
    if (forced) console::error(QStringLiteral("The X display cannot be reached; using the simulated desktop"));
  }
  return SimulatedDesktop::fromEnvironment();
}

}  // namespace host::platform
