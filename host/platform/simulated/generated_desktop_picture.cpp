/*
 * Draws a deterministic fake desktop picture for the simulated display: a wave-shaded wallpaper, a
 * menu bar, three windows of glyph-like text and a dock. The layout is planned in points of a
 * 900-point-high screen and scaled to pixels by height / 900. One seeded Lcg supplies every random
 * choice in drawing order. Canvas clips each rectangle to the image, so shapes may run off its
 * edges.
 */
#include "host/platform/simulated/generated_desktop_picture.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace host::platform {
namespace {

// A small deterministic generator: the same seed draws the same desktop.
class Lcg {
 public:
  // Unsigned arithmetic wraps modulo 2^32 here and in next, so the state cannot overflow.
  explicit Lcg(std::uint32_t seed) : state_(seed * 2654435761u + 1u) {}
  std::uint32_t next() {
    state_ = state_ * 1664525u + 1013904223u;
    // Returns the top 24 bits of the state, dropping the low bits.
    return state_ >> 8;
  }
  // Inclusive at both ends: between(2, 9) yields one of 8 values, 2 through 9.
  int between(int low, int high) { return low + static_cast<int>(next() % static_cast<std::uint32_t>(high - low + 1)); }

 private:
  std::uint32_t state_;
};

class Canvas {
 public:
  explicit Canvas(QImage& image) : image_(image) {}

  void fill(int x, int y, int w, int h, QRgb color) {
    const int left = std::max(x, 0);
    const int right = std::min(x + w, image_.width());
    const int top = std::max(y, 0);
    const int bottom = std::min(y + h, image_.height());
    if (left >= right) return;
    for (int row = top; row < bottom; ++row) {
      auto* line = reinterpret_cast<QRgb*>(image_.scanLine(row));
      std::fill(line + left, line + right, color);
    }
  }

  // Lines of glyph-like marks inside a box: words of 2 to 9 cells, each cell a
  // 5 × 7 pattern of on and off squares, so edges are as dense as in text.
  void text(int x, int y, int w, int h, double unit, QRgb ink, Lcg& random) {
    const int cellW = std::max(1, static_cast<int>(std::lround(6 * unit)));
    const int cellH = std::max(1, static_cast<int>(std::lround(9 * unit)));
    const int lineH = std::max(cellH + 1, static_cast<int>(std::lround(17 * unit)));
    const int dot = std::max(1, cellW / 5);
    // Only whole lines are drawn; a box shorter than one line gets no text.
    for (int lineTop = y; lineTop + lineH <= y + h; lineTop += lineH) {
      int cursor = x + random.between(0, 3) * cellW;  // a ragged left edge, like indentation
      // Each line stops up to a third of the box width early, so right edges are ragged too.
      const int lineEnd = x + w - random.between(0, w / 3);
      while (cursor + cellW * 2 < lineEnd) {
        const int letters = random.between(2, 9);
        for (int i = 0; i < letters && cursor + cellW <= lineEnd; ++i, cursor += cellW) {
          const std::uint32_t pattern = random.next();
          // The 20 low bits of each draw fill a 4 × 5 grid: column bit % 4, row 1 + bit / 4.
          for (int bit = 0; bit < 20; ++bit) {
            if (!(pattern & (1u << bit))) continue;
            const int col = bit % 4;
            const int row = 1 + bit / 4;  // rows 1..5 of 7: the x-height band
            fill(cursor + col * dot, lineTop + row * cellH / 7, dot, std::max(1, cellH / 7), ink);
          }
        }
        cursor += cellW;  // the space between words
      }
    }
  }

