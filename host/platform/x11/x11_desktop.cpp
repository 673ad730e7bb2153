#include "host/platform/x11/x11_desktop.h"

#include <QProcessEnvironment>

#include "host/host_console.h"
#include "host/platform/x11/x11_connection.h"

namespace host::platform {

bool X11Workspace::openUrl(const QString& address) {
  console::warning(QStringLiteral("Not opened on this desktop: ") + escapeForLog(address));
  return true;
}

std::map<QString, QString> ProcessEnvironmentOfThisProcess::variables() const {
  std::map<QString, QString> variables;
  const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const QString& name : environment.keys()) variables.emplace(name, environment.value(name));
  return variables;
}

std::shared_ptr<X11Desktop> X11Desktop::open(const QString& displayName) {
  auto displayConnection = X11Connection::open(displayName);
  auto cursorConnection = X11Connection::open(displayName);
  auto inputConnection = X11Connection::open(displayName);
  auto captureConnection = X11Connection::open(displayName);
  if (!displayConnection || !cursorConnection || !inputConnection || !captureConnection) return nullptr;
  std::shared_ptr<X11Desktop> desktop(new X11Desktop);
  desktop->simulated_ = SimulatedDesktop::fromEnvironment();
  desktop->displays_ = std::make_unique<X11Displays>(std::move(displayConnection));
  desktop->cursor_ = std::make_unique<X11Cursor>(std::move(cursorConnection), *desktop->displays_);
  desktop->inputEvents_ = std::make_unique<X11InputEvents>(std::move(inputConnection), *desktop->displays_);
  desktop->screenPixels_ = std::make_unique<X11ScreenPixels>(std::move(captureConnection), *desktop->displays_);
  if (!desktop->inputEvents_->isAvailable()) {
    console::warning(QStringLiteral("The X server has no XTest extension: input events are dropped"));
  }
  return desktop;
}

X11Desktop::~X11Desktop() = default;

}  // namespace host::platform
