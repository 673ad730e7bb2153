/*
 * Shows a centred plain-text title in a 40-pixel-high label. A left press asks the engine's window
 * manager plugin to start a window drag, only when an engine exists, and the press still reaches
 * QLabel.
 */
#include "app/presentation/widgets/title_strip.h"

#include <QMouseEvent>

#include "engine/engine.h"
#include "engine/plugins/window_manager.h"
#include "engine/state/detached_task.h"

namespace glidex {

TitleStrip::TitleStrip(const QString& title, QWidget* parent) : QLabel(title, parent) {
  setTextFormat(Qt::PlainText);
  setAlignment(Qt::AlignCenter);
  setFixedHeight(40);
  setProperty("role", QStringLiteral("title"));
}

void TitleStrip::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && engine::Engine::exists()) {
    engine::startDetached(engine::Engine::instance().plugin<engine::WindowManager>().startDragging());
  }
  QLabel::mousePressEvent(event);
}

}  // namespace glidex
