/*
 * Builds a rounded, coloured frame with a bold title over wrapped text, pins it across the bottom
 * of its host and deletes it once the content's duration has passed. The constructor makes the
 * frame an event filter on the host, so each host resize runs place() again and the frame keeps
 * its width and bottom edge.
 */
#include "app/presentation/widgets/floating_message.h"

#include <QEvent>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include "app/core/theme/app_theme.h"

namespace glidex {

FloatingMessage::FloatingMessage(const FloatingMessageContent& content, QWidget* host) : QFrame(host), content_(content) {
  setObjectName(QStringLiteral("FloatingMessage"));
  setStyleSheet(QStringLiteral("QFrame#FloatingMessage { background: %1; border-radius: 8px; }"
                               "QLabel { color: %2; background: transparent; }")
                    .arg(AppTheme::css(content.background), AppTheme::css(content.textColour)));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(14, 10, 14, 10);
  layout->setSpacing(2);
  auto* title = new QLabel(content.title, this);
  title->setTextFormat(Qt::PlainText);
  title->setStyleSheet(QStringLiteral("font-weight: 600;"));
  auto* text = new QLabel(content.text, this);
  text->setTextFormat(Qt::PlainText);
  text->setWordWrap(true);
  layout->addWidget(title);
  layout->addWidget(text);

  host->installEventFilter(this);
  place();
  raise();
  show();
  QTimer::singleShot(content.duration, this, &QObject::deleteLater);
}

void FloatingMessage::place() {
  const QWidget* host = parentWidget();
  if (!host) return;
  // For example, a 500-pixel host with margin 16 gives a 468-pixel-wide frame at x 16; a host
  // narrower than both margins gives width 0.
  const int width = std::max(0, host->width() - 2 * content_.margin);
  // A non-positive heightForWidth means the height does not depend on the width, so the size hint
  // is used; otherwise the wrapped text sets the height for this width.
  const int height = heightForWidth(width) > 0 ? heightForWidth(width) : sizeHint().height();
  setGeometry(content_.margin, host->height() - content_.margin - height, width, height);
}

bool FloatingMessage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) place();
  return QFrame::eventFilter(watched, event);
}

}  // namespace glidex
