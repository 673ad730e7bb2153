/*
 * Builds the crash-report options. The API key comes from the environment and is empty when the
 * variable is unset; the other project identifiers are fixed strings.
 */
#include "app/main/crash_report_options.h"

#include <QtGlobal>

namespace glidex {

engine::CrashReportOptions crashReportOptions() {
  engine::CrashReportOptions options;
  options.apiKey = qEnvironmentVariable("GLIDEX_CRASH_API_KEY");
  options.appId = QStringLiteral("1:000000000000:macos:glidexdesktop");
  options.senderId = QStringLiteral("000000000000");
  options.projectId = QStringLiteral("glidex-desktop");
  options.storageBucket = QStringLiteral("glidex-desktop.appspot.com");
  options.bundleId = QStringLiteral("com.glidex.desktop");
  return options;
}

}  // namespace glidex
