#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace host {

// The file a player's artwork script writes into: a new file per fetch, made
// exclusively (owner read/write only) inside one private folder (owner only)
// made once per run, so overlapping fetches never share a file. Removed when
// the object ends, whatever happened.
class ArtworkFile {
 public:
  // None when neither the folder nor the file can be made.
  static std::optional<ArtworkFile> create();

  ArtworkFile(ArtworkFile&& other) noexcept;
  ArtworkFile& operator=(ArtworkFile&&) = delete;
  ArtworkFile(const ArtworkFile&) = delete;
  ~ArtworkFile();

  const QString& path() const { return path_; }
  // The private folder every artwork file is made in.
  static QString folder();
  // Removes that folder with anything left in it, when this run made it. For the
  // program's end, after the last fetch: the process ends without running destructors.
  static void removeFolder();
  // The file's bytes, read without following a link and only from a regular
  // file no larger than the limit; none otherwise.
  std::optional<QByteArray> readBack(qint64 largest) const;

  // The bytes of a regular file no larger than the limit (a link is followed
  // only when asked); none for anything else (a folder, a pipe, a device).
  static std::optional<QByteArray> readRegularFile(const QString& path, qint64 largest, bool followLinks);

 private:
  explicit ArtworkFile(QString path) : path_(std::move(path)) {}
  QString path_;
};

}  // namespace host
