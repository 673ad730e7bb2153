#pragma once

#include <QString>
#include <functional>

class QPushButton;
class QWidget;

namespace glidex {

// The look of a button, chosen by flags tested in the order primary, secondary,
// destructive; none set gives the plain look.
struct MacButtonLook {
  bool isPrimary = false;
  bool isSecondary = false;
  bool isDestructive = false;
};

// A 28-point button with 12-point text in one of the theme's four looks.
QPushButton* buildMacButton(const QString& label, std::function<void()> action, MacButtonLook look = {},
                            QWidget* parent = nullptr);

// A link-style text button in the theme's text-button colour.
QPushButton* buildTextButton(const QString& label, std::function<void()> action, QWidget* parent = nullptr);

}  // namespace glidex
