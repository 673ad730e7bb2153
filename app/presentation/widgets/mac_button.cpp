/*
 * Builds themed push buttons: the look reaches the style sheet through a dynamic "look" or
 * "textButton" property, and each click runs the given action.
 */
#include "app/presentation/widgets/mac_button.h"

#include <QGraphicsDropShadowEffect>
#include <QPushButton>

#include "app/core/theme/app_theme.h"

namespace glidex {

QPushButton* buildMacButton(const QString& label, std::function<void()> action, MacButtonLook look, QWidget* parent) {
  auto* button = new QPushButton(label, parent);
  // Flags are tested in order, so {isPrimary, isDestructive} gives "primary", and none set gives
  // "plain".
  const char* name = look.isPrimary ? "primary" : look.isSecondary ? "secondary" : look.isDestructive ? "destructive" : "plain";
  button->setProperty("look", QString::fromLatin1(name));
  button->setCursor(Qt::PointingHandCursor);
  // Auto-default off keeps the button from becoming the default button that Enter presses in a
  // dialog.
  button->setAutoDefault(false);
  if (look.isPrimary) {
    // The soft accent glow of the primary look.
    auto* glow = new QGraphicsDropShadowEffect(button);
    glow->setColor(AppColors::withAlpha(AppColors::accent, 0.45));
    glow->setBlurRadius(12);
    glow->setOffset(0, 2);
    button->setGraphicsEffect(glow);
  }
  // The lambda owns the moved action and uses the button as context, so it goes away with the
  // button; an empty action makes a click do nothing.
  QObject::connect(button, &QPushButton::clicked, button, [action = std::move(action)] {
    if (action) action();
  });
  return button;
}

QPushButton* buildTextButton(const QString& label, std::function<void()> action, QWidget* parent) {
  auto* button = new QPushButton(label, parent);
  button->setProperty("textButton", true);
  button->setCursor(Qt::PointingHandCursor);
  button->setAutoDefault(false);
  button->setFlat(true);
  QObject::connect(button, &QPushButton::clicked, button, [action = std::move(action)] {
    if (action) action();
  });
  return button;
}

}  // namespace glidex
