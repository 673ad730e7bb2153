#pragma once

#include <QLabel>

namespace glidex {

// The 40-point strip across the top of a screen with its centred title; a drag
// that starts on it moves the window.
class TitleStrip : public QLabel {
  Q_OBJECT

 public:
  explicit TitleStrip(const QString& title, QWidget* parent = nullptr);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
};

}  // namespace glidex
