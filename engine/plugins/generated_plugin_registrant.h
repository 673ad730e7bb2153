#pragma once

namespace engine {
class Engine;

// Creates the engine's plugins in their fixed registration order.
void registerGeneratedPlugins(Engine& engine);
}  // namespace engine
