#pragma once

#include <QStringList>
#include <mutex>

#include "host/platform/workspace.h"

namespace host::platform {

class EffectTrace;

// Records every address the host opens; nothing is handed to a real opener.
class SimulatedWorkspace final : public Workspace {
 public:
  explicit SimulatedWorkspace(EffectTrace& trace);

  bool openUrl(const QString& address) override;
  QStringList openedUrls() const;

 private:
  EffectTrace& trace_;
  mutable std::mutex mutex_;
  QStringList opened_;
};

}  // namespace host::platform
