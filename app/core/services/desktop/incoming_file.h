#pragma once

#include <QByteArrayView>
#include <QString>
#include <QTemporaryFile>
#include <cstdint>

namespace glidex {

// A file a phone is sending, written beside its chosen path under a temporary
// name (created exclusively, mode 0600) and moved over the chosen path only by
// commit(). Destroying it uncommitted removes the temporary file, so a failed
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

  // Flushes, closes and atomically moves the file over the final path. False with
  // the reason in error when that fails; the temporary file is then removed.
  bool commit(QString& error);

 private:
  QString finalPath_;
  std::int64_t expected_;
  std::int64_t received_ = 0;
  QTemporaryFile file_;
};

}  // namespace glidex
