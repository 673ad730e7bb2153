#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

namespace host::scripting {

// The bytes as text when they are valid UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF); nothing otherwise.
std::optional<QString> decodeStrictUtf8(const QByteArray& bytes);

// Removes white space and line ends from both ends; tab characters at the ends
// stay when `keepEdgeTabs` is set.
QString trimScriptOutput(const QString& text, bool keepEdgeTabs);

// A time-out in seconds as the shortest text that reads back as the same
// number, always with a fraction part: 1.5 -> "1.5", 2 -> "2.0".
QString formatSeconds(double seconds);

// A whole base-10 number: an optional sign and one or more ASCII digits, nothing
// else, within the 64-bit range.
std::optional<std::int64_t> parseWholeNumber(const QString& text);

}  // namespace host::scripting
