#include "engine/plugins/crash_reports.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtGlobal>
#include <atomic>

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

CrashReports::CrashReports(QDir directory) : directory_(std::move(directory)) {}

QCoro::Task<> CrashReports::initialize(CrashReportOptions options) {
  options_ = std::move(options);
  if (!directory_.mkpath(QStringLiteral("."))) {
    qWarning().noquote() << "Crash reports: cannot create" << directory_.absolutePath();
  }
  initialized_ = true;
  co_return;
}

QString CrashReports::recordError(const QString& error, const QString& stackTrace, const QStringList& information,
                                  bool fatal) {
  static std::atomic<int> sequence{0};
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

  if (!directory_.mkpath(QStringLiteral("."))) return {};
  const QString name = QStringLiteral("crash-%1-%2-%3.json")
                           .arg(now.toString(QStringLiteral("yyyyMMdd-HHmmss-zzz")))
                           .arg(QCoreApplication::applicationPid())
                           .arg(sequence.fetch_add(1));
  const QString path = directory_.absoluteFilePath(name);
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return {};
  // Replacement of invalid UTF-8 keeps a report with a garbled error text writable.
  const std::string json = report.dump(2, ' ', false, Value::error_handler_t::replace);
  file.write(json.data(), static_cast<qint64>(json.size()));
  if (!file.commit()) return {};
  return path;
}

}  // namespace engine
