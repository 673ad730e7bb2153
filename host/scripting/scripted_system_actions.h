#pragma once

#include <memory>

#include "host/areas/system_actions.h"
#include "host/platform/in_process_scripting.h"
#include "host/scripting/script_runner.h"

namespace host::scripting {

// Volume through the script interpreter, power through in-process scripts,
// lock through the system's entry point.
class ScriptedSystemActions final : public SystemActions {
 public:
  ScriptedSystemActions(std::shared_ptr<ScriptRunner> runner, platform::InProcessScripting& inProcess);

  std::int64_t readOutputVolume() override;
  void volumeUp() override;
  void volumeDown() override;
  void volumeMute() override;
  void lockScreen() override;
  void sleepSystem() override;
  void shutdownSystem() override;
  void restartSystem() override;

 private:
  std::shared_ptr<ScriptRunner> runner_;
  platform::InProcessScripting& inProcess_;
};

}  // namespace host::scripting
