#pragma once

#include <QString>

namespace host {

// Key taps, held keys with their modifier flags, and typed text.
class KeyboardInjection {
 public:
  virtual ~KeyboardInjection() = default;
  virtual void tapKey(const QString& name) = 0;
  virtual void pressKey(const QString& name) = 0;
  virtual void releaseKey(const QString& name) = 0;
  virtual void typeUnicodeText(const QString& text) = 0;
};

}  // namespace host
