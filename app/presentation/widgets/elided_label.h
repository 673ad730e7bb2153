#pragma once

#include <QLabel>
#include <QString>

namespace glidex {

// A one-line plain-text label that cuts its text with "…" at the end to the width
// it is given, measured in the font it is drawn with (a style sheet may set that
// font only once the label is polished). It never asks for more width than it gets.
class ElidedLabel : public QLabel {
  Q_OBJECT

 public:
  explicit ElidedLabel(QWidget* parent = nullptr);

  void setFullText(const QString& text);
  const QString& fullText() const { return fullText_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void elide();

  QString fullText_;
};

}  // namespace glidex
