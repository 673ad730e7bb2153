#pragma once

#include <QByteArray>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "host/host_console.h"
#include "host/scripting/interpreter_path.h"
#include "tests/support/scoped_env.h"

namespace host::testing {

// The stand-in interpreter built next to the tests.
inline QString standInInterpreter() {
  return qEnvironmentVariable("GLIDEX_BIN_DIR") + QStringLiteral("/") +
         QString::fromUtf8(scripting::kStandInInterpreterName);
}

// A simulated-desktop file and a trace for the stand-in interpreter, named in
// the environment that child processes inherit.
class StandInDesktop {
 public:
  explicit StandInDesktop(const nlohmann::json& config = nlohmann::json::object())
      : desktopEnv_("GLIDEX_SIM_DESKTOP", write("desktop.json", config.dump())),
        traceEnv_("GLIDEX_SIM_TRACE", dir_.filePath(QStringLiteral("trace.jsonl")).toUtf8()) {}

  void rewrite(const nlohmann::json& config) { write("desktop.json", config.dump()); }

  // Every trace line, parsed.
  std::vector<nlohmann::json> trace() const {
    std::vector<nlohmann::json> lines;
    QFile file(dir_.filePath(QStringLiteral("trace.jsonl")));
    if (!file.open(QIODevice::ReadOnly)) return lines;
    for (const QByteArray& line : file.readAll().split('\n')) {
      if (!line.isEmpty()) lines.push_back(nlohmann::json::parse(line.toStdString()));
    }
    return lines;
  }
  // The scripts the interpreter was run with, in order.
  std::vector<std::string> scripts() const {
    std::vector<std::string> out;
    for (const auto& line : trace()) {
      if (line.value("effect", "") == "scriptRun") out.push_back(line["script"].get<std::string>());
    }
    return out;
  }

 private:
  QByteArray write(const char* name, const std::string& text) {
    const QString path = dir_.filePath(QString::fromUtf8(name));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(text.data(), qsizetype(text.size()));
    return path.toUtf8();
  }

  QTemporaryDir dir_;
  glidex::test::ScopedEnv desktopEnv_;
  glidex::test::ScopedEnv traceEnv_;
};

// The console's lines while it lives; safe against lines from other threads.
class ConsoleCapture {
 public:
  ConsoleCapture() {
    previous_ = console::setSinkForTests([this](const QString& line) {
      const std::lock_guard lock(mutex_);
      lines_.push_back(line);
    });
  }
  ~ConsoleCapture() { console::setSinkForTests(std::move(previous_)); }

  QStringList lines() const {
    const std::lock_guard lock(mutex_);
    return lines_;
  }
  // Waits (really: these lines come from other threads) until a line starts with `prefix`.
  bool waitForLineStartingWith(const QString& prefix, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      for (const QString& line : lines()) {
        if (line.startsWith(prefix)) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

 private:
  mutable std::mutex mutex_;
  QStringList lines_;
  console::Sink previous_;
};

}  // namespace host::testing
