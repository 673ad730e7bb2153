#pragma once

#include <QString>

#include "engine/channels/value.h"
#include "host/platform/application_workspace.h"

namespace host {

// The launcher's list of applications: running regular applications first,
// then the Dock's entries, then the bundles in the application folders; an
// entry found earlier hides a later one with the same bundle id. Never fails:
// every source or entry that cannot be read is skipped.
class ApplicationList {
 public:
  ApplicationList(const platform::RunningApplications& running, const platform::ApplicationWorkspace& workspace)
      : running_(running), workspace_(workspace) {}

  // AppEntry maps {"bundleId", "name", "isRunning"}, sorted by compareAppsByName.
  engine::Value listApps() const;

  // True when a's name orders before b's: Unicode scalar values after canonical
  // composition, case-sensitive; a name that is absent or not text counts as "".
  static bool compareAppsByName(const engine::Value& a, const engine::Value& b);
  // The file name without its final ".app" ("Foo.app.app" gives "Foo.app").
  static QString displayNameOfBundle(const QString& fileName);

 private:
  const platform::RunningApplications& running_;
  const platform::ApplicationWorkspace& workspace_;
};

}  // namespace host
