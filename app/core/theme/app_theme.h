#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

class QWidget;

namespace glidex {

// The theme's named colours, shared by every window of the shell.
namespace AppColors {
inline const QColor accent{0x9C, 0x48, 0xFC};
inline const QColor onAccent{Qt::white};
inline const QColor secondary{0xE4, 0xB4, 0xF0};
inline const QColor surface{0x27, 0x20, 0x33};
inline const QColor mainText{0xF4, 0xEE, 0xFC};
inline const QColor error{0xFF, 0x45, 0x57};
inline const QColor background{0x1A, 0x15, 0x26};
inline const QColor icon{0xC6, 0xB8, 0xDC};
inline const QColor track{0x38, 0x2E, 0x4C};  // progress track, tooltips, plain buttons
inline const QColor textButton{0xB4, 0x6C, 0xFC};
inline const QColor teal{0x2F, 0xD6, 0xA5};
inline const QColor onTeal{0x15, 0x0F, 0x20};
inline const QColor warningAmber{0xE0, 0xA0, 0x30};
inline const QColor warningBackground{0x3A, 0x2A, 0x1E};
inline const QColor liveRed{0xFF, 0x45, 0x3A};
inline const QColor qrDark{0x1B, 0x12, 0x26};
// #E4B4F0 at the alphas the theme gives it.
inline QColor secondaryAt(int alpha) {
  QColor colour = secondary;
  colour.setAlpha(alpha);
  return colour;
}
inline QColor withAlpha(QColor colour, double opacity) {
  colour.setAlphaF(static_cast<float>(opacity));
  return colour;
}
}  // namespace AppColors

// The shell's one visual theme: dark, derived from the accent, applied to the
// window whatever the desktop's own appearance is.
class AppTheme {
 public:
  // A new theme value each time.
  static AppTheme dark();

  QPalette palette;
  QString styleSheet;
  QFont font;

  // Installs the palette, font and style sheet on a widget and its children.
  void applyTo(QWidget& widget) const;

  // CSS colour text with alpha: rgba(r, g, b, a).
  static QString css(const QColor& colour);
};

}  // namespace glidex
