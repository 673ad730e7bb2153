#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace engine {

// The reply slot handed to a message handler. Call it once, from any thread; the
// bytes travel back to the sender's thread. Empty bytes mean "not implemented".
// Copies share one slot (so a reply can ride in a std::function to a worker
// thread): the first call answers, later calls are ignored, and when the last
// copy goes away unanswered the sender gets "not implemented".
class BinaryReply {
 public:
  BinaryReply() = default;
  explicit BinaryReply(std::function<void(QByteArray)> deliver);

  void operator()(QByteArray bytes) const;
  bool pending() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// One side of the engine's messenger. Two messengers are paired: one lives on the
// library's thread, the other on the host's thread. Messages and replies cross as
// encoded bytes through queued invocations, so a reply never arrives inside the
// call that sent the message, and messages and replies keep their order.
class BinaryMessenger : public QObject {
  Q_OBJECT

 public:
  using MessageHandler = std::function<void(const QByteArray& message, BinaryReply reply)>;
  using ReplyHandler = std::function<void(const QByteArray& reply)>;

  explicit BinaryMessenger(QObject* parent = nullptr);
  ~BinaryMessenger() override;

  // Connects two messengers; each one's send reaches the other's handlers.
  // Pair them before either is used; either may later move to its own thread.
  static void pair(BinaryMessenger& a, BinaryMessenger& b);

  // Installs (or, with an empty handler, removes) the handler for a channel name.
  // Safe from any thread; the handler always runs on this messenger's thread.
  void setMessageHandler(const QString& channel, MessageHandler handler);

  // Sends a message to the peer. onReply, when given, runs later on this
  // messenger's thread. With no handler on the peer (or no peer) the reply is empty.
  // Called on this messenger's thread.
  void send(const QString& channel, const QByteArray& message, ReplyHandler onReply = {});

  // Where work for a messenger is queued from any thread; outlives the messenger,
  // after which queued work is dropped.
  class Mailbox;

 private:
  void deliver(const QString& channel, const QByteArray& message, const BinaryReply& reply);

  std::shared_ptr<Mailbox> mailbox_;
  std::shared_ptr<Mailbox> peer_;
  mutable std::mutex handlersMutex_;
  std::unordered_map<QString, MessageHandler> handlers_;
};

}  // namespace engine
