#include "app/presentation/widgets/floating_message.h"

#include <QEvent>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include "app/core/theme/app_theme.h"

namespace glidex {

FloatingMessage::FloatingMessage(const FloatingMessageSpec& spec, QWidget* host) : QFrame(host), spec_(spec) {
  setObjectName(QStringLiteral("FloatingMessage"));
  setStyleSheet(QStringLiteral("QFrame#FloatingMessage { background: %1; border-radius: 8px; }"
                               "QLabel { color: %2; background: transparent; }")
                    .arg(AppTheme::css(spec.background), AppTheme::css(spec.textColour)));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(14, 10, 14, 10);
  layout->setSpacing(2);
  auto* title = new QLabel(spec.title, this);
  title->setTextFormat(Qt::PlainText);
  title->setStyleSheet(QStringLiteral("font-weight: 600;"));
  auto* text = new QLabel(spec.text, this);
  text->setTextFormat(Qt::PlainText);
  text->setWordWrap(true);
  layout->addWidget(title);
  layout->addWidget(text);

  host->installEventFilter(this);
  place();
  raise();
  show();
  QTimer::singleShot(spec.duration, this, &QObject::deleteLater);
}

void FloatingMessage::place() {
  const QWidget* host = parentWidget();
  if (!host) return;
  const int width = std::max(0, host->width() - 2 * spec_.margin);
  const int height = heightForWidth(width) > 0 ? heightForWidth(width) : sizeHint().height();
  setGeometry(spec_.margin, host->height() - spec_.margin - height, width, height);
}

bool FloatingMessage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) place();
  return QFrame::eventFilter(watched, event);
}

}  // namespace glidex
