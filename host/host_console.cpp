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

}  // namespace host
