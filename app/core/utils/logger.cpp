#include "app/core/utils/logger.h"

#include <QDebug>
#include <mutex>

namespace glidex {
namespace {
std::mutex sinkMutex;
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

void Logger::write(Level level, const QString& message) {
  if (level == Level::Debug) return;
  Sink sink;
  {
    std::lock_guard lock(sinkMutex);
    sink = sinkSlot();
  }
  if (sink) sink(level, message);
  fprintf(stderr, "[%s] %s\n", levelName(level), message.toUtf8().constData());
}

QString escapeForLog(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (QChar c : text) {
    const ushort u = c.unicode();
    if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0) || u == 0x2028 || u == 0x2029) {
      out += QStringLiteral("\\u%1").arg(u, 4, 16, QLatin1Char('0'));
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace glidex
