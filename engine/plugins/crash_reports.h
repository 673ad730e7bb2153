#pragma once

#include <QDir>
#include <QString>
#include <QStringList>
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

// The crash-report service. The hosted service cannot be reached from here, so
// every report is written as one JSON file in a local directory (by default
// <user data dir>/crash-reports; GLIDEX_CRASH_DIR overrides it).
class CrashReports {
 public:
  CrashReports();
  explicit CrashReports(QDir directory);

  QCoro::Task<> initialize(CrashReportOptions options);
  bool initialized() const { return initialized_; }

  // Records an error; returns the report file's path ("" when it could not be written).
  QString recordError(const QString& error, const QString& stackTrace, const QStringList& information, bool fatal);

  QDir directory() const { return directory_; }

 private:
  QDir directory_;
  CrashReportOptions options_;
  bool initialized_ = false;
};

}  // namespace engine
