/*
 * Picks the path of the script interpreter from the environment, the system location, or a file
 * next to the program.
 */
#include "host/scripting/interpreter_path.h"

#include <QDir>
#include <QFileInfo>

namespace host::scripting {
namespace {

bool isExecutableFile(const QString& path) {
  const QFileInfo info(path);
  return info.isFile() && info.isExecutable();
}

}  // namespace

QString scriptInterpreterPath(const QString& programDirectory) {
  const QString configured = qEnvironmentVariable(kInterpreterVariable);
  // A configured path is returned without any check; if it cannot be run, the spawn reports that.
  if (!configured.isEmpty()) return configured;
  const QString system = QString::fromUtf8(kSystemInterpreter);
  if (isExecutableFile(system)) return system;
  if (!programDirectory.isEmpty()) {
    const QString standIn = QDir(programDirectory).filePath(QString::fromUtf8(kStandInInterpreterName));
    if (isExecutableFile(standIn)) return standIn;
  }
  return system;
}

}  // namespace host::scripting
