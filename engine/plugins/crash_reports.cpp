#include "engine/plugins/crash_reports.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtGlobal>

#include "engine/channels/value.h"

namespace engine {
namespace {

QDir defaultDirectory() {
  const QString overridden = qEnvironmentVariable("GLIDEX_CRASH_DIR");
  if (!overridden.isEmpty()) return QDir(overridden);
  return QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
              QStringLiteral("/crash-reports"));
}

std::string utf8(const QString& text) {
  return text.toStdString();
}

}  // namespace

CrashReports::CrashReports() : CrashReports(defaultDirectory()) {}

CrashReports::CrashReports(QDir directory, CrashReportLimits limits, SteadyNow now)
    : directory_(std::move(directory)), limits_(limits), now_(std::move(now)) {}

QCoro::Task<> CrashReports::initialize(CrashReportOptions options) {
  bool created = false;
  {
    const std::lock_guard lock(mutex_);
    options_ = std::move(options);
    created = QDir(directory_).mkpath(QStringLiteral("."));
    initialized_ = true;
  }
  if (!created) qWarning().noquote() << "Crash reports: cannot create" << directory_.absolutePath();
  co_return;
}

bool CrashReports::admitLocked() {
  const auto now = now_();
  if (writtenInWindow_ == 0 || now - windowStart_ >= limits_.window) {
    windowStart_ = now;
    writtenInWindow_ = 0;
  }
  if (writtenInWindow_ >= limits_.perWindow) return false;
  ++writtenInWindow_;
  return true;
}

void CrashReports::pruneLocked() {
  // Names begin with the UTC time, so name order is age order.
  const QStringList reports =
      directory_.entryList({QStringLiteral("crash-*.json")}, QDir::Files, QDir::Name);
  for (qsizetype i = 0; i < reports.size() - limits_.maxFiles; ++i) {
    QFile::remove(directory_.absoluteFilePath(reports[i]));
  }
}

QString CrashReports::recordError(const QString& error, const QString& stackTrace, const QStringList& information,
                                  bool fatal) {
  // A framework error raised while a report is written comes back here on the
  // same thread: it is dropped instead of waiting for a lock this thread holds.
  thread_local bool recording = false;
  if (recording) return {};
  recording = true;
  const struct Reset {
    ~Reset() { recording = false; }
  } reset;

  const std::lock_guard lock(mutex_);
  if (!admitLocked()) return {};
  const QDateTime now = QDateTime::currentDateTimeUtc();

  Value lines = Value::array();
  for (const auto& line : information) lines.push_back(utf8(line));
  // The API key is a secret of the hosted service: it never goes into a report.
  const Value options{{"appId", utf8(options_.appId)},
                      {"senderId", utf8(options_.senderId)},
                      {"projectId", utf8(options_.projectId)},
                      {"storageBucket", utf8(options_.storageBucket)},
                      {"bundleId", utf8(options_.bundleId)}};
  const Value report{{"time", utf8(now.toString(Qt::ISODateWithMs))},
                     {"fatal", fatal},
                     {"error", utf8(error)},
                     {"stackTrace", utf8(stackTrace)},
                     {"information", std::move(lines)},
                     {"options", options}};

  if (!QDir(directory_).mkpath(QStringLiteral("."))) return {};
  const QString name = QStringLiteral("crash-%1-%2-%3.json")
                           .arg(now.toString(QStringLiteral("yyyyMMdd-HHmmss-zzz")))
                           .arg(QCoreApplication::applicationPid())
                           .arg(sequence_++, 6, 10, QLatin1Char('0'));
  const QString path = directory_.absoluteFilePath(name);
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return {};
  // Replacement of invalid UTF-8 keeps a report with a garbled error text writable.
  const std::string json = report.dump(2, ' ', false, Value::error_handler_t::replace);
  file.write(json.data(), static_cast<qint64>(json.size()));
  if (!file.commit()) return {};
  pruneLocked();
  return path;
}

}  // namespace engine
