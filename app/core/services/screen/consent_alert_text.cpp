/*
 * Builds the text of the screen-sharing consent alert. The phone's name is first reduced to
 * visible characters and capped in length, then quoted with its address ahead of the fixed
 * warning.
 */
#include "app/core/services/screen/consent_alert_text.h"

namespace glidex {

QString plainDeviceName(const QString& name) {
  QString plain;
  plain.reserve(std::min<qsizetype>(name.size(), kMaxDeviceNameLength + 1));
  int kept = 0;
  for (auto it = name.cbegin(); it != name.cend(); ++it) {
    char32_t code = it->unicode();
    // A valid high/low pair is read as one code point, so characters outside the basic plane are
    // classified and counted as one.
    if (it->isHighSurrogate() && it + 1 != name.cend() && (it + 1)->isLowSurrogate()) {
      code = QChar::surrogateToUcs4(*it, *(it + 1));
    } else if (it->isSurrogate()) {
      continue;  // a lone half is not text
    }
    const auto category = QChar::category(code);
    const bool hidden = category == QChar::Other_Control || category == QChar::Other_Format ||
                        category == QChar::Separator_Line || category == QChar::Separator_Paragraph;
    // Steps over the low half so the loop's increment lands on the next character, whether or not
    // this one is hidden.
    if (QChar::requiresSurrogates(code)) ++it;
    if (hidden) continue;
    // The ellipsis appears only when a 65th visible character exists: a 64-character name stays
    // whole, a 70-character one becomes 64 plus the ellipsis.
    if (kept == kMaxDeviceNameLength) {
      plain += QChar(0x2026);
      break;
    }
    plain += QString::fromUcs4(&code, 1);
    ++kept;
  }
  return plain;
}

QString screenConsentText(const QString& deviceName, const QString& address) {
  return QLatin1Char('"') + plainDeviceName(deviceName) + QStringLiteral("\" (") + address +
         QStringLiteral(
             ") wants to view this screen.\n\nWhile it is watching, everything on the selected display is sent to "
             "that phone.");
}

}  // namespace glidex
