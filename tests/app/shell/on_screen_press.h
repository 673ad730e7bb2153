#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QWidget>

#include "tests/support/event_loop.h"

namespace glidex::test {

// The button of `within` whose text, tooltip or accessible name is `label` and
// that the user can see, or null.
inline QAbstractButton* visibleButton(QWidget* within, const QString& label) {
  if (!within) return nullptr;
  for (auto* button : within->findChildren<QAbstractButton*>()) {
    const bool named = button->text() == label || button->toolTip() == label || button->accessibleName() == label;
    if (named && button->isVisible()) return button;
  }
  return nullptr;
}

// A left click at the button's centre as the window receives it: the event goes to
// whatever widget of the window is under that point (so a covered or hidden button
// is not pressed), press then release. False when the button cannot be clicked.
inline bool pressOnScreen(QAbstractButton* button) {
  if (!button || !button->isVisible() || !button->isEnabled()) return false;
  QWidget* top = button->window();
  const QPoint inTop = button->mapTo(top, button->rect().center());
  QPointer<QWidget> hit = top->childAt(inTop);
  if (!hit || (hit != button && !button->isAncestorOf(hit))) return false;
  const QPointF local = hit->mapFrom(top, inTop);
  const QPointF global = top->mapToGlobal(inTop);
  QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(hit, &press);
  if (!hit) return true;
  QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(hit, &release);
  return true;
}

inline bool pressOnScreen(QWidget* within, const QString& label) { return pressOnScreen(visibleButton(within, label)); }

}  // namespace glidex::test
