#pragma once

#include <QString>
#include <functional>

#include "engine/text/log_text.h"

namespace host {

// The host's console: plain lines on standard output, each beginning with a
// warning, cross or check-mark sign. Safe to call from any thread.
namespace console {

void warning(const QString& text);  // "⚠️ " + text
void error(const QString& text);    // "❌ " + text
void success(const QString& text);  // "✅ " + text
// A line written exactly as given (it carries its own sign).
void line(const QString& text);

// Tests watch the console through a sink; returns the previous one. While a sink
// is installed nothing goes to standard output.
using Sink = std::function<void(const QString&)>;
Sink setSinkForTests(Sink sink);

}  // namespace console

// Phone-supplied text bound for a log line, escaped and capped (engine::escapeForLog).
using engine::escapeForLog;

}  // namespace host
