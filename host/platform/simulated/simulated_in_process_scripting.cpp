/*
 * Records every script source in call order and returns an outcome without executing anything. The
 * error comes from a per-source table, or else from one blanket error. Each call is traced with
 * its source and whether it succeeded.
 */
#include "host/platform/simulated/simulated_in_process_scripting.h"

#include <stdexcept>

#include "host/platform/simulated/effect_trace.h"

namespace host::platform {

SimulatedInProcessScripting::SimulatedInProcessScripting(EffectTrace& trace) : trace_(trace) {}

InProcessScripting::Outcome SimulatedInProcessScripting::execute(const QString& source) {
  Outcome outcome;
  {
    const std::lock_guard lock(mutex_);
    executed_.push_back(source);
    // An exact source match wins over the blanket error; with neither set, errorDescription stays
    // empty, which counts as success.
    if (const auto it = errors_.find(source); it != errors_.end()) {
      outcome.errorDescription = it->second;
    } else {
      outcome.errorDescription = error_;
    }
  }
  nlohmann::ordered_json fields{{"source", source.toStdString()}, {"succeeded", !outcome.errorDescription}};
  trace_.record("inProcessScriptRun", std::move(fields));
  return outcome;
}

QStringList SimulatedInProcessScripting::executedSources() const {
  const std::lock_guard lock(mutex_);
  return executed_;
}

void SimulatedInProcessScripting::configure(const nlohmann::json& config) {
  const auto section = config.find("inProcessScripting");
  if (section == config.end()) return;
  if (!section->is_object()) throw std::runtime_error("\"inProcessScripting\" must be an object");
  const std::lock_guard lock(mutex_);
  // Both are reset first, so a section without "error" or "errors" clears an earlier setup; a
  // non-string value makes get throw.
  error_.reset();
  errors_.clear();
  if (section->contains("error")) error_ = QString::fromStdString(section->at("error").get<std::string>());
  if (section->contains("errors")) {
    for (const auto& [source, error] : section->at("errors").items()) {
      errors_[QString::fromStdString(source)] = QString::fromStdString(error.get<std::string>());
    }
  }
}

}  // namespace host::platform
