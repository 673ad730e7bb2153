/*
 * Builds the dark theme in three parts. The first is a palette set the same for the active,
 * inactive and disabled groups, with disabled text dimmed afterwards. The second is a font that
 * falls back to a colour emoji family. The third is a style sheet whose colours are filled from
 * `AppColors` as rgba() strings. `applyTo` puts all three on a widget, which paints its own
 * background.
 */
#include "app/core/theme/app_theme.h"

#include <QWidget>

namespace glidex {

QString AppTheme::css(const QColor& colour) {
  // Each channel is written as an integer 0–255. Example: QColor(255, 0, 0, 128) gives "rgba(255,
  // 0, 0, 128)".
  return QStringLiteral("rgba(%1, %2, %3, %4)")
      .arg(colour.red())
      .arg(colour.green())
      .arg(colour.blue())
      .arg(colour.alpha());
}

AppTheme AppTheme::dark() {
  using namespace AppColors;
  AppTheme theme;

  QPalette& p = theme.palette;
  // All three groups get the same colours, so a window looks the same when inactive; the disabled
  // overrides follow the loop.
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    p.setColor(group, QPalette::Window, background);
    p.setColor(group, QPalette::WindowText, mainText);
    p.setColor(group, QPalette::Base, surface);
    p.setColor(group, QPalette::AlternateBase, track);
    p.setColor(group, QPalette::Text, mainText);
    p.setColor(group, QPalette::Button, track);
    p.setColor(group, QPalette::ButtonText, mainText);
    p.setColor(group, QPalette::BrightText, Qt::white);
    p.setColor(group, QPalette::Highlight, withAlpha(accent, 0.35));
    p.setColor(group, QPalette::HighlightedText, mainText);
    p.setColor(group, QPalette::ToolTipBase, track);
    p.setColor(group, QPalette::ToolTipText, mainText);
    p.setColor(group, QPalette::PlaceholderText, icon);
    p.setColor(group, QPalette::Link, textButton);
  }
  // These must come after the loop, or the loop's disabled entries would overwrite them.
  p.setColor(QPalette::Disabled, QPalette::Text, icon);
  p.setColor(QPalette::Disabled, QPalette::ButtonText, icon);

  // The colour emoji font next: the status lines show "✅" and "❌", which the text
  // font lacks, and the system's fallback may pick a font without colour or none.
  theme.font = QFont(QStringLiteral("DejaVu Sans"));
  // Families are tried in list order: DejaVu Sans for text, then Noto Color Emoji for the
  // characters it lacks.
  theme.font.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Color Emoji")});
  // A pixel size keeps text the same number of pixels whatever the point-to-pixel scaling.
  theme.font.setPixelSize(13);

  // Kept in a variable because it fills one placeholder (%5).
  const QString divider = css(secondaryAt(0x14));
  // Placeholders are filled in two `arg` calls of nine values each. QString::arg reads two-digit
  // numbers, so the first call fills %1–%9 and leaves %10 onward. The second call then fills
  // %10–%18. Every occurrence of a number is replaced, so %2, %4, %8 and %11 each colour several
  // rules.
  theme.styleSheet =
      QStringLiteral(R"(
QWidget#GlidexRoot, QWidget[page="true"] { background: %1; }
QWidget { color: %2; }
QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; border: none; }
QFrame[card="true"] { background: %3; border: 1px solid %4; border-radius: 12px; }
QFrame[divider="true"] { background: %5; border: none; max-height: 1px; min-height: 1px; }
QLabel { background: transparent; }
QLabel[role="title"] { font-weight: 600; font-size: 14px; }
QLabel[role="caption"] { color: %6; font-size: 12px; }
QLabel[role="heading"] { font-weight: 600; font-size: 16px; }
QLabel[role="error"] { color: %7; font-size: 12px; }
QToolTip { background: %8; color: %2; border: 1px solid %9; border-radius: 6px; font-size: 11pt; }
QLineEdit { background: %8; border: 1px solid %4; border-radius: 6px; padding: 4px 8px;
            selection-background-color: %10; min-height: 20px; }
QLineEdit:focus { border: 1px solid %11; }
QProgressBar { background: %8; border: none; border-radius: 4px; max-height: 8px; min-height: 8px; }
QProgressBar::chunk { background: %11; border-radius: 4px; }
QPushButton[look] { min-height: 28px; max-height: 28px; padding: 0 12px; border-radius: 6px;
                    font-size: 12px; letter-spacing: 0.3px; font-weight: 500; }
QPushButton[look="primary"] { background: %11; color: white; border: 1px solid %11; font-weight: 600; }
QPushButton[look="secondary"] { background: %12; color: %13; border: 1px solid %12; }
QPushButton[look="destructive"] { background: %14; color: %7; border: 1px solid %15; }
QPushButton[look="plain"] { background: %8; color: %2; border: 1px solid %4; }
QPushButton[look]:pressed { padding-top: 1px; }
QPushButton[textButton="true"] { background: transparent; border: none; color: %16; padding: 4px 8px; }
QPushButton[textButton="true"]:hover { text-decoration: underline; }
QToolButton { background: transparent; border: none; border-radius: 6px; padding: 4px; }
QToolButton:hover { background: %8; }
QFrame[dialog="true"] { background: %3; border: 1px solid %4; border-radius: 14px; }
QScrollBar:vertical { background: transparent; width: 10px; margin: 2px 2px 2px 0; }
QScrollBar:horizontal { background: transparent; height: 10px; margin: 0 2px 2px 2px; }
QScrollBar::handle { background: %17; border-radius: 4px; }
QScrollBar::handle:vertical { min-height: 28px; }
QScrollBar::handle:horizontal { min-width: 28px; }
QScrollBar::handle:hover, QScrollBar::handle:pressed { background: %18; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; background: none; }
QScrollBar::add-page, QScrollBar::sub-page { background: none; }
)")
          .arg(css(background), css(mainText), css(surface), css(secondaryAt(0x2E)), divider, css(icon), css(error),
               css(track), css(secondaryAt(0x1A)))
          .arg(css(withAlpha(accent, 0.35)), css(accent), css(teal), css(onTeal), css(withAlpha(error, 0.15)),
               css(withAlpha(error, 0.30)), css(textButton), css(track), css(withAlpha(icon, 0.45)));
  return theme;
}

void AppTheme::applyTo(QWidget& widget) const {
  // Palette, font and style sheet are set together; where the style sheet sets a colour it takes
  // precedence over the palette.
  widget.setPalette(palette);
  widget.setFont(font);
  widget.setStyleSheet(styleSheet);
  // Auto-fill makes the widget paint its palette's Window colour behind its children.
  widget.setAutoFillBackground(true);
}

}  // namespace glidex
