#pragma once

#include <QStringList>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "host/platform/in_process_scripting.h"

namespace host::platform {

class EffectTrace;

// Records each script instead of running it (nothing is ever done to the
// machine: no sleep, shut down or restart) and answers success or a configured error.
class SimulatedInProcessScripting final : public InProcessScripting {
 public:
  explicit SimulatedInProcessScripting(EffectTrace& trace);

  Outcome execute(const QString& source) override;
  QStringList executedSources() const;

  // {"inProcessScripting": {"error": "every script fails so", "errors": {"<source>": "this one fails so"}}}
  void configure(const nlohmann::json& config);

 private:
  EffectTrace& trace_;
  mutable std::mutex mutex_;
  QStringList executed_;
  std::optional<QString> error_;
  std::map<QString, QString> errors_;
};

}  // namespace host::platform
