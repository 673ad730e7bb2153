/*
 * Each created overlay window owns a shared State, and the factory keeps only weak pointers to it,
 * so listing windows on screen never extends a window's life. A window traces overlayShown when it
 * turns visible, overlayMoved when its origin changes while visible, and overlayHidden when it
 * turns hidden. Destroying a visible window hides it first. onScreen takes the factory mutex and
 * then each window's mutex, while window methods take only their own, so the locks are always
 * taken in that order.
 */
#include "host/platform/simulated/simulated_overlay_windows.h"

#include "host/platform/simulated/effect_trace.h"

namespace host::platform {

// Owned strongly by one window and weakly by the factory, and guarded by its own mutex.
struct SimulatedOverlayWindows::State {
  std::mutex mutex;
  OverlayWindowStyle style;
  Rect frame;
  bool visible = false;
};

namespace {

nlohmann::ordered_json describeFrame(const Rect& frame) {
  return {{"x", frame.x}, {"y", frame.y}, {"width", frame.width}, {"height", frame.height}};
}

class SimulatedOverlayWindow final : public OverlayWindow {
 public:
  SimulatedOverlayWindow(std::shared_ptr<SimulatedOverlayWindows::State> state, EffectTrace& trace)
      : state_(std::move(state)), trace_(trace) {}
  // A window destroyed while visible therefore traces overlayHidden.
  ~SimulatedOverlayWindow() override { orderOut(); }

  Rect frame() const override {
    const std::lock_guard lock(state_->mutex);
    return state_->frame;
  }

  void setFrameOrigin(Point origin) override {
    Rect frame;
    {
      const std::lock_guard lock(state_->mutex);
      // Moving to the same origin does nothing; a hidden window updates its origin silently, and
      // the next overlayShown reports the new frame.
      if (state_->frame.x == origin.x && state_->frame.y == origin.y) return;
      state_->frame.x = origin.x;
      state_->frame.y = origin.y;
      if (!state_->visible) return;
      frame = state_->frame;
    }
    trace_.record("overlayMoved", describeFrame(frame));
  }

  void orderFrontRegardless() override {
    Rect frame;
    OverlayWindowStyle style;
    {
      const std::lock_guard lock(state_->mutex);
      // Showing an already visible window traces nothing a second time.
      if (state_->visible) return;
      state_->visible = true;
      frame = state_->frame;
      style = state_->style;
    }
    nlohmann::ordered_json fields = describeFrame(frame);
    fields["alpha"] = style.alpha;
    fields["ignoresMouseEvents"] = style.ignoresMouseEvents;
    fields["collectionBehavior"] = style.collectionBehavior;
    if (style.layer) {
      const Color& c = style.layer->background;
      // The layer colour is traced as a four-element array: red, green, blue, alpha.
      fields["color"] = {c.red, c.green, c.blue, c.alpha};
      fields["cornerRadius"] = style.layer->cornerRadius;
    }
    trace_.record("overlayShown", std::move(fields));
  }

  void orderOut() override {
    {
      const std::lock_guard lock(state_->mutex);
      if (!state_->visible) return;
      state_->visible = false;
    }
    // Traced after the lock is released, as the other window effects are.
    trace_.record("overlayHidden");
  }

 private:
  std::shared_ptr<SimulatedOverlayWindows::State> state_;
  EffectTrace& trace_;
};

}  // namespace

SimulatedOverlayWindows::SimulatedOverlayWindows(EffectTrace& trace) : trace_(trace) {}

std::unique_ptr<OverlayWindow> SimulatedOverlayWindows::create(const OverlayWindowStyle& style) {
  auto state = std::make_shared<State>();
  state->style = style;
  state->frame = style.contentRect;
  {
    const std::lock_guard lock(mutex_);
    // Expired entries are pruned only here, so between creations the list still holds windows that
    // have since been destroyed.
    std::erase_if(windows_, [](const auto& w) { return w.expired(); });
    windows_.push_back(state);
  }
  return std::make_unique<SimulatedOverlayWindow>(std::move(state), trace_);
}

std::vector<SimulatedOverlayWindows::OnScreen> SimulatedOverlayWindows::onScreen() const {
  std::vector<OnScreen> shown;
  const std::lock_guard lock(mutex_);
  for (const auto& weak : windows_) {
    if (const auto state = weak.lock()) {
      const std::lock_guard stateLock(state->mutex);
      if (state->visible) shown.push_back({state->frame, state->style});
    }
  }
  return shown;
}

std::size_t SimulatedOverlayWindows::count() const {
  const std::lock_guard lock(mutex_);
  // Counts only windows still alive, shown or hidden.
  return static_cast<std::size_t>(std::count_if(windows_.begin(), windows_.end(), [](const auto& w) { return !w.expired(); }));
}

}  // namespace host::platform
