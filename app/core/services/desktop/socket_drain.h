#pragma once

#include <QMetaObject>
#include <QPointer>
#include <QWebSocket>
#include <coroutine>

namespace glidex {

// Awaiting drained() resumes once the socket holds at most
// `bound` bytes not yet handed to the system, or has closed. A sender that waits
// on it after each frame keeps its memory flat and goes at the receiver's pace.
// Use it as a named local: `SocketDrain drain(socket, bound); co_await drain.drained();`.
class SocketDrain {
 public:
  SocketDrain(QWebSocket* socket, qint64 bound) : socket_(socket), bound_(bound) {}
  ~SocketDrain();
  SocketDrain(const SocketDrain&) = delete;
  SocketDrain& operator=(const SocketDrain&) = delete;

  // Plain pointer: the named SocketDrain outlives the wait.
  struct Awaiter {
    SocketDrain* drain;
    bool await_ready() const { return drain->isDrained(); }
    void await_suspend(std::coroutine_handle<> waiter) { drain->suspend(waiter); }
    void await_resume() const noexcept {}
  };
  Awaiter drained() { return Awaiter{this}; }

 private:
  bool isDrained() const;
  void suspend(std::coroutine_handle<> waiter);
  void check();

  QPointer<QWebSocket> socket_;
  qint64 bound_;
  std::coroutine_handle<> waiter_;
  QMetaObject::Connection written_;
  QMetaObject::Connection closed_;
  QMetaObject::Connection destroyed_;
};

}  // namespace glidex
