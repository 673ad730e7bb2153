/*
 * Gives Platform default application and window services that report nothing, so a desktop that
 * does not override them still answers every call.
 */
#include "host/platform/platform.h"

namespace host::platform {
namespace {

// Answers every question with none, null or an empty string, and ignores launches.
class NoApplications final : public ApplicationWorkspace {
 public:
  std::optional<RunningApplication> frontmostApplication() const override { return std::nullopt; }
  std::optional<QString> applicationPathForBundleIdentifier(const QString&) const override { return std::nullopt; }
  QImage iconForFile(const QString&) const override { return {}; }
  void openApplication(const QString&) override {}
  QString homeDirectory() const override { return {}; }
  QString systemRoot() const override { return {}; }
};

// Every window query finds no window, and every attempted change reports the same failure code.
class NoWindows final : public WindowAccessibility {
 public:
  std::optional<WindowHandle> focusedWindow(qint64) const override { return std::nullopt; }
  std::optional<bool> isFullScreen(WindowHandle) const override { return std::nullopt; }
  ErrorCode setFullScreen(WindowHandle, bool) override { return kCannotComplete; }
  ErrorCode setPosition(WindowHandle, Point) override { return kCannotComplete; }

 private:
  static constexpr ErrorCode kCannotComplete = -25204;
};

}  // namespace

ApplicationWorkspace& Platform::applicationWorkspace() {
  // A function-local static: one shared instance, built on first use, that lives until the program
  // ends.
  static NoApplications none;
  return none;
}

WindowAccessibility& Platform::windowAccessibility() {
  static NoWindows none;
  return none;
}

}  // namespace host::platform
