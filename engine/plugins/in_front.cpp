#include "engine/plugins/in_front.h"

#include <QApplication>
#include <QDialog>
#include <algorithm>

namespace engine {
namespace {

// True while another shown window of the program is kept above other windows.
bool anotherWindowStaysOnTop(const QWidget& dialog) {
  const auto widgets = QApplication::topLevelWidgets();
  return std::any_of(widgets.begin(), widgets.end(), [&dialog](const QWidget* widget) {
    return widget != &dialog && widget->isVisible() && widget->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
  });
}

}  // namespace

void openInFront(QDialog& dialog) {
  dialog.setWindowFlag(Qt::WindowStaysOnTopHint, anotherWindowStaysOnTop(dialog));
  dialog.open();
  dialog.raise();
  dialog.activateWindow();
}

}  // namespace engine
