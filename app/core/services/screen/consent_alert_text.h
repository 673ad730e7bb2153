#pragma once

#include <QString>

namespace glidex {

// A phone's name as the consent alert shows it: plain text without control,
// format (bidi, zero-width) or separator characters, at most kMaxDeviceNameLength
// characters (cut with an ellipsis, never inside a surrogate pair).
QString plainDeviceName(const QString& name);
inline constexpr int kMaxDeviceNameLength = 64;

// The consent alert's message for a phone of that name at that address.
QString screenConsentText(const QString& deviceName, const QString& address);

}  // namespace glidex
