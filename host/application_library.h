#pragma once

#include <QString>

#include "engine/engine.h"

namespace host {

// Loads the application library (libApp beside the executable) and calls its
// entry point with the engine. False, with a console line, when it cannot.
bool startApplicationLibrary(engine::Engine& engine, const QString& directory);

}  // namespace host
