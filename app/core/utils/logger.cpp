/*
 * Writes each line at info and above to the installed sink and, unless turned off, to standard
 * error as "[LEVEL] message". A mutex guards the sink slot, and the console switch is atomic.
 */
#include "app/core/utils/logger.h"

#include <QDebug>
#include <atomic>
#include <cstdio>
#include <mutex>

namespace glidex {
namespace {
std::mutex sinkMutex;
std::atomic<bool> consoleEnabled{true};
Logger::Sink& sinkSlot() {
  static Logger::Sink sink;
  return sink;
}
const char* levelName(Logger::Level level) {
  switch (level) {
    case Logger::Level::Debug: return "DEBUG";
    case Logger::Level::Info: return "INFO";
    case Logger::Level::Warning: return "WARNING";
    case Logger::Level::Error: return "ERROR";
  }
  return "";
}
}  // namespace

Logger::Sink Logger::setSink(Sink sink) {
  std::lock_guard lock(sinkMutex);
  return std::exchange(sinkSlot(), std::move(sink));
}

void Logger::setConsoleEnabled(bool enabled) { consoleEnabled = enabled; }

void Logger::write(Level level, const QString& message) {
  if (level == Level::Debug) return;
  // The sink is copied under the lock and called after the lock is released, so a sink may log or
  // call setSink without deadlock, and a sink that is replaced meanwhile still receives this line.
  Sink sink;
  {
    std::lock_guard lock(sinkMutex);
    sink = sinkSlot();
  }
  if (sink) sink(level, message);
  if (consoleEnabled) fprintf(stderr, "[%s] %s\n", levelName(level), message.toUtf8().constData());
}

}  // namespace glidex
