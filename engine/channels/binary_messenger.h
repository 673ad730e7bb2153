#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <unordered_map>

namespace engine {

// The reply slot handed to a message handler. Call it once, from any thread; the
// bytes travel back to the sender's thread. Empty bytes mean "not implemented".
// A reply dropped without being called answers "not implemented".
class BinaryReply {
 public:
  BinaryReply() = default;
  explicit BinaryReply(std::function<void(QByteArray)> deliver);
  BinaryReply(BinaryReply&&) noexcept;
  BinaryReply& operator=(BinaryReply&&) noexcept;
  BinaryReply(const BinaryReply&) = delete;
  BinaryReply& operator=(const BinaryReply&) = delete;
  ~BinaryReply();

  void operator()(QByteArray bytes);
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
  static void pair(BinaryMessenger& a, BinaryMessenger& b);

  // Installs (or, with an empty handler, removes) the handler for a channel name.
  // Called on this messenger's thread.
  void setMessageHandler(const QString& channel, MessageHandler handler);

  // Sends a message to the peer. onReply, when given, runs later on this
  // messenger's thread. With no handler on the peer the reply is empty.
  void send(const QString& channel, const QByteArray& message, ReplyHandler onReply = {});

 private:
  void deliver(const QString& channel, const QByteArray& message, BinaryReply reply);

  QPointer<BinaryMessenger> peer_;
  std::unordered_map<QString, MessageHandler> handlers_;
};

}  // namespace engine
