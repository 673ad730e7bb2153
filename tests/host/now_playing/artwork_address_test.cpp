/*
 * Checks ArtworkAddress::fetch against a temporary folder holding a small cover, a 101-byte file,
 * a symbolic link to the cover and a named pipe. Under a 100-byte limit, each address yields
 * either the file's bytes or nothing. A file URL with host localhost is accepted, while any other
 * host, http, data URLs and the empty string give nothing.
 */
#include "host/now_playing/artwork_address.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

namespace host::testing {
namespace {

bool writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  // True only when the file opened and every byte was written.
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A player's art address: only a regular local file within the limit is read,
// whatever else the address names.
TEST(ArtworkAddress, OnlyRegularLocalFilesWithinTheLimitAreRead) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString cover = dir.filePath(QStringLiteral("cover with space.png"));
  ASSERT_TRUE(writeFile(cover, "picture"));
  ASSERT_TRUE(writeFile(dir.filePath(QStringLiteral("large.png")), QByteArray(101, 'x')));
  ASSERT_TRUE(QFile::link(cover, dir.filePath(QStringLiteral("link.png"))));
  // A FIFO: opening it for reading would block until a writer appears, so a fetch that waited on
  // it would hang the test.
  ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("pipe"))).constData(), 0600), 0);
  // Builds a file URL; the space in the cover's name is percent-encoded.
  const auto file = [&](const char* name) { return QUrl::fromLocalFile(dir.filePath(QString::fromUtf8(name))).toString(); };

  const struct {
    QString address;
    std::optional<QByteArray> expected;
  } cases[] = {
      {file("cover with space.png"), QByteArray("picture")},
      {file("link.png"), QByteArray("picture")},  // the player's own link to its cover
      {QStringLiteral("file://localhost") + QUrl::fromLocalFile(cover).path(QUrl::FullyEncoded), QByteArray("picture")},
      {file("large.png"), std::nullopt},    // over the limit
      {file("pipe"), std::nullopt},         // never waited on
      {QUrl::fromLocalFile(dir.path()).toString(), std::nullopt},
      {file("missing.png"), std::nullopt},
      {QStringLiteral("file://elsewhere") + QUrl::fromLocalFile(cover).path(QUrl::FullyEncoded), std::nullopt},
      {QStringLiteral("http://127.0.0.1:9/cover.png"), std::nullopt},
      {QStringLiteral("data:image/png;base64,cGljdHVyZQ=="), std::nullopt},
      {QString(), std::nullopt},
  };
  for (const auto& c : cases) {
    // The limit of 100 is one byte below large.png's 101, so that file fails by exactly one byte.
    EXPECT_EQ(ArtworkAddress::fetch(c.address, 100, ArtworkDownload::Options{}), c.expected) << c.address.toStdString();
  }
}

}  // namespace
}  // namespace host::testing
