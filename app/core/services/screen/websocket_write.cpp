#include "app/core/services/screen/websocket_write.h"

#include <QTimer>
#include <QWebSocket>
#include <coroutine>
#include <memory>

namespace glidex {
namespace {

// Resumes the waiting coroutine once the socket's buffer is empty, or with an
// error once it closes, fails or is destroyed. Resumed from the loop, never
// inside a socket signal. The connections share the state, not the waiter, so
// a signal that comes after the resumption finds it done and does nothing.
class FlushWaiter {
 public:
  explicit FlushWaiter(QPointer<QWebSocket> socket) : socket_(std::move(socket)) {}

  bool await_ready() {
    if (!socket_ || socket_->state() != QAbstractSocket::ConnectedState) {
      state_->error = QStringLiteral("socket closed");
      return true;
    }
    return socket_->bytesToWrite() == 0;
  }

  void await_suspend(std::coroutine_handle<> waiter) {
    state_->waiter = waiter;
    // Deleted from the loop: the last holder may be a signal's own slot.
    receiver_ = std::shared_ptr<QObject>(new QObject(), [](QObject* object) { object->deleteLater(); });
    QWebSocket* socket = socket_.data();
    const auto state = state_;
    QPointer<QObject> receiver = receiver_.get();
    const auto finish = [state, receiver](std::optional<QString> error) {
      if (state->done || !receiver) return;
      state->done = true;
      state->error = std::move(error);
      QTimer::singleShot(0, receiver, [state] { state->waiter.resume(); });
    };
    QObject::connect(socket, &QWebSocket::bytesWritten, receiver_.get(), [socket = socket_, finish] {
      if (socket && socket->bytesToWrite() == 0) finish(std::nullopt);
    });
    QObject::connect(socket, &QWebSocket::disconnected, receiver_.get(), [finish] { finish(QStringLiteral("socket closed")); });
    QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), receiver_.get(),
                     [socket = socket_, finish](QAbstractSocket::SocketError) {
                       finish(socket ? socket->errorString() : QStringLiteral("socket error"));
                     });
    QObject::connect(socket, &QObject::destroyed, receiver_.get(), [finish] { finish(QStringLiteral("socket destroyed")); });
  }

  std::optional<QString> await_resume() { return state_->error; }

 private:
  struct State {
    std::coroutine_handle<> waiter;
    std::optional<QString> error;
    bool done = false;
  };

  QPointer<QWebSocket> socket_;
  std::shared_ptr<QObject> receiver_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace

QCoro::Task<std::optional<QString>> writeBinaryMessage(QPointer<QWebSocket> socket, QByteArray message) {
  if (!socket || socket->state() != QAbstractSocket::ConnectedState) co_return QStringLiteral("socket closed");
  const qint64 written = socket->sendBinaryMessage(message);
  if (written != message.size()) {
    const QString error = socket->errorString();
    co_return error.isEmpty() ? QStringLiteral("message not written") : error;
  }
  FlushWaiter flushed(socket);
  co_return co_await flushed;
}

}  // namespace glidex
