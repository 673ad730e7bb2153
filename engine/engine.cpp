#include "engine/engine.h"

namespace engine {
namespace {
Engine* current = nullptr;
}

Engine::Engine()
    : libraryMessenger_(std::make_unique<BinaryMessenger>()), hostMessenger_(std::make_unique<BinaryMessenger>()) {
  BinaryMessenger::pair(*libraryMessenger_, *hostMessenger_);
  current = this;
}

Engine::~Engine() {
  // Plugins go first, newest first: they may still refer to the messengers or to
  // plugins registered before them.
  for (auto it = registrationOrder_.rbegin(); it != registrationOrder_.rend(); ++it) plugins_.erase(*it);
  if (current == this) current = nullptr;
}

Engine& Engine::instance() {
  if (!current) throw std::runtime_error("No engine is running");
  return *current;
}

bool Engine::exists() {
  return current != nullptr;
}

}  // namespace engine
