#pragma once

#include "engine/plugins/crash_reports.h"

namespace glidex {

// The crash-report project options. They identify the project that receives the
// reports; the API key is a credential, so it is not built into the library: it
// is read from the environment (GLIDEX_CRASH_API_KEY) and is empty otherwise.
engine::CrashReportOptions crashReportOptions();

}  // namespace glidex
