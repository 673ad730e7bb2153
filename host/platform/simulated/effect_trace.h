#pragma once

#include <QFile>
#include <QString>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string_view>

namespace host::platform {

// Appends each effect of the simulated desktop to a file as one JSON line
// {"effect": name, ...fields}, so a black-box test can see what a command did.
// Without a path nothing is written. Safe to call from any thread.
class EffectTrace {
 public:
  explicit EffectTrace(QString path = {});
  EffectTrace(const EffectTrace&) = delete;
  EffectTrace& operator=(const EffectTrace&) = delete;

  void record(std::string_view effect, nlohmann::ordered_json fields = nlohmann::ordered_json::object());
  const QString& path() const { return path_; }
  // Whether records go anywhere: callers on a busy path build their fields only then.
  bool enabled() const { return !path_.isEmpty(); }

 private:
  QString path_;
  std::mutex mutex_;
  QFile file_;
  bool failed_ = false;
};

}  // namespace host::platform
