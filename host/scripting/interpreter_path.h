#pragma once

#include <QString>

namespace host::scripting {

// Names the script interpreter's path; empty or unset means the default below.
inline constexpr const char* kInterpreterVariable = "GLIDEX_SCRIPT_INTERPRETER";
// The system's script interpreter.
inline constexpr const char* kSystemInterpreter = "/usr/bin/osascript";
// The simulated desktop's stand-in interpreter, built next to the program.
inline constexpr const char* kStandInInterpreterName = "vantor-sim-osascript";

// The interpreter to run scripts with: the variable's path when it is set;
// otherwise the system's interpreter when it is there; otherwise the stand-in
// in `programDirectory` when it is there; otherwise the system's path (scripts
// then fail to launch, and say so).
QString scriptInterpreterPath(const QString& programDirectory);

}  // namespace host::scripting
