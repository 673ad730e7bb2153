#pragma once

#include <QColor>
#include <QFrame>
#include <QString>
#include <chrono>

namespace glidex {

// What a floating message at the bottom of the window shows, and for how long.
struct FloatingMessageContent {
  QString title;
  QString text;
  QColor background;
  QColor textColour;
  std::chrono::milliseconds duration{3000};
  int margin = 16;  // from the window's edges
};

// A message floating over the bottom of a widget; it removes itself when its time is up.
class FloatingMessage : public QFrame {
  Q_OBJECT

 public:
  FloatingMessage(const FloatingMessageContent& content, QWidget* host);

  QString title() const { return content_.title; }
  QString text() const { return content_.text; }

  // Keeps the message across the bottom of its host.
  void place();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  FloatingMessageContent content_;
};

}  // namespace glidex
