#include "host/laser/laser_dot.h"

#include <QTimer>

namespace host {
namespace {

// Can join all spaces (1), stationary (16), ignores window cycling (64), full-screen auxiliary (256).
constexpr std::uint64_t kCollectionBehavior = 1 | 16 | 64 | 256;

}  // namespace

platform::OverlayWindowStyle LaserDot::windowStyle() {
  platform::OverlayWindowStyle style;
  style.contentRect = {0, 0, kSide, kSide};
  style.styleMask = 0;  // borderless
  style.backing = 2;    // buffered
  style.opaque = false;
  style.hasShadow = false;
  style.ignoresMouseEvents = true;  // clicks reach what lies below
  style.alpha = 0.85;
  style.shieldingLevel = true;
  style.collectionBehavior = kCollectionBehavior;
  platform::OverlayWindowStyle::Layer layer;
  layer.background = {0.78, 0, 0, 1};
  layer.cornerRadius = kSide / 2;  // a disc
  layer.shadowColor = {1, 0, 0, 1};
  layer.shadowOpacity = 0.9;
  layer.shadowRadius = 5;
  layer.shadowOffset = {0, 0};  // a glow on every side
  style.layer = layer;
  return style;
}

LaserDot::LaserDot(platform::Platform& platform, LaserState& state, std::chrono::milliseconds followInterval,
                   WindowFactory makeWindow)
    : platform_(platform), state_(state), followInterval_(followInterval), makeWindow_(std::move(makeWindow)) {}

LaserDot::~LaserDot() { hideLaserOverlay(); }

void LaserDot::showLaserOverlay() {
  if (state_.laserWindow) return;
  state_.laserWindow = makeWindow_ ? makeWindow_(windowStyle()) : platform_.createOverlayWindow(windowStyle());
  centreOnPointer(*state_.laserWindow);
  state_.laserWindow->orderFrontRegardless();

  auto timer = std::make_unique<QTimer>();
  timer->setTimerType(Qt::PreciseTimer);
  timer->setInterval(followInterval_);
  // The timer lives in the state this dot serves and is stopped before the dot goes.
  QObject::connect(timer.get(), &QTimer::timeout, timer.get(), [this] { followPointer(); });
  timer->start();
  state_.laserTimer = std::move(timer);
}

void LaserDot::followPointer() {
  if (state_.laserWindow) centreOnPointer(*state_.laserWindow);
}

void LaserDot::hideLaserOverlay() {
  if (state_.laserTimer) {
    state_.laserTimer->stop();
    state_.laserTimer.reset();
  }
  if (state_.laserWindow) {
    state_.laserWindow->orderOut();
    state_.laserWindow.reset();
  }
}

void LaserDot::centreOnPointer(platform::OverlayWindow& window) {
  const platform::Point pointer = platform_.cursor().mouseLocation();
  // Half the width serves both axes: the dot is square.
  const double half = window.frame().width / 2;
  window.setFrameOrigin({pointer.x - half, pointer.y - half});
}

}  // namespace host
