#include "host/platform/x11/x11_pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "host/gui_thread_calls.h"

namespace host::platform {

std::optional<QString> X11Pasteboard::plainText() const {
  std::optional<QString> text;
  gui_thread_calls::run([&] {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (data && data->hasText()) text = data->text();
  });
  return text;
}

void X11Pasteboard::clearContents() {
  gui_thread_calls::run([] { QGuiApplication::clipboard()->clear(QClipboard::Clipboard); });
}

bool X11Pasteboard::setPlainText(const QString& text) {
  return gui_thread_calls::run([&] { QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard); });
}

}  // namespace host::platform
