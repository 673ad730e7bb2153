/*
 * Writes each record as one JSON line, opening the trace file on the first record and appending
 * under a mutex, so lines from several threads never interleave.
 */
#include "host/platform/simulated/effect_trace.h"

#include "host/host_console.h"

namespace host::platform {

EffectTrace::EffectTrace(QString path) : path_(std::move(path)) {}

void EffectTrace::record(std::string_view effect, nlohmann::ordered_json fields) {
  if (!enabled()) return;
  nlohmann::ordered_json line = nlohmann::ordered_json::object();
  line["effect"] = std::string(effect);
  for (auto& [key, value] : fields.items()) line[key] = std::move(value);
  // Invalid UTF-8 from a phone must not throw out of the host: replace it.
  std::string text = line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  text.push_back('\n');

  const std::lock_guard lock(mutex_);
  // Failure is sticky: after one failed open, the warning is not repeated and later records are
  // dropped.
  if (failed_) return;
  if (!file_.isOpen()) {
    file_.setFileName(path_);
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Append)) {
      failed_ = true;
      console::warning(QStringLiteral("Simulated desktop: cannot write the trace file %1").arg(path_));
      return;
    }
  }
  file_.write(text.data(), static_cast<qint64>(text.size()));
  // Flushed per line, so a test reading the file sees each effect as soon as it is recorded.
  file_.flush();
}

}  // namespace host::platform
