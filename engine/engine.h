#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "engine/channels/binary_messenger.h"

namespace engine {

// The UI engine the host embeds. It owns the two sides of the messenger (the
// library's, on the GUI thread, and the host's, which the host moves to its own
// thread), the engine's plugins and the one application window. The host creates
// it, registers the plugins, then loads the application library and calls its
// entry point with the engine. The host stops its thread before the engine goes.
class Engine {
 public:
  Engine();
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The engine that is running in this process (the most recently created one).
  static Engine& instance();
  static bool exists();

  BinaryMessenger& messenger() { return *libraryMessenger_; }
  BinaryMessenger& hostMessenger() { return *hostMessenger_; }

  // Plugins, one per type, created in the generated registration order.
  template <class Plugin>
  Plugin& plugin() {
    auto it = plugins_.find(typeid(Plugin));
    if (it == plugins_.end()) throw std::runtime_error(std::string("Plugin not registered: ") + typeid(Plugin).name());
    return *static_cast<Plugin*>(it->second.get());
  }

  template <class Plugin>
  bool hasPlugin() const {
    return plugins_.count(typeid(Plugin)) != 0;
  }

  // A second plugin of the same type replaces the first in its place.
  template <class Plugin>
  Plugin& addPlugin(std::shared_ptr<Plugin> plugin) {
    auto& ref = *plugin;
    auto [it, added] = plugins_.insert_or_assign(typeid(Plugin), std::move(plugin));
    if (added) registrationOrder_.push_back(typeid(Plugin));
    return ref;
  }

  const std::vector<std::type_index>& pluginOrder() const { return registrationOrder_; }

 private:
  std::unique_ptr<BinaryMessenger> libraryMessenger_;
  std::unique_ptr<BinaryMessenger> hostMessenger_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> plugins_;
  std::vector<std::type_index> registrationOrder_;
};

// The application library's entry point, resolved by name from the loaded library.
using AppEntryPoint = void (*)(Engine*);
inline constexpr const char* kAppEntrySymbol = "glidex_app_main";

}  // namespace engine
