/*
 * Checks and re-encodes artwork. The format and size come from the header alone, so non-JPEG/PNG
 * or oversized data is refused before decoding. The decoded image is drawn scaled onto an ARGB
 * canvas, saved as JPEG and returned as Base64 text.
 */
#include "host/now_playing/artwork_image.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace host {
namespace {

constexpr int kJpegQuality = 72;

}  // namespace

std::pair<int, int> ArtworkImage::scaledSize(int width, int height, int longestSide) {
  // The scale is capped at 1, so small pictures keep their size. For example, 1000x500 with
  // longestSide 200 gives 0.2 and so 200x100. With 3000x1, the height rounds to 0 and is raised to
  // 1.
  const double scale = std::min(static_cast<double>(longestSide) / std::max(width, height), 1.0);
  const auto side = [scale](int length) { return std::max(1L, std::lround(length * scale)); };
  return {static_cast<int>(side(width)), static_cast<int>(side(height))};
}

std::optional<QString> ArtworkImage::resizeArtwork(const QByteArray& bytes, int longestSide) {
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setDecideFormatFromContent(true);
  const QByteArray format = reader.format();
  if (format != "jpeg" && format != "png") return std::nullopt;
  const QSize size = reader.size();
  if (!(size.width() > 0) || !(size.height() > 0) || size.width() > kLongestSideAllowed ||
      size.height() > kLongestSideAllowed || qint64(size.width()) * size.height() > kMostPixels) {
    return std::nullopt;
  }
  const QImage image = reader.read();
  if (image.isNull()) return std::nullopt;

  const auto [width, height] = scaledSize(image.width(), image.height(), longestSide);
  QImage bitmap(width, height, QImage::Format_ARGB32);
  if (bitmap.isNull()) return std::nullopt;
  bitmap.fill(Qt::transparent);
  {
    QPainter painter(&bitmap);
    // Source mode copies pixels with their alpha instead of blending them over the transparent
    // fill.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(0, 0, width, height), image, QRectF(0, 0, image.width(), image.height()));
  }
  QByteArray jpeg;
  QBuffer out(&jpeg);
  out.open(QIODevice::WriteOnly);
  if (!bitmap.save(&out, "JPEG", kJpegQuality) || jpeg.isEmpty()) return std::nullopt;
  return QString::fromLatin1(jpeg.toBase64());
}

}  // namespace host
