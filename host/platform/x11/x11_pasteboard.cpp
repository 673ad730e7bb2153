#include "host/platform/x11/x11_pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QThread>

namespace host::platform {
namespace {

// Runs work on the GUI thread and waits for it; directly when already there.
template <typename Work>
void onGuiThread(Work&& work) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  if (QThread::currentThread() == app->thread()) {
    work();
  } else {
    QMetaObject::invokeMethod(app, std::forward<Work>(work), Qt::BlockingQueuedConnection);
  }
}

}  // namespace

std::optional<QString> X11Pasteboard::plainText() const {
  std::optional<QString> text;
  onGuiThread([&] {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (data && data->hasText()) text = data->text();
  });
  return text;
}

void X11Pasteboard::clearContents() {
  onGuiThread([] { QGuiApplication::clipboard()->clear(QClipboard::Clipboard); });
}

bool X11Pasteboard::setPlainText(const QString& text) {
  onGuiThread([&] { QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard); });
  return true;
}

}  // namespace host::platform
