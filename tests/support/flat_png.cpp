/*
 * Fills an image of the given size and pixel format with one colour and encodes it as PNG into an
 * in-memory byte array.
 */
#include "tests/support/flat_png.h"

#include <QBuffer>

namespace glidex::test {

QByteArray flatPng(int width, int height, const QColor& colour, QImage::Format format) {
  QImage picture(width, height, format);
  picture.fill(colour);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  picture.save(&buffer, "PNG");
  return png;
}

}  // namespace glidex::test
