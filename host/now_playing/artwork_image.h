#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace host {

// Artwork bytes made into the phone's picture: JPEG of at most longestSide
// pixels on its longer side (never enlarged), quality 72, as standard Base64.
class ArtworkImage {
 public:
  // Larger pictures are refused before they are decoded.
  static constexpr qint64 kMostPixels = 40'000'000;
  static constexpr int kLongestSideAllowed = 16384;

  // None when the bytes are not a JPEG or PNG picture within the limits, or
  // when encoding fails.
  static std::optional<QString> resizeArtwork(const QByteArray& bytes, int longestSide);

  // The scaled size: each side times the scale, nearest whole number with
  // halves away from zero, at least 1.
  static std::pair<int, int> scaledSize(int width, int height, int longestSide);
};

}  // namespace host
