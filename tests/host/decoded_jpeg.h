#pragma once

#include <turbojpeg.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace host::testing {

// A captured frame's JPEG decoded to packed RGB, three bytes a pixel; no
// pixels when it does not decode.
struct DecodedJpeg {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgb;

  // {r, g, b} at (x, y); empty outside the picture.
  std::vector<int> pixel(int x, int y) const {
    if (rgb.empty() || x < 0 || y < 0 || x >= width || y >= height) return {};
    const unsigned char* p =
        &rgb[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3];
    return {p[0], p[1], p[2]};
  }
};

inline DecodedJpeg decodeJpeg(const std::vector<std::uint8_t>& jpeg) {
  DecodedJpeg decoded;
  tjhandle decoder = tjInitDecompress();
  int subsampling = 0;
  int colorspace = 0;
  if (tjDecompressHeader3(decoder, jpeg.data(), static_cast<unsigned long>(jpeg.size()), &decoded.width,
                          &decoded.height, &subsampling, &colorspace) == 0) {
    decoded.rgb.resize(static_cast<std::size_t>(decoded.width) * static_cast<std::size_t>(decoded.height) * 3);
    if (tjDecompress2(decoder, jpeg.data(), static_cast<unsigned long>(jpeg.size()), decoded.rgb.data(), decoded.width,
                      0, decoded.height, TJPF_RGB, 0) != 0) {
      decoded.rgb.clear();
    }
  }
  tjDestroy(decoder);
  return decoded;
}

}  // namespace host::testing
