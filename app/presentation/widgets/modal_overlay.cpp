/*
 * Reparents a card into a dark translucent overlay that covers the host, centres the card and
 * follows host resizes through an event filter. The closed_ guard makes dismiss() hide, emit
 * closed() and schedule deletion only once, whether a card button or a press outside the card
 * calls it.
 */
#include "app/presentation/widgets/modal_overlay.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>

namespace glidex {

ModalOverlay::ModalOverlay(QWidget* card, QWidget* host) : QWidget(host), card_(card) {
  setObjectName(QStringLiteral("ModalOverlay"));
  card_->setParent(this);
  host->installEventFilter(this);
  place();
  raise();
  show();
  card_->show();
}

ModalOverlay* ModalOverlay::of(QWidget* widget) {
  // Starts at the widget itself and walks up its parents, so any widget inside the card finds the
  // overlay.
  for (QWidget* w = widget; w; w = w->parentWidget()) {
    if (auto* overlay = qobject_cast<ModalOverlay*>(w)) return overlay;
  }
  return nullptr;
}

void ModalOverlay::dismiss() {
  if (closed_) return;
  closed_ = true;
  hide();
  emit closed();
  deleteLater();
}

void ModalOverlay::place() {
  if (!parentWidget()) return;
  setGeometry(parentWidget()->rect());
  const QSize size = card_->sizeHint().expandedTo(card_->minimumSize());
  // A card with a minimum width, such as a fixed 320-pixel dialog, is placed at that width, and
  // heightForWidth sets its height when it gives one.
  const int width = card_->minimumWidth() > 0 ? card_->minimumWidth() : size.width();
  const int height = card_->heightForWidth(width) > 0 ? card_->heightForWidth(width) : size.height();
  card_->setGeometry((this->width() - width) / 2, (this->height() - height) / 2, width, height);
}

void ModalOverlay::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(0, 0, 0, 0x8A));
}

void ModalOverlay::mousePressEvent(QMouseEvent* event) {
  if (!card_->geometry().contains(event->position().toPoint())) {
    dismiss();
    return;
  }
  QWidget::mousePressEvent(event);
}

bool ModalOverlay::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) place();
  return QWidget::eventFilter(watched, event);
}

}  // namespace glidex
