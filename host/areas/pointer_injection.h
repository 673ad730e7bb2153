#pragma once

#include <QString>
#include <cstdint>
#include <optional>

namespace host {

// Pointer events: relative and absolute moves, clicks, buttons, scrolling.
// The channel handler has checked the arguments; display ids are as sent.
class PointerInjection {
 public:
  virtual ~PointerInjection() = default;
  virtual void moveMouseBy(double dx, double dy) = 0;
  virtual void moveMouseTo(double x, double y, const std::optional<QString>& display) = 0;
  virtual void clickButton(const QString& button) = 0;
  virtual void doubleClickAtCursor() = 0;
  virtual void pressMouseButton(const QString& button) = 0;
  virtual void releaseMouseButton(const QString& button) = 0;
  virtual void postVerticalScroll(std::int64_t amount, std::int64_t direction) = 0;
  virtual void postHorizontalScroll(std::int64_t amount, std::int64_t direction) = 0;
};

}  // namespace host
