#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>

namespace glidex::test {

// A picture of one colour, as the bytes of a PNG file.
QByteArray flatPng(int width, int height, const QColor& colour, QImage::Format format = QImage::Format_RGB32);

}  // namespace glidex::test
