#include "engine/channels/binary_messenger.h"

#include <QDebug>
#include <QMetaObject>
#include <atomic>
#include <deque>
#include <mutex>

namespace engine {

// Queues work onto a messenger's thread. Work posted while earlier work still
// waits joins it: one wake-up of the target thread then runs everything queued
// meanwhile, in the order posted. The lock guards the queue and the target
// pointer, so a reply sent from a pool thread cannot race the messenger's destruction.
class BinaryMessenger::Mailbox : public std::enable_shared_from_this<Mailbox> {
 public:
  explicit Mailbox(BinaryMessenger* target) : target_(target) {}

  // The work runs later on the target's thread; it is dropped if the target is
  // destroyed first.
  void post(std::function<void(BinaryMessenger&)> work) {
    std::lock_guard lock(mutex_);
    if (!target_) return;
    queue_.push_back(std::move(work));
    if (queue_.size() > 1) return;  // the wake-up for the earlier work is on its way
    // Qt discards the wake-up if the target is destroyed first.
    QMetaObject::invokeMethod(target_, [self = shared_from_this()] { self->drain(); }, Qt::QueuedConnection);
  }

  void close() {
    std::lock_guard lock(mutex_);
    target_ = nullptr;
    queue_.clear();
  }

 private:
  // Runs what was queued up to now; work posted meanwhile comes with the next wake-up.
  void drain() {
    std::deque<std::function<void(BinaryMessenger&)>> batch;
    {
      std::lock_guard lock(mutex_);
      batch.swap(queue_);
    }
    for (auto& work : batch) {
      BinaryMessenger* target = nullptr;
      {
        std::lock_guard lock(mutex_);
        target = target_;  // a handler may have destroyed the messenger
      }
      if (!target) return;
      work(*target);
    }
  }

  std::mutex mutex_;
  BinaryMessenger* target_;
  std::deque<std::function<void(BinaryMessenger&)>> queue_;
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
