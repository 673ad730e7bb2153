/*
 * Makes one file per fetch inside a process-wide temporary folder and reads files back under
 * checks. The object owns its path and unlinks it on destruction, and a move empties the source so
 * only one owner unlinks.
 */
#include "host/now_playing/artwork_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>

namespace host {
namespace {

constexpr int kAttempts = 100;

// Lets removeFolder avoid making the folder only to delete it when no fetch ever used it.
std::atomic<bool> folderMade{false};

// Made on first use with owner-only access and removed as the program ends.
QTemporaryDir& privateFolder() {
  static QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/vantor_art-XXXXXX"));
  folderMade = true;
  return folder;
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

QString ArtworkFile::folder() { return privateFolder().path(); }

void ArtworkFile::removeFolder() {
  if (folderMade) privateFolder().remove();
}

std::optional<ArtworkFile> ArtworkFile::create() {
  static std::atomic<quint64> next{0};
  const QTemporaryDir& folder = privateFolder();
  if (!folder.isValid()) return std::nullopt;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // The atomic counter keeps concurrent fetches from drawing the same number, and a name that
    // already exists moves on to the next number through the EEXIST check.
    const QString path = folder.filePath(QStringLiteral("vantor_art-%1.bin").arg(next++));
    const QByteArray native = QFile::encodeName(path);
    // O_EXCL with O_NOFOLLOW refuses an existing file or link at the name, so the file is always
    // newly made, owner-only.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return ArtworkFile(path);
    }
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

ArtworkFile::ArtworkFile(ArtworkFile&& other) noexcept : path_(std::exchange(other.path_, QString())) {}

ArtworkFile::~ArtworkFile() {
  if (!path_.isEmpty()) ::unlink(QFile::encodeName(path_).constData());
}

std::optional<QByteArray> ArtworkFile::readBack(qint64 largest) const {
  return readRegularFile(path_, largest, false);
}

std::optional<QByteArray> ArtworkFile::readRegularFile(const QString& path, qint64 largest, bool followLinks) {
  // Not blocking: opening a pipe must not wait for a writer before the type is checked.
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (followLinks ? 0 : O_NOFOLLOW);
  const Descriptor fd(::open(QFile::encodeName(path).constData(), flags));
  if (fd.get() < 0) return std::nullopt;
  struct stat info {};
  // fstat on the opened descriptor rather than the path, so the file that is checked is the file
  // that is read.
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > largest) return std::nullopt;
  QByteArray bytes;
  bytes.resize(static_cast<qsizetype>(info.st_size));
  qsizetype done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + done, static_cast<size_t>(bytes.size() - done));
    if (n < 0 && errno == EINTR) continue;
    // End of file or an error stops the loop, and truncate drops any unfilled tail if the file
    // shrank.
    if (n <= 0) break;
    done += n;
  }
  bytes.truncate(done);
  return bytes;
}

}  // namespace host
