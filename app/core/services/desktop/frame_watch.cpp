#include "app/core/services/desktop/frame_watch.h"

#include <QMetaObject>
#include <algorithm>

namespace glidex {
namespace {

constexpr char kPingSignal[] = "pingReceived(QByteArray)";

// Qt's WebSocket answers pings inside a frame reader it keeps as a child; its
// signal is not public API, so it is looked up by name and may be missing.
QObject* pingSource(QWebSocket& socket) {
  for (QObject* child : socket.children()) {
    if (child->metaObject()->indexOfSignal(kPingSignal) >= 0) return child;
  }
  return nullptr;
}

}  // namespace

FrameWatch::FrameWatch(QWebSocket* socket, Callbacks callbacks)
    : QObject(socket),
      socket_(socket),
      tcp_(socket->findChild<QTcpSocket*>(QString(), Qt::FindDirectChildrenOnly)),
      callbacks_(std::move(callbacks)) {
  setObjectName(QStringLiteral("frameWatch"));
  if (QObject* source = pingSource(*socket)) {
    seesPings_ = static_cast<bool>(
        QObject::connect(source, SIGNAL(pingReceived(QByteArray)), this, SLOT(onPing(QByteArray))));
  }
  if (tcp_) {
    // Queued: it runs once Qt, connected before us, has taken what it can.
    QObject::connect(tcp_, &QTcpSocket::readyRead, this, &FrameWatch::afterRead, Qt::QueuedConnection);
  }
}

FrameWatch* FrameWatch::of(const QWebSocket* socket) {
  return socket ? socket->findChild<FrameWatch*>(QStringLiteral("frameWatch"), Qt::FindDirectChildrenOnly) : nullptr;
}

void FrameWatch::setReadBound(qint64 small, qint64 largest) {
  small_ = small;
  largest_ = std::max(small, largest);
  if (!stopped_ && socket_) socket_->setReadBufferSize(small_);
  afterRead();
}

void FrameWatch::stopReading() {
  stopped_ = true;
  // One byte: what is buffered stays, and nothing more comes in.
  if (socket_) socket_->setReadBufferSize(1);
}

qint64 FrameWatch::readRoom() const { return stopped_ || !socket_ ? 0 : socket_->readBufferSize(); }

void FrameWatch::onPing(const QByteArray& payload) {
  if (callbacks_.ping) callbacks_.ping(payload.size());
}

void FrameWatch::afterRead() {
  if (!socket_ || !tcp_) return;
  const qint64 unread = tcp_->bytesAvailable();
  if (!stopped_ && small_ > 0) {
    const qint64 size = socket_->readBufferSize();
    if (unread >= size && size < largest_) {
      // Full with one frame Qt is waiting to see whole: room for more of it.
      socket_->setReadBufferSize(std::min(size * 2, largest_));
    } else if (unread < small_ && size != small_) {
      socket_->setReadBufferSize(small_);
    }
  }
  if (callbacks_.read) callbacks_.read(unread);
}

}  // namespace glidex
