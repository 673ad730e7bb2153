#pragma once

#include <QColor>
#include <QLabel>
#include <QString>

namespace glidex {

// The shell's icons: symbols of the theme's font, drawn in one colour.
namespace Glyph {
inline const QString power = QStringLiteral("\u23FB");
inline const QString screenShare = QStringLiteral("\u2B1A");
inline const QString qr = QStringLiteral("\u25A3");
inline const QString lock = QStringLiteral("\U0001F512");
inline const QString phone = QStringLiteral("\U0001F4F1");
inline const QString desktop = QStringLiteral("\U0001F5A5");
inline const QString warning = QStringLiteral("\u26A0");
inline const QString dot = QStringLiteral("\u25CF");
inline const QString linkBreak = QStringLiteral("\u2702");
inline const QString noEntry = QStringLiteral("\u26D4");
inline const QString shield = QStringLiteral("\U0001F6E1");
inline const QString openLock = QStringLiteral("\U0001F513");
inline const QString upload = QStringLiteral("\u21EA");
}  // namespace Glyph

// A fixed-size label that shows one glyph in a colour.
class GlyphIcon : public QLabel {
  Q_OBJECT

 public:
  GlyphIcon(const QString& glyph, const QColor& colour, int pixelSize, QWidget* parent = nullptr);
};

}  // namespace glidex
