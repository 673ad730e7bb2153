#include "app/core/services/desktop/socket_drain.h"

#include <QTimer>
#include <utility>

namespace glidex {

SocketDrain::~SocketDrain() {
  QObject::disconnect(written_);
  QObject::disconnect(closed_);
  QObject::disconnect(destroyed_);
}

bool SocketDrain::isDrained() const {
  return !socket_ || socket_->state() != QAbstractSocket::ConnectedState || socket_->bytesToWrite() <= bound_;
}

void SocketDrain::suspend(std::coroutine_handle<> waiter) {
  waiter_ = waiter;
  written_ = QObject::connect(socket_, &QWebSocket::bytesWritten, socket_, [this] { check(); });
  closed_ = QObject::connect(socket_, &QWebSocket::disconnected, socket_, [this] { check(); });
  destroyed_ = QObject::connect(socket_, &QObject::destroyed, [this] {
    socket_.clear();
    check();
  });
}

void SocketDrain::check() {
  if (!waiter_ || !isDrained()) return;
  QObject::disconnect(written_);
  QObject::disconnect(closed_);
  QObject::disconnect(destroyed_);
  // Resumed from the loop, never inside the socket's own signal.
  QTimer::singleShot(0, [waiter = std::exchange(waiter_, {})] { waiter.resume(); });
}

}  // namespace glidex
