#pragma once

#include <algorithm>

namespace host::platform {

// Points, in whichever coordinate system the caller names.
struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  double minX() const { return x; }
  double minY() const { return y; }
  double maxX() const { return x + width; }
  double maxY() const { return y + height; }
  double midX() const { return x + width / 2; }
  double midY() const { return y + height / 2; }
  bool isEmpty() const { return !(width > 0) || !(height > 0); }
  // Half-open: the far edges belong to the neighbour.
  bool contains(Point p) const { return minX() <= p.x && p.x < maxX() && minY() <= p.y && p.y < maxY(); }

  // The smallest rectangle holding both; an empty rectangle adds nothing.
  Rect united(const Rect& other) const {
    if (other.isEmpty()) return *this;
    if (isEmpty()) return other;
    const double left = std::min(minX(), other.minX());
    const double top = std::min(minY(), other.minY());
    return {left, top, std::max(maxX(), other.maxX()) - left, std::max(maxY(), other.maxY()) - top};
  }

  friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace host::platform
