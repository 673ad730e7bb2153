#include "engine/plugins/secure_store.h"

#include <QFuture>
#include <QFutureWatcher>
#include <QPromise>
#include <QThreadPool>
#include <QTimer>
#include <qcoro/qcorofuture.h>
#include <string>
#include <utility>

// GLib names a struct member "signals", which Qt defines as a macro.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

namespace engine {
namespace {

const SecretSchema& schema() {
  static const SecretSchema instance = [] {
    SecretSchema s{};
    s.name = "com.glidex.SecureStore";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"key", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return instance;
}

struct GErrorDeleter {
  void operator()(GError* error) const { g_error_free(error); }
};
struct GObjectDeleter {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct HashTableDeleter {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct SecretValueDeleter {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};

using ErrorPtr = std::unique_ptr<GError, GErrorDeleter>;
using ServicePtr = std::unique_ptr<SecretService, GObjectDeleter>;
using AttributesPtr = std::unique_ptr<GHashTable, HashTableDeleter>;
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueDeleter>;

[[noreturn]] void fail(const std::string& what, GError* raw) {
  ErrorPtr error(raw);
  std::string message = what;
  if (error && error->message) message += ": " + std::string(error->message);
  throw SecureStoreError(message);
}

// One item's identity. The strings are copied so the job owns everything it uses.
struct ItemRef {
  std::string account;
  std::string key;

  AttributesPtr attributes() const {
    // The table borrows the strings; they live as long as this ItemRef.
    AttributesPtr table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    g_hash_table_insert(table.get(), const_cast<char*>("key"), const_cast<char*>(key.c_str()));
    return table;
  }
};

using CancellablePtr = std::shared_ptr<GCancellable>;

CancellablePtr newCancellable() {
  return CancellablePtr(g_cancellable_new(), [](GCancellable* c) { g_object_unref(c); });
}

[[noreturn]] void failRead(const char* what, GError* raw, GCancellable* cancellable) {
  if (cancellable && g_cancellable_is_cancelled(cancellable)) {
    ErrorPtr dropped(raw);
    throw SecureStoreError("The keyring did not answer in time, so the value could not be read");
  }
  fail(what, raw);
}

// Opened per operation: a keyring that restarted in between is simply found again.
ServicePtr openService(GCancellable* cancellable = nullptr) {
  GError* error = nullptr;
  SecretService* service =
      secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, cancellable, &error);
  if (!service) failRead("No Secret Service is available, so nothing can be stored securely", error, cancellable);
  return ServicePtr(service);
}

struct ItemListDeleter {
  void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};
using ItemListPtr = std::unique_ptr<GList, ItemListDeleter>;

// The first item with these attributes, locked or not; null when there is none.
// (secret_service_lookup answers "absent" for an item it could not unlock, which
// would read a locked keyring's password as no password at all.)
ItemListPtr findItem(SecretService* service, const ItemRef& item, SecretSearchFlags flags,
                     GCancellable* cancellable = nullptr) {
  auto attributes = item.attributes();
  GError* error = nullptr;
  ItemListPtr found(secret_service_search_sync(service, &schema(), attributes.get(), flags, cancellable, &error));
  if (error) failRead("The keyring could not be read", error, cancellable);
  return found;
}

std::optional<QString> lookup(const ItemRef& item, GCancellable* cancellable) {
  // Queued behind an operation that outlived this read's time: give up at once.
  if (g_cancellable_is_cancelled(cancellable)) failRead("", nullptr, cancellable);
  auto service = openService(cancellable);
  const auto found = findItem(service.get(), item,
                              static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), cancellable);
  if (!found) return std::nullopt;
  auto* secretItem = static_cast<SecretItem*>(found->data);
  if (secret_item_get_locked(secretItem)) fail("The keyring is locked, so the value could not be read", nullptr);
  SecretValuePtr value(secret_item_get_secret(secretItem));
  if (!value) fail("The keyring did not hand out the value", nullptr);
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  return QString::fromUtf8(bytes, static_cast<qsizetype>(length));
}

bool store(const ItemRef& item, const QByteArray& utf8) {
  auto service = openService();
  auto attributes = item.attributes();
  SecretValuePtr value(secret_value_new(utf8.constData(), utf8.size(), "text/plain"));
  const std::string label = "Glidex (" + item.key + ")";
  GError* error = nullptr;
  if (!secret_service_store_sync(service.get(), &schema(), attributes.get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                 value.get(), nullptr, &error)) {
    fail("The keyring refused the value", error);
  }
  return true;
}

bool clear(const ItemRef& item) {
  auto service = openService();
  auto attributes = item.attributes();
  GError* error = nullptr;
  if (secret_service_clear_sync(service.get(), &schema(), attributes.get(), nullptr, &error)) return true;
  if (error) fail("The keyring could not delete the value", error);
  // False without an error: nothing was deleted, either because nothing is stored
  // or because the item sits in a locked collection (then it is still there).
  if (findItem(service.get(), item, SECRET_SEARCH_NONE)) {
    fail("The keyring is locked, so the value could not be deleted", nullptr);
  }
  return true;
}

}  // namespace

SecureStore::SecureStore(SecureStoreOptions options)
    : options_(std::move(options)), worker_(std::make_unique<QThreadPool>()) {
  worker_->setMaxThreadCount(1);
}

// The worker's destructor waits for the operation in progress.
SecureStore::~SecureStore() = default;

void SecureStore::setInterceptorForTests(Interceptor interceptor) {
  interceptor_ = interceptor ? std::make_shared<Interceptor>(std::move(interceptor)) : nullptr;
}

template <class Result>
QFuture<Result> SecureStore::submit(std::function<Result()> job) {
  auto promise = std::make_shared<QPromise<Result>>();
  QFuture<Result> future = promise->future();
  promise->start();
  worker_->start([promise, job = std::move(job)] {
    try {
      promise->addResult(job());
    } catch (...) {
      promise->setException(std::current_exception());
    }
    promise->finish();
  });
  return future;
}

// The job is queued before the first wait (and outside any co_await expression),
// so operations keep their call order. A read answers by its deadline whatever the
// worker does; the worker's call is cancelled then too, so libsecret returns from
// a D-Bus call or a prompt that would otherwise wait for ever.
QCoro::Task<std::optional<QString>> SecureStore::read(const QString& key) {
  const ItemRef item{options_.account.toStdString(), key.toStdString()};
  const CancellablePtr cancellable = newCancellable();
  QFuture<std::optional<QString>> answer =
      submit<std::optional<QString>>([item, cancellable, interceptor = interceptor_, key] {
        if (interceptor) (*interceptor)("read", key);
        return lookup(item, cancellable.get());
      });

  // Settled once, on this thread: by the worker's answer or by the deadline.
  struct Pending {
    QPromise<std::optional<QString>> promise;
    bool settled = false;
  };
  auto pending = std::make_shared<Pending>();
  pending->promise.start();
  QFuture<std::optional<QString>> settledAnswer = pending->promise.future();
  auto* watcher = new QFutureWatcher<std::optional<QString>>();
  QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, pending] {
    watcher->deleteLater();
    if (std::exchange(pending->settled, true)) return;
    try {
      pending->promise.addResult(watcher->future().result());
    } catch (...) {
      pending->promise.setException(std::current_exception());
    }
    pending->promise.finish();
  });
  watcher->setFuture(answer);
  QTimer::singleShot(options_.readTimeout, [pending, cancellable] {
    g_cancellable_cancel(cancellable.get());
    if (std::exchange(pending->settled, true)) return;
    pending->promise.setException(
        std::make_exception_ptr(SecureStoreError("The keyring did not answer in time, so the value could not be read")));
    pending->promise.finish();
  });
  co_return co_await settledAnswer;
}

QCoro::Task<> SecureStore::write(const QString& key, const QString& value) {
  const ItemRef item{options_.account.toStdString(), key.toStdString()};
  QFuture<bool> done = submit<bool>([item, utf8 = value.toUtf8(), interceptor = interceptor_, key] {
    if (interceptor) (*interceptor)("write", key);
    return store(item, utf8);
  });
  co_await done;
}

QCoro::Task<> SecureStore::remove(const QString& key) {
  const ItemRef item{options_.account.toStdString(), key.toStdString()};
  QFuture<bool> done = submit<bool>([item, interceptor = interceptor_, key] {
    if (interceptor) (*interceptor)("remove", key);
    return clear(item);
  });
  co_await done;
}

}  // namespace engine
