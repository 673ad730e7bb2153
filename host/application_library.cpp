#include "host/application_library.h"

#include <QLibrary>

#include "host/host_console.h"

namespace host {

bool startApplicationLibrary(engine::Engine& engine, const QString& directory) {
  // Kept loaded for the life of the process: the library's code runs until exit.
  static QLibrary library;
  library.setFileName(directory + QStringLiteral("/App"));
  if (!library.load()) {
    console::error(QStringLiteral("Cannot load the application library: %1").arg(library.errorString()));
    return false;
  }
  const auto entry = reinterpret_cast<engine::AppEntryPoint>(library.resolve(engine::kAppEntrySymbol));
  if (!entry) {
    console::error(QStringLiteral("The application library has no entry point %1")
                       .arg(QString::fromUtf8(engine::kAppEntrySymbol)));
    return false;
  }
  entry(&engine);
  return true;
}

}  // namespace host
