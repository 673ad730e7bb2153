/*
 * Maps each system action onto one mechanism. Reading the volume waits on the shared runner's
 * synchronous call; volume changes start asynchronous scripts and return once they have started;
 * power actions run in-process and print their outcome; locking calls the system entry point.
 */
#include "host/scripting/scripted_system_actions.h"

#include "host/scripting/in_process_runner.h"
#include "host/scripting/lock_entry_point.h"
#include "host/scripting/output_volume.h"
#include "host/scripting/system_scripts.h"

namespace host::scripting {

ScriptedSystemActions::ScriptedSystemActions(std::shared_ptr<ScriptRunner> runner,
                                             platform::InProcessScripting& inProcess)
    : runner_(std::move(runner)), inProcess_(inProcess) {}

// The namespace qualifier reaches the free function rather than this member of the same name.
std::int64_t ScriptedSystemActions::readOutputVolume() { return scripting::readOutputVolume(*runner_); }

void ScriptedSystemActions::volumeUp() { runner_->runOsascriptAsync(QString::fromUtf8(kVolumeUpScript)); }

void ScriptedSystemActions::volumeDown() { runner_->runOsascriptAsync(QString::fromUtf8(kVolumeDownScript)); }

void ScriptedSystemActions::volumeMute() { runner_->runOsascriptAsync(QString::fromUtf8(kMuteToggleScript)); }

// Whether the entry point was found is ignored, so a missing one does nothing.
void ScriptedSystemActions::lockScreen() { callLockEntryPoint(); }

void ScriptedSystemActions::sleepSystem() { runAppleScriptInProcess(inProcess_, QString::fromUtf8(kSleepScript)); }

void ScriptedSystemActions::shutdownSystem() {
  runAppleScriptInProcess(inProcess_, QString::fromUtf8(kShutDownScript));
}

void ScriptedSystemActions::restartSystem() { runAppleScriptInProcess(inProcess_, QString::fromUtf8(kRestartScript)); }

}  // namespace host::scripting
