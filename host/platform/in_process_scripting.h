#pragma once

#include <QString>
#include <optional>

namespace host::platform {

// Runs a script inside the host process, waiting for its end.
class InProcessScripting {
 public:
  virtual ~InProcessScripting() = default;

  struct Outcome {
    bool created = true;                      // false: the script object could not be made; nothing ran
    std::optional<QString> errorDescription;  // set when the script ran and failed
  };
  virtual Outcome execute(const QString& source) = 0;
};

}  // namespace host::platform
