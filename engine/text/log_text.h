#pragma once

#include <QString>

namespace engine {

// Text from outside (a phone, a stored value) bound for a log line, made safe to
// quote: control characters become escapes (\n, \r, \t, \xNN, \u{NNNN}), and so do
// C1 controls, line and paragraph separators and bidirectional overrides, so the
// text can neither forge nor break nor disguise a line. Longer text is cut after
// kMaxLoggedChars characters and marked with "…".
//
// The one escaping function of the program: the host and the library both use it.
inline constexpr qsizetype kMaxLoggedChars = 200;
QString escapeForLog(QStringView text);

}  // namespace engine
