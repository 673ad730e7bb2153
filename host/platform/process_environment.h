#pragma once

#include <QString>
#include <map>

namespace host::platform {

// The process environment as a map of text to text.
class ProcessEnvironment {
 public:
  virtual ~ProcessEnvironment() = default;
  virtual std::map<QString, QString> variables() const = 0;
};

}  // namespace host::platform
