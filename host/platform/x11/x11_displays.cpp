#include "host/platform/x11/x11_displays.h"

#include <QSocketNotifier>

#include "host/platform/x11/x11_connection.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace host::platform {

X11Displays::X11Displays(std::shared_ptr<X11Connection> connection, QObject* parent)
    : DisplayServer(parent), connection_(std::move(connection)) {
  Display* display = connection_->display();
  int errorBase = 0;
  if (XRRQueryExtension(display, &randrEventBase_, &errorBase)) {
    XRRSelectInput(display, connection_->rootWindow(),
                   RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
  }
  // Monitors defined by clients (xrandr --setmonitor) change the root window's
  // configuration without a RandR output event.
  XSelectInput(display, connection_->rootWindow(), StructureNotifyMask | PropertyChangeMask);
  refresh();
  notifier_ = std::make_unique<QSocketNotifier>(ConnectionNumber(display), QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { processEvents(); });
  XFlush(display);
}

X11Displays::~X11Displays() = default;

void X11Displays::processEvents() {
  Display* display = connection_->display();
  bool relevant = false;
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    XRRUpdateConfiguration(&event);
    relevant = true;
  }
  // One notification per change, however many events the server sent for it.
  if (relevant && refresh()) emit screenParametersChanged();
  // Reading the monitors may have queued events of its own.
  if (XPending(display) > 0) processEvents();
}

std::vector<X11Monitor> X11Displays::readMonitors() {
  Display* display = connection_->display();
  std::vector<X11Monitor> found;
  int count = 0;
  XRRMonitorInfo* info = XRRGetMonitors(display, connection_->rootWindow(), True, &count);
  for (int i = 0; i < count; ++i) {
    X11Monitor monitor;
    char* atomName = info[i].name != None ? XGetAtomName(display, info[i].name) : nullptr;
    monitor.name = atomName ? QString::fromLocal8Bit(atomName) : QStringLiteral("screen-%1").arg(i);
    if (atomName) XFree(atomName);
    monitor.x = info[i].x;
    monitor.y = info[i].y;
    monitor.width = info[i].width;
    monitor.height = info[i].height;
    auto [it, added] = idsByName_.try_emplace(monitor.name, nextId_);
    if (added) ++nextId_;
    monitor.id = it->second;
    // The primary monitor leads the list, as the window system's first screen.
    if (info[i].primary && !found.empty()) {
      found.insert(found.begin(), monitor);
    } else {
      found.push_back(monitor);
    }
  }
  if (info) XRRFreeMonitors(info);
  if (found.empty()) {
    // No RandR: the whole root window is one screen.
    X11Monitor whole;
    whole.name = QStringLiteral("screen-0");
    auto [it, added] = idsByName_.try_emplace(whole.name, nextId_);
    if (added) ++nextId_;
    whole.id = it->second;
    whole.width = DisplayWidth(display, DefaultScreen(display));
    whole.height = DisplayHeight(display, DefaultScreen(display));
    found.push_back(whole);
  }
  return found;
}

bool X11Displays::refresh() {
  std::vector<X11Monitor> fresh = readMonitors();
  const std::lock_guard lock(mutex_);
  if (fresh == monitors_) return false;
  monitors_ = std::move(fresh);
  return true;
}

std::vector<X11Monitor> X11Displays::monitors() const {
  const std::lock_guard lock(mutex_);
  return monitors_;
}

Point X11Displays::primaryOrigin() const {
  const std::lock_guard lock(mutex_);
  if (monitors_.empty()) return {};
  return {static_cast<double>(monitors_.front().x), static_cast<double>(monitors_.front().y)};
}

double X11Displays::primaryHeight() const {
  const std::lock_guard lock(mutex_);
  return monitors_.empty() ? 0.0 : monitors_.front().height;
}

std::vector<ScreenDescription> X11Displays::screens() const {
  const std::vector<X11Monitor> list = monitors();
  std::vector<ScreenDescription> screens;
  if (list.empty()) return screens;
  const X11Monitor& primary = list.front();
  for (const X11Monitor& monitor : list) {
    ScreenDescription screen;
    screen.displayNumber = monitor.id;
    screen.localizedName = monitor.name;
    // Bottom-left origin at the primary monitor's bottom-left corner, y upwards.
    screen.frame = {static_cast<double>(monitor.x - primary.x),
                    static_cast<double>(primary.height - (monitor.y - primary.y) - monitor.height),
                    static_cast<double>(monitor.width), static_cast<double>(monitor.height)};
    screen.backingScaleFactor = 1.0;
    screens.push_back(screen);
  }
  return screens;
}

std::optional<std::size_t> X11Displays::mainScreenIndex() const {
  // X has no key-window screen of its own: the primary monitor is the main one.
  if (monitors().empty()) return std::nullopt;
  return 0;
}

std::uint32_t X11Displays::mainDisplayId() const {
  const std::vector<X11Monitor> list = monitors();
  return list.empty() ? 0 : list.front().id;
}

Rect X11Displays::displayBounds(std::uint32_t displayNumber) const {
  const std::vector<X11Monitor> list = monitors();
  if (list.empty()) return {};
  const X11Monitor& primary = list.front();
  for (const X11Monitor& monitor : list) {
    if (monitor.id != displayNumber) continue;
    return {static_cast<double>(monitor.x - primary.x), static_cast<double>(monitor.y - primary.y),
            static_cast<double>(monitor.width), static_cast<double>(monitor.height)};
  }
  return {};
}

}  // namespace host::platform
