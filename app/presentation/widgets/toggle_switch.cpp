/*
 * A checkable button with a fixed 40×24 size, painted as a pill; QAbstractButton flips the checked
 * state on a click.
 */
#include "app/presentation/widgets/toggle_switch.h"

#include <QPainter>

#include "app/core/theme/app_theme.h"

namespace glidex {

ToggleSwitch::ToggleSwitch(QWidget* parent) : QAbstractButton(parent) {
  setCheckable(true);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setFixedSize(sizeHint());
}

QSize ToggleSwitch::sizeHint() const { return {40, 24}; }

void ToggleSwitch::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
  painter.setPen(Qt::NoPen);
  painter.setBrush(isChecked() ? AppColors::accent : AppColors::track);
  painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
  // The 1-pixel inset leaves a 38×22 track, so the knob is 18 pixels across and sits 2 pixels
  // inside the left end when off and the right end when on.
  const qreal knob = track.height() - 4;
  const qreal x = isChecked() ? track.right() - knob - 2 : track.left() + 2;
  painter.setBrush(Qt::white);
  painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
}

}  // namespace glidex