 private:
  QImage& image_;
};

QRgb mix(QRgb a, QRgb b, double t) {
  // t = 0 gives a and t = 1 gives b; each channel is rounded separately and the result is opaque.
  const auto channel = [t](int from, int to) { return static_cast<int>(std::lround(from + (to - from) * t)); };
  return qRgb(channel(qRed(a), qRed(b)), channel(qGreen(a), qGreen(b)), channel(qBlue(a), qBlue(b)));
}

void paintWallpaper(QImage& image) {
  const int w = image.width();
  const int h = image.height();
  // Soft waves over a diagonal gradient. The shade is a row term plus a column
  // term, looked up in a palette, so each pixel costs two table reads.
  constexpr int kShades = 1024;
  std::vector<int> columnShade(static_cast<std::size_t>(w));
  std::vector<int> rowShade(static_cast<std::size_t>(h));
  for (int x = 0; x < w; ++x) {
    // The gradient grows to 0.4 across the width, plus a wave of amplitude 0.08 with three periods
    // per width; max(1, …) keeps tiny images from dividing by zero.
    const double t = 0.4 * x / w + 0.08 * std::sin(x * 2 * std::numbers::pi / std::max(1, w / 3));
    columnShade[x] = static_cast<int>(t * kShades);
  }
  for (int y = 0; y < h; ++y) {
    const double t = 0.6 * y / h + 0.08 * std::sin(y * 2 * std::numbers::pi / std::max(1, h / 2));
    rowShade[y] = static_cast<int>(t * kShades);
  }
  std::vector<QRgb> palette(kShades + 1);
  for (int i = 0; i <= kShades; ++i) palette[i] = mix(qRgb(24, 38, 92), qRgb(186, 96, 140), double(i) / kShades);
  for (int y = 0; y < h; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    const int rowTerm = rowShade[y];
    // Without waves the sum runs from 0 to 0.6 + 0.4 = 1.0, which reaches index 1024, the last
    // palette entry; the waves can push it past either end, hence the clamp.
    for (int x = 0; x < w; ++x) line[x] = palette[std::clamp(rowTerm + columnShade[x], 0, kShades)];
  }
}

}  // namespace

QImage generateDesktopPicture(int width, int height, std::uint32_t seed) {
  if (width < 1 || height < 1) return {};
  QImage image(width, height, QImage::Format_RGB32);
  // A null image means the allocation failed; the empty picture is returned, as for a bad size.
  if (image.isNull()) return {};
  paintWallpaper(image);

  Canvas canvas(image);
  Lcg random(seed);
  const double unit = height / 900.0;  // one point of a 900-point-high screen
  const auto px = [unit](double points) { return static_cast<int>(std::lround(points * unit)); };

  // Menu bar.
  canvas.fill(0, 0, width, px(24), qRgb(236, 236, 238));
  canvas.text(px(12), px(4), width / 2, px(17), unit, qRgb(30, 30, 30), random);

  // Windows, back to front: two light documents and a dark terminal.
  struct WindowStyle {
    QRgb body, title, ink;
  };
  const WindowStyle styles[] = {{qRgb(250, 250, 250), qRgb(222, 222, 226), qRgb(40, 40, 48)},
                                {qRgb(255, 255, 255), qRgb(230, 230, 234), qRgb(20, 60, 130)},
                                {qRgb(28, 30, 36), qRgb(58, 60, 66), qRgb(180, 230, 170)}};
  // The screen width in points: a 2880 × 1800 image has unit 2 and is 1440 points wide.
  const int screenW = static_cast<int>(width / unit);
  for (int i = 0; i < 3; ++i) {
    const int w = random.between(screenW / 3, screenW / 2);
    const int h = random.between(300, 560);
    // When little room is left beside a window, max keeps the range from falling below its low
    // end, pinning x at 20.
    const int x = random.between(20, std::max(20, screenW - w - 20));
    const int y = random.between(60, std::max(60, 900 - h - 90));
    const WindowStyle& style = styles[i];
    canvas.fill(px(x + 6), px(y + 8), px(w), px(h), qRgb(10, 12, 30));  // shadow
    canvas.fill(px(x), px(y), px(w), px(h), style.body);
    canvas.fill(px(x), px(y), px(w), px(28), style.title);
    canvas.fill(px(x + 12), px(y + 9), px(10), px(10), qRgb(236, 95, 87));
    canvas.fill(px(x + 30), px(y + 9), px(10), px(10), qRgb(245, 190, 79));
    canvas.fill(px(x + 48), px(y + 9), px(10), px(10), qRgb(98, 196, 85));
    canvas.text(px(x + 16), px(y + 40), px(w - 32), px(h - 52), unit, style.ink, random);
  }

  // Dock: a bar of coloured icons.
  const int icons = 12;
  const int dockW = icons * 56 + 16;
  // The dock is 12 × 56 + 16 = 688 points wide; on a 1440-point screen it starts at (1440 − 688) /
  // 2 = 376.
  const int dockX = (screenW - dockW) / 2;
  canvas.fill(px(dockX), px(900 - 70), px(dockW), px(64), qRgb(70, 74, 92));
  for (int i = 0; i < icons; ++i) {
    const QRgb color = qRgb(random.between(40, 240), random.between(40, 240), random.between(40, 240));
    canvas.fill(px(dockX + 12 + i * 56), px(900 - 64), px(48), px(48), color);
  }
  return image;
}

}  // namespace host::platform
