#pragma once

#include <QString>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "host/platform/display_server.h"

class QSocketNotifier;

namespace host::platform {

class X11Connection;

// One XRandR monitor in root-window coordinates (top-left origin, pixels).
struct X11Monitor {
  std::uint32_t id = 0;
  QString name;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const X11Monitor&, const X11Monitor&) = default;
};

// The X server's monitors as the window system's screens: the primary monitor
// first, frames flipped to the bottom-left origin of the primary monitor. Ids
// are given per monitor name on first sight and kept for the run. Watches the
// server on a connection of its own and reports each change once.
class X11Displays final : public DisplayServer {
  Q_OBJECT

 public:
  explicit X11Displays(std::shared_ptr<X11Connection> connection, QObject* parent = nullptr);
  ~X11Displays() override;

  std::vector<ScreenDescription> screens() const override;
  std::optional<std::size_t> mainScreenIndex() const override;
  std::uint32_t mainDisplayId() const override;
  Rect displayBounds(std::uint32_t displayNumber) const override;

  // The monitors as last read, primary first.
  std::vector<X11Monitor> monitors() const;
  // Root-window position of the primary monitor's top-left corner: global
  // top-left coordinates are relative to it.
  Point primaryOrigin() const;
  double primaryHeight() const;

 private:
  void processEvents();
  // Reads the monitor list again; true when it differs from the last one.
  bool refresh();
  std::vector<X11Monitor> readMonitors();

  std::shared_ptr<X11Connection> connection_;
  std::unique_ptr<QSocketNotifier> notifier_;
  int randrEventBase_ = 0;
  std::map<QString, std::uint32_t> idsByName_;
  std::uint32_t nextId_ = 1;
  mutable std::mutex mutex_;
  std::vector<X11Monitor> monitors_;
};

}  // namespace host::platform
