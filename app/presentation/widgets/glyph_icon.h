#pragma once

#include <QColor>
#include <QLabel>
#include <QString>

namespace glidex {

// The shell's icons: symbols the theme's font (DejaVu) has, drawn in one colour.
namespace Glyph {
inline const QString power = QStringLiteral("\u26A1");
inline const QString screenShare = QStringLiteral("\u2B1A");
inline const QString qr = QStringLiteral("\u25A3");
inline const QString lock = QStringLiteral("\u26B7");
inline const QString phone = QStringLiteral("\u2706");
inline const QString desktop = QStringLiteral("\u2328");
inline const QString warning = QStringLiteral("\u26A0");
inline const QString dot = QStringLiteral("\u25CF");
inline const QString linkBreak = QStringLiteral("\u2702");
inline const QString noEntry = QStringLiteral("\u2298");
inline const QString shield = QStringLiteral("\u2691");
inline const QString openLock = QStringLiteral("\u2713");
inline const QString upload = QStringLiteral("\u21EA");
}  // namespace Glyph

// A fixed-size label that shows one glyph in a colour.
class GlyphIcon : public QLabel {
  Q_OBJECT

 public:
  GlyphIcon(const QString& glyph, const QColor& colour, int pixelSize, QWidget* parent = nullptr);
};

}  // namespace glidex
