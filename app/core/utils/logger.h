#pragma once

#include <QString>
#include <functional>
#include <string>

namespace glidex {

// The console logger of the control service: levels info, warning and error;
// debug lines are dropped. Tests can add a sink to see every line.
class Logger {
 public:
  enum class Level { Debug, Info, Warning, Error };
  using Sink = std::function<void(Level, const QString&)>;

  void debug(const QString& message) const { write(Level::Debug, message); }
  void info(const QString& message) const { write(Level::Info, message); }
  void warning(const QString& message) const { write(Level::Warning, message); }
  void error(const QString& message) const { write(Level::Error, message); }

  // Installs a sink that sees every line at info and above; returns the previous one.
  static Sink setSink(Sink sink);

 private:
  static void write(Level level, const QString& message);
};

// Phone-supplied text that reaches a log line: control characters are escaped so
// a phone cannot forge or break log lines.
QString escapeForLog(const QString& text);

}  // namespace glidex
