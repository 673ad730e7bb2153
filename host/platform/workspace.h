#pragma once

#include <QString>

namespace host::platform {

// The shared workspace: opening addresses (settings panes, files, applications).
class Workspace {
 public:
  virtual ~Workspace() = default;
  virtual bool openUrl(const QString& address) = 0;
};

}  // namespace host::platform
