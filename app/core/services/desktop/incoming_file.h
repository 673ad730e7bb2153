#pragma once

#include <QByteArrayView>
#include <QString>
#include <QTemporaryFile>
#include <cstdint>
#include <optional>
#include <qcoro/qcorotask.h>

namespace glidex {

// A file a phone is sending, written beside its chosen path under a temporary
// name (created exclusively, mode 0600, the name kept within 255 bytes) and
// moved over the chosen path only by commit(). Destroying it uncommitted removes the temporary file, so a failed
// transfer never leaves anything at the chosen path, nor replaces what is there.
class IncomingFile {
 public:
  enum class Append { Written, TooLarge, WriteFailed };

  // Throws std::runtime_error when the temporary file cannot be created.
  IncomingFile(QString finalPath, std::int64_t expectedBytes);
  ~IncomingFile();
  IncomingFile(const IncomingFile&) = delete;
  IncomingFile& operator=(const IncomingFile&) = delete;

  // Refuses bytes beyond the offered size; nothing of a refused piece is written.
  Append append(QByteArrayView bytes);

  std::int64_t received() const { return received_; }
  std::int64_t expected() const { return expected_; }
  bool isOpen() const { return file_.isOpen(); }
  QString temporaryPath() const { return file_.fileName(); }
  QString finalPath() const { return finalPath_; }
  QString errorString() const { return file_.errorString(); }

  // Puts the file on the disk (its bytes and then its folder's entry), gives it
  // the mode a new file of the user has, and atomically moves it over the final
  // path. The reason when that fails; the temporary file is then removed with
  // this object. The object must stay alive until the task ends.
  QCoro::Task<std::optional<QString>> commit();

 private:
  QString finalPath_;
  std::int64_t expected_;
  std::int64_t received_ = 0;
  QTemporaryFile file_;
};

}  // namespace glidex
