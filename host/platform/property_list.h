#pragma once

#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

namespace host::platform {

// Our reader of XML property lists, for the part of the format that
// preferences and bundle descriptions use: dict, array, string, integer, real,
// true, false, data (kept as its Base64 text) and date (kept as text). Binary
// property lists and anything malformed read as none.
std::optional<nlohmann::ordered_json> parsePropertyList(const QByteArray& xml);
// The file's contents as above; none when it is missing or cannot be read.
std::optional<nlohmann::ordered_json> readPropertyListFile(const QString& path);

// The identifier an application bundle declares in Contents/Info.plist; none
// when the bundle cannot be read or declares none.
std::optional<QString> bundleIdentifierAt(const QString& bundlePath);

}  // namespace host::platform
