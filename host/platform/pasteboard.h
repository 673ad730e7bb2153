#pragma once

#include <QString>
#include <optional>

namespace host::platform {

// The general pasteboard.
class Pasteboard {
 public:
  virtual ~Pasteboard() = default;
  // The string of the plain-text type; none when the pasteboard holds no text.
  virtual std::optional<QString> plainText() const = 0;
  virtual void clearContents() = 0;
  // Puts text on the pasteboard as the plain-text type; false when refused.
  virtual bool setPlainText(const QString& text) = 0;
};

}  // namespace host::platform
