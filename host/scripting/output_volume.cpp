/*
 * Reads the output volume by running the reading script synchronously and parsing its trimmed
 * output.
 */
#include "host/scripting/output_volume.h"

#include "host/scripting/script_output.h"
#include "host/scripting/script_runner.h"
#include "host/scripting/system_scripts.h"

namespace host::scripting {

std::int64_t readOutputVolume(ScriptRunner& runner) {
  // The synchronous call is untrimmed and empty on failure, so "37\n" gives 37 and a failed run
  // gives kUnreadableVolume.
  const QString output = trimScriptOutput(runner.runOsascriptSync(QString::fromUtf8(kVolumeReadingScript)), false);
  if (output.isEmpty()) return kUnreadableVolume;
  return parseWholeNumber(output).value_or(kUnreadableVolume);
}

}  // namespace host::scripting
