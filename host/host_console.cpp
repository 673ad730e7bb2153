#include "host/host_console.h"

#include <cstdio>
#include <mutex>

namespace host {
namespace console {
namespace {

std::mutex& consoleMutex() {
  static std::mutex mutex;
  return mutex;
}

Sink& installedSink() {
  static Sink sink;
  return sink;
}

}  // namespace

void line(const QString& text) {
  const std::lock_guard lock(consoleMutex());
  if (const Sink& sink = installedSink()) {
    sink(text);
    return;
  }
  const QByteArray bytes = text.toUtf8();
  std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void warning(const QString& text) { line(QStringLiteral("⚠️ ") + text); }
void error(const QString& text) { line(QStringLiteral("❌ ") + text); }
void success(const QString& text) { line(QStringLiteral("✅ ") + text); }

Sink setSinkForTests(Sink sink) {
  const std::lock_guard lock(consoleMutex());
  return std::exchange(installedSink(), std::move(sink));
}

}  // namespace console

QString escapeForLog(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    if (u == '\n') {
      out += QStringLiteral("\\n");
    } else if (u == '\r') {
      out += QStringLiteral("\\r");
    } else if (u == '\t') {
      out += QStringLiteral("\\t");
    } else if (u < 0x20 || u == 0x7F) {
      out += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
    } else if ((u >= 0x80 && u < 0xA0) || u == 0x2028 || u == 0x2029 || (u >= 0x202A && u <= 0x202E) ||
               (u >= 0x2066 && u <= 0x2069)) {
      // C1 controls, line separators and bidirectional overrides can disguise a line.
      out += QStringLiteral("\\u{%1}").arg(u, 4, 16, QLatin1Char('0'));
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace host
