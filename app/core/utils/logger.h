#pragma once

#include <QString>
#include <functional>
#include <string>

#include "engine/text/log_text.h"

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
  void log(Level level, const QString& message) const { write(level, message); }

  // Installs a sink that sees every line at info and above; returns the previous one.
  static Sink setSink(Sink sink);
  // Whether lines also go to standard error (they do unless turned off, as benchmarks do).
  static void setConsoleEnabled(bool enabled);

 private:
  static void write(Level level, const QString& message);
};

// Phone-supplied text that reaches a log line, escaped and capped (engine::escapeForLog).
using engine::escapeForLog;

}  // namespace glidex
