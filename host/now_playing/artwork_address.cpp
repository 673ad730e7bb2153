#include "host/now_playing/artwork_address.h"

#include <QUrl>

#include "host/now_playing/artwork_file.h"

namespace host {

std::optional<QByteArray> ArtworkAddress::fetch(const QString& address, qint64 largestFile,
                                                const ArtworkDownload::Options& download) {
  const QUrl url(address, QUrl::TolerantMode);
  if (!url.isValid()) return std::nullopt;
  if (url.scheme() == QLatin1String("file")) {
    // Only this machine's files: an address naming another host is not a local file.
    if (!url.host().isEmpty() && url.host() != QLatin1String("localhost")) return std::nullopt;
    // Fully decoded, so percent escapes such as %20 become the real characters of the file name.
    const QString path = url.path(QUrl::FullyDecoded);
    if (path.isEmpty()) return std::nullopt;
    return ArtworkFile::readRegularFile(path, largestFile, true);
  }
  if (url.scheme() == QLatin1String("https")) return ArtworkDownload::fetchUrlDataSync(url, download);
  return std::nullopt;
}

}  // namespace host
