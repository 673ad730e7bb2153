#include "engine/channels/binary_messenger.h"

#include <QDebug>
#include <QMetaObject>
#include <atomic>
#include <mutex>

namespace engine {

// Queues work onto a messenger's thread. The lock only guards the target pointer,
// so a reply sent from a pool thread cannot race the messenger's destruction.
class BinaryMessenger::Mailbox {
 public:
  explicit Mailbox(BinaryMessenger* target) : target_(target) {}

  // The work runs later on the target's thread; Qt discards it if the target is
  // destroyed first.
  void post(std::function<void(BinaryMessenger&)> work) {
    std::lock_guard lock(mutex_);
    if (!target_) return;
    QMetaObject::invokeMethod(
        target_, [target = target_, work = std::move(work)] { work(*target); }, Qt::QueuedConnection);
  }

  void close() {
    std::lock_guard lock(mutex_);
    target_ = nullptr;
  }

 private:
  std::mutex mutex_;
  BinaryMessenger* target_;
};

struct BinaryReply::State {
  explicit State(std::function<void(QByteArray)> deliver) : deliver(std::move(deliver)) {}
  ~State() {
    if (!answered.exchange(true) && deliver) deliver(QByteArray());
  }

  std::function<void(QByteArray)> deliver;
  std::atomic<bool> answered{false};
};

BinaryReply::BinaryReply(std::function<void(QByteArray)> deliver)
    : state_(std::make_shared<State>(std::move(deliver))) {}

void BinaryReply::operator()(QByteArray bytes) const {
  if (!state_) return;
  if (state_->answered.exchange(true)) {
    qWarning("BinaryReply answered more than once; the later answer is ignored");
    return;
  }
  if (state_->deliver) state_->deliver(std::move(bytes));
}

bool BinaryReply::pending() const {
  return state_ && !state_->answered.load();
}

BinaryMessenger::BinaryMessenger(QObject* parent) : QObject(parent), mailbox_(std::make_shared<Mailbox>(this)) {}

BinaryMessenger::~BinaryMessenger() {
  mailbox_->close();
}

void BinaryMessenger::pair(BinaryMessenger& a, BinaryMessenger& b) {
  a.peer_ = b.mailbox_;
  b.peer_ = a.mailbox_;
}

void BinaryMessenger::setMessageHandler(const QString& channel, MessageHandler handler) {
  std::lock_guard lock(handlersMutex_);
  if (handler) {
    handlers_[channel] = std::move(handler);
  } else {
    handlers_.erase(channel);
  }
}

void BinaryMessenger::send(const QString& channel, const QByteArray& message, ReplyHandler onReply) {
  BinaryReply reply;
  if (onReply) {
    // The answer always travels through our own queue, so it never runs inside
    // this call, even when the peer answers at once on the same thread.
    std::weak_ptr<Mailbox> home = mailbox_;
    auto handler = std::make_shared<ReplyHandler>(std::move(onReply));
    reply = BinaryReply([home, handler](QByteArray bytes) {
      if (auto mailbox = home.lock()) {
        mailbox->post([handler, bytes = std::move(bytes)](BinaryMessenger&) { (*handler)(bytes); });
      }
    });
  }
  if (!peer_) {
    reply(QByteArray());
    return;
  }
  peer_->post([channel, message, reply](BinaryMessenger& peer) { peer.deliver(channel, message, reply); });
}

void BinaryMessenger::deliver(const QString& channel, const QByteArray& message, const BinaryReply& reply) {
  MessageHandler handler;  // a copy: it may replace itself while it runs
  {
    std::lock_guard lock(handlersMutex_);
    const auto it = handlers_.find(channel);
    if (it != handlers_.end()) handler = it->second;
  }
  if (!handler) {
    reply(QByteArray());
    return;
  }
  try {
    handler(message, reply);
  } catch (const std::exception& e) {
    qWarning().noquote() << "Message handler for" << channel << "threw:" << e.what();
  } catch (...) {
    qWarning().noquote() << "Message handler for" << channel << "threw";
  }
}

}  // namespace engine
