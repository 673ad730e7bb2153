#include "app/core/services/desktop/incoming_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QPromise>
#include <QThreadPool>
#include <qcoro/qcorofuture.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace glidex {
namespace {

// "." + stem + ".XXXXXX.part" must fit the 255 bytes a file name may have.
constexpr qsizetype kMaxStemBytes = 255 - 13;

// The stem cut to whole characters that fit the byte budget of a name.
QString stemWithin(QString stem, qsizetype maxBytes) {
  while (!stem.isEmpty() && QFile::encodeName(stem).size() > maxBytes) {
    stem.chop(stem.size() >= 2 && stem.back().isLowSurrogate() && stem.at(stem.size() - 2).isHighSurrogate() ? 2 : 1);
  }
  return stem;
}

// Hidden, recognisable, and short enough that the name with its suffix fits the file system.
QString temporaryTemplate(const QString& finalPath) {
  const QFileInfo target(finalPath);
  const QString stem = stemWithin(target.fileName(), kMaxStemBytes);
  return target.dir().filePath(QStringLiteral(".") + stem + QStringLiteral(".XXXXXX.part"));
}

struct Finished {
  std::optional<QString> error;
  bool moved = false;  // the file is at its final path
};

// Runs the job on a pooled thread; the future completes on the caller's loop.
template <class Result>
QFuture<Result> onWorker(std::function<Result()> job) {
  auto promise = std::make_shared<QPromise<Result>>();
  QFuture<Result> future = promise->future();
  promise->start();
  QThreadPool::globalInstance()->start([promise, job = std::move(job)] {
    promise->addResult(job());
    promise->finish();
  });
  return future;
}

QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

// The process's file-creation mask, read without changing it (umask(2) can only set it).
mode_t currentUmask() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (status.open(QIODevice::ReadOnly)) {
    for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine()) {
      if (!line.startsWith("Umask:")) continue;
      bool ok = false;
      const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
      if (ok) return static_cast<mode_t>(mask & 0777);
    }
  }
  return 022;
}

// Waits until the folder's entries (the file's new name) are on the disk.
bool syncFolder(const QString& folder, QString& error) {
  const int descriptor = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) {
    error = errnoText();
    return false;
  }
  const bool synced = ::fsync(descriptor) == 0 || errno == EINVAL;  // some file systems cannot sync a folder
  if (!synced) error = errnoText();
  ::close(descriptor);
  return synced;
}

// Gives the file its final mode, puts it on the disk and moves it into place, on
// a pooled thread. (Built outside any coroutine: the job's captures must be its own.)
QFuture<Finished> finishOnWorker(int descriptor, QByteArray temporary, QByteArray final, QString folder) {
  return onWorker<Finished>([descriptor, temporary = std::move(temporary), final = std::move(final),
                             folder = std::move(folder)] {
    Finished result;
    // Owner-only while it was written; in place it has the mode any new file of the user gets.
    if (::fchmod(descriptor, 0666 & ~currentUmask()) != 0 || ::fsync(descriptor) != 0) {
      result.error = errnoText();
      return result;
    }
    // rename(2) replaces an existing file in one step; QFile::rename would refuse it.
    if (std::rename(temporary.constData(), final.constData()) != 0) {
      result.error = errnoText();
      return result;
    }
    result.moved = true;
    // Received only once its new name is on the disk too.
    QString error;
    if (!syncFolder(folder, error)) result.error = QStringLiteral("syncing its folder: ") + error;
    return result;
  });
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

QCoro::Task<std::optional<QString>> IncomingFile::commit() {
  if (!file_.flush()) co_return file_.errorString();
  // The waits for the disk run on a worker: a large file may take seconds to
  // reach it, and the phones are served meanwhile. This object outlives the
  // job (the caller holds it across the wait); nothing else touches the file then.
  // Queued before the wait, outside the co_await expression (whose temporaries this compiler mishandles).
  const QFuture<Finished> finishing = finishOnWorker(static_cast<int>(file_.handle()), QFile::encodeName(file_.fileName()),
                                                     QFile::encodeName(finalPath_), QFileInfo(finalPath_).absolutePath());
  const Finished finished = co_await finishing;
  file_.close();
  if (finished.moved) file_.setAutoRemove(false);
  co_return finished.error;
}

}  // namespace glidex
