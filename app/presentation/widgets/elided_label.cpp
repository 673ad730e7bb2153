/*
 * A label that keeps its full text apart and shows it cut at the right with an ellipsis to fit its
 * current width. The cut is redone whenever the text, size, font or style changes.
 */
#include "app/presentation/widgets/elided_label.h"

#include <QEvent>
#include <QFontMetrics>

namespace glidex {

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setWordWrap(false);
  // The width comes from the layout, never from the text.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::setFullText(const QString& text) {
  fullText_ = text;
  elide();
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  elide();
}

void ElidedLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) elide();
}

void ElidedLabel::elide() {
  // The margin is taken off both sides; a negative result is clamped to 0 before eliding.
  const int width = contentsRect().width() - 2 * margin();
  const QString shown = fontMetrics().elidedText(fullText_, Qt::ElideRight, std::max(width, 0));
  // setText is called only when the cut text differs, which avoids needless updates on every
  // resize.
  if (shown != text()) setText(shown);
}

}  // namespace glidex
