#include "app/core/services/desktop/incoming_file.h"

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace glidex {
namespace {

// Hidden, recognisable, and short enough that the name with its suffix fits the file system.
QString temporaryTemplate(const QString& finalPath) {
  const QFileInfo target(finalPath);
  QString stem = target.fileName();
  if (stem.size() > 100) stem.truncate(100);
  if (stem.size() > 0 && stem.back().isHighSurrogate()) stem.chop(1);
  return target.dir().filePath(QStringLiteral(".") + stem + QStringLiteral(".XXXXXX.part"));
}

}  // namespace

IncomingFile::IncomingFile(QString finalPath, std::int64_t expectedBytes)
    : finalPath_(std::move(finalPath)), expected_(expectedBytes), file_(temporaryTemplate(finalPath_)) {
  // QTemporaryFile creates its file with O_EXCL and owner-only permissions.
  file_.setAutoRemove(true);
  if (!file_.open()) {
    throw std::runtime_error("cannot create a file in " + QFileInfo(finalPath_).path().toStdString() + ": " +
                             file_.errorString().toStdString());
  }
}

IncomingFile::~IncomingFile() = default;

IncomingFile::Append IncomingFile::append(QByteArrayView bytes) {
  if (bytes.size() > expected_ - received_) return Append::TooLarge;
  if (file_.write(bytes.data(), bytes.size()) != bytes.size()) return Append::WriteFailed;
  received_ += bytes.size();
  return Append::Written;
}

bool IncomingFile::commit(QString& error) {
  if (!file_.flush()) {
    error = file_.errorString();
    return false;
  }
  file_.close();
  // rename(2) replaces an existing file in one step; QFile::rename would refuse it.
  if (std::rename(QFile::encodeName(file_.fileName()).constData(), QFile::encodeName(finalPath_).constData()) != 0) {
    error = QString::fromLocal8Bit(std::strerror(errno));
    return false;
  }
  file_.setAutoRemove(false);
  return true;
}

}  // namespace glidex
