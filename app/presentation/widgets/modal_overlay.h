#pragma once

#include <QWidget>

namespace glidex {

// A modal dialog inside the window: a dimming barrier over the whole window with
// a card centred on it. A click on the barrier (outside the card) closes it like
// "Cancel". closed() is emitted once, however it closes.
class ModalOverlay : public QWidget {
  Q_OBJECT

 public:
  // Takes the card; the overlay covers host and follows its size.
  ModalOverlay(QWidget* card, QWidget* host);

  QWidget* card() const { return card_; }
  // The overlay a card (or any widget inside it) belongs to, or null.
  static ModalOverlay* of(QWidget* widget);

 public slots:
  void dismiss();

 signals:
  void closed();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void place();

  QWidget* card_;
  bool closed_ = false;
};

}  // namespace glidex
