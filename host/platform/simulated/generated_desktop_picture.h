#pragma once

#include <QImage>
#include <cstdint>

namespace host::platform {

// A desktop-like picture of the given pixel size, in QImage::Format_RGB32 (BGRX
// in memory): a shaded wallpaper, a menu bar, a dock and a few flat windows
// whose lines of small glyph-like marks stand in for text, so a JPEG of it is
// about as large as one of a real desktop. The same arguments always give the
// same picture; the seed varies the layout between displays. A null image when
// the size is not positive or cannot be allocated.
QImage generateDesktopPicture(int width, int height, std::uint32_t seed);

}  // namespace host::platform
