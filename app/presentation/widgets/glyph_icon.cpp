/*
 * Sets up a centred plain-text glyph label in a fixed box 8 pixels larger than the font size, so a
 * 16-pixel glyph sits in a 24×24 box.
 */
#include "app/presentation/widgets/glyph_icon.h"

#include "app/core/theme/app_theme.h"

namespace glidex {

GlyphIcon::GlyphIcon(const QString& glyph, const QColor& colour, int pixelSize, QWidget* parent)
    : QLabel(glyph, parent) {
  setTextFormat(Qt::PlainText);
  setAlignment(Qt::AlignCenter);
  setFixedSize(pixelSize + 8, pixelSize + 8);
  setStyleSheet(QStringLiteral("color: %1; font-size: %2px; background: transparent;")
                    .arg(AppTheme::css(colour))
                    .arg(pixelSize));
}

}  // namespace glidex
