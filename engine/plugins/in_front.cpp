#include "engine/plugins/in_front.h"

#include <QDialog>

namespace engine {

void openInFront(QDialog& dialog) {
  dialog.setWindowFlag(Qt::WindowStaysOnTopHint, true);
  dialog.open();
  dialog.raise();
  dialog.activateWindow();
}

}  // namespace engine
