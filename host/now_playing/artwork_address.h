#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

#include "host/now_playing/artwork_download.h"

namespace host {

// Artwork bytes from the address a player reports for its track.
class ArtworkAddress {
 public:
  // A file:// address is read as a regular local file no larger than
  // `largestFile`; an https address is downloaded; any other address, or one
  // that cannot be read, gives nothing.
  static std::optional<QByteArray> fetch(const QString& address, qint64 largestFile,
                                         const ArtworkDownload::Options& download);
};

}  // namespace host
