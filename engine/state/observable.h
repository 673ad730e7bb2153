#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace engine {

// Ends a watch when destroyed (or on reset()).
class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, {})) {}
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      reset();
      cancel_ = std::exchange(other.cancel_, {});
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { reset(); }

  void reset() {
    if (cancel_) std::exchange(cancel_, {})();
  }

 private:
  std::function<void()> cancel_;
};

// A value that tells its watchers when it changes. Lists are Observable<std::vector<T>>:
// update() changes them in place and notifies once; refresh() notifies without a change
// (an element was replaced inside and the list as a whole must be redrawn).
template <class T>
class Observable {
 public:
  using Watcher = std::function<void(const T&)>;

  Observable() = default;
  explicit Observable(T initial) : value_(std::move(initial)) {}
  Observable(const Observable&) = delete;
  Observable& operator=(const Observable&) = delete;

  const T& value() const { return value_; }
  const T& operator()() const { return value_; }

  // Notifies only when the new value differs from the current one.
  void set(T next) {
    if constexpr (requires(const T& a, const T& b) { a == b; }) {
      if (next == value_) return;
    }
    value_ = std::move(next);
    refresh();
  }

  template <class Fn>
  void update(Fn&& change) {
    change(value_);
    refresh();
  }

  void refresh() {
    auto snapshot = *watchers_;  // a watcher may add or remove watchers
    for (const auto& entry : snapshot) {
      if (auto watcher = entry.lock()) (*watcher)(value_);
    }
  }

  // The subscription may outlive the observable: it then has nothing to remove.
  [[nodiscard]] Subscription watch(Watcher watcher) {
    auto shared = std::make_shared<Watcher>(std::move(watcher));
    watchers_->push_back(shared);
    return Subscription([list = std::weak_ptr<WatcherList>(watchers_), shared]() mutable {
      if (auto watchers = list.lock()) {
        std::erase_if(*watchers, [&](const std::weak_ptr<Watcher>& w) {
          auto locked = w.lock();
          return !locked || locked == shared;
        });
      }
      shared.reset();
    });
  }

 private:
  using WatcherList = std::vector<std::weak_ptr<Watcher>>;

  T value_{};
  std::shared_ptr<WatcherList> watchers_ = std::make_shared<WatcherList>();
};

}  // namespace engine
