#pragma once

#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <stdexcept>

class QThreadPool;
template <typename T>
class QFuture;

namespace engine {

// The keyring could not answer: no Secret Service on the session bus, a locked
// collection the user did not unlock, a refused write... The message says which.
class SecureStoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct SecureStoreOptions {
  // Every item carries this as its "account" attribute; stores with different
  // accounts never see each other's items (tests use one of their own).
  QString account = QStringLiteral("default");
  // A read that has not answered by then fails as unreadable: a hung keyring daemon
  // must not hold its caller.
  std::chrono::milliseconds readTimeout{5000};
};

// Secrets kept in the desktop's keyring through the Secret Service (libsecret),
// under a schema of our own. Nothing is ever written anywhere else: without a
// Secret Service every operation fails with SecureStoreError.
//
// libsecret's calls block on D-Bus, so they run on one worker thread of the
// store; callers on the GUI thread co_await the answer. Operations run one at a
// time in the order they were called, so a later write always lands last.
class SecureStore {
 public:
  explicit SecureStore(SecureStoreOptions options = {});
  ~SecureStore();
  SecureStore(const SecureStore&) = delete;
  SecureStore& operator=(const SecureStore&) = delete;

  const SecureStoreOptions& options() const { return options_; }

  // Test seam: runs on the store's worker before each operation ("read", "write",
  // "remove") with its key. It may throw (a locked keyring) or wait (a hung one).
  using Interceptor = std::function<void(const char* operation, const QString& key)>;
  void setInterceptorForTests(Interceptor interceptor);

  // The stored text; none when the key is absent, that is when the Secret Service
  // knows no matching item, locked or not. Throws SecureStoreError when the keyring
  // cannot be read within options().readTimeout, which is not the same as absent: a
  // locked item is unreadable, at once. The first operation that meets a locked
  // keyring asks the Secret Service to unlock it with the desktop's own prompt and
  // leaves that prompt to the person, for as long as it takes; nothing waits for it.
  // Later operations do not ask again, but succeed as soon as someone has unlocked
  // the keyring (through the prompt or in a keyring manager).
  QCoro::Task<std::optional<QString>> read(const QString& key);
  // Throws SecureStoreError at once while the keyring is locked.
  QCoro::Task<> write(const QString& key, const QString& value);
  // Deleting an absent key is not an error.
  QCoro::Task<> remove(const QString& key);

 private:
  template <class Result>
  QFuture<Result> submit(std::function<Result()> job);

  SecureStoreOptions options_;
  std::shared_ptr<Interceptor> interceptor_;
  std::shared_ptr<std::atomic<bool>> unlockAsked_;
  std::unique_ptr<QThreadPool> worker_;
};

}  // namespace engine
