#pragma once

#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <QWebSocket>
#include <functional>

namespace glidex {

// Watches what a peer sends beneath its messages, which Qt's WebSocket handles
// without telling: the pings it answers by itself, and how much of the peer's
// data waits unread in the socket.
//
// It also bounds that data. Qt takes a frame from the socket only once the
// whole frame has arrived, so the socket must be able to hold the largest frame
// a peer may send; holding that much for every peer all the time would let
// anyone make the desktop buffer it. The socket's read buffer therefore stays
// small and grows (doubling, up to `largest`) only while a frame that does not
// fit is arriving; once Qt has taken it, the buffer is small again. With the
// buffer full the system stops reading, and the peer is held back by its own
// TCP window instead of our memory.
//
// Made a child of the WebSocket, it goes with it.
class FrameWatch : public QObject {
  Q_OBJECT

 public:
  struct Callbacks {
    // A ping arrived (Qt has queued its pong already), with its payload size.
    std::function<void(qsizetype payloadBytes)> ping;
    // Qt has taken every whole frame from what arrived; this much stays unread.
    std::function<void(qint64 unreadBytes)> read;
  };

  FrameWatch(QWebSocket* socket, Callbacks callbacks);

  // The read buffer holds `small` bytes, grown up to `largest` while a frame arrives.
  void setReadBound(qint64 small, qint64 largest);
  // Whether this Qt lets pings be seen; when not, only the bounds hold.
  bool seesPings() const { return seesPings_; }
  // Reads nothing more from the peer: for a connection that is being let go.
  void stopReading();
  // How much the socket may hold unread before it stops reading (0 once stopped).
  qint64 readRoom() const;

  // The watch of a socket, if it has one.
  static FrameWatch* of(const QWebSocket* socket);

 private Q_SLOTS:
  void onPing(const QByteArray& payload);

 private:
  void afterRead();

  QPointer<QWebSocket> socket_;
  QPointer<QTcpSocket> tcp_;
  Callbacks callbacks_;
  qint64 small_ = 0;
  qint64 largest_ = 0;
  bool seesPings_ = false;
  bool stopped_ = false;
};

}  // namespace glidex
