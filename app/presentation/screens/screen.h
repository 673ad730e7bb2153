#pragma once

#include <QWidget>

namespace glidex {

// A page of the window's navigation. When navigation removes it, dispose() runs at
// once (watchers end before anything else can reach them); the widget itself is
// deleted later, since the removal may come from one of its own buttons.
class Screen : public QWidget {
  Q_OBJECT

 public:
  using QWidget::QWidget;

  virtual void dispose() {}
};

}  // namespace glidex
