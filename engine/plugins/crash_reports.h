#pragma once

#include <QDir>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <mutex>
#include <qcoro/qcorotask.h>

namespace engine {

// Options the library hands the crash-report service at start-up.
struct CrashReportOptions {
  QString apiKey;
  QString appId;
  QString senderId;
  QString projectId;
  QString storageBucket;
  QString bundleId;
};

// How much the crash-report directory takes: something that fails in a loop (or
// a peer that makes it fail) must not fill the disk.
struct CrashReportLimits {
  int maxFiles = 100;  // the directory keeps the newest this many reports
  int perWindow = 10;  // reports written per window; the others are dropped
  std::chrono::milliseconds window{std::chrono::minutes(1)};
};

// The crash-report service. The hosted service cannot be reached from here, so
// every report is written as one JSON file in a local directory (by default
// <user data dir>/crash-reports; GLIDEX_CRASH_DIR overrides it). Reports may be
// recorded from any thread (the framework's message hook runs on all of them).
class CrashReports {
 public:
  using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

  CrashReports();
  explicit CrashReports(QDir directory, CrashReportLimits limits = {},
                        SteadyNow now = [] { return std::chrono::steady_clock::now(); });

  QCoro::Task<> initialize(CrashReportOptions options);
  bool initialized() const { return initialized_; }

  // Records an error; returns the report file's path ("" when it could not be
  // written or the rate limit dropped it). The oldest reports past the cap go.
  QString recordError(const QString& error, const QString& stackTrace, const QStringList& information, bool fatal);

  QDir directory() const { return directory_; }

 private:
  bool admitLocked();
  void pruneLocked();

  const QDir directory_;
  const CrashReportLimits limits_;
  const SteadyNow now_;
  std::mutex mutex_;  // guards everything below and the directory's files
  CrashReportOptions options_;
  bool initialized_ = false;
  std::chrono::steady_clock::time_point windowStart_{};
  int writtenInWindow_ = 0;
  int sequence_ = 0;
};

}  // namespace engine
