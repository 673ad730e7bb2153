#include "engine/plugins/secure_store.h"

#include <QFuture>
#include <QFutureWatcher>
#include <QPromise>
#include <QThreadPool>
#include <QTimer>
#include <atomic>
#include <qcoro/qcorofuture.h>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// An item removed or replaced while a read looked at it (a write of the same key
// swaps the item, and other programs change the keyring at any time): the read
// starts again instead of failing.
struct ItemVanished {};

bool isVanished(const GError* error) {
  if (!error) return false;
  // gnome-keyring answers a call on an item path it no longer has as an unknown
  // method ("No such secret item at path ...").
  if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD)) {
    return true;
  }
  std::unique_ptr<gchar, decltype(&g_free)> remote(g_dbus_error_get_remote_error(error), &g_free);
  return remote && std::string_view(remote.get()) == "org.freedesktop.Secret.Error.NoSuchObject";
}

[[noreturn]] void failReadUnlessVanished(const char* what, GError* raw, GCancellable* cancellable) {
  if (isVanished(raw)) {
    ErrorPtr dropped(raw);
    throw ItemVanished{};
  }
  failRead(what, raw, cancellable);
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

// Items are searched by their attributes alone, without the schema's name: a
// keyring that was locked when its daemon started knows only the attributes of
// its items (the name is sealed with the secret), so a search that names the
// schema finds nothing there and a locked password would read as no password.
const SecretSchema& searchSchema() {
  static const SecretSchema instance = [] {
    SecretSchema s = schema();
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    return s;
  }();
  return instance;
}

// Every item with these attributes, locked or not, nothing unlocked or loaded.
ItemListPtr findItems(SecretService* service, const ItemRef& item, GCancellable* cancellable = nullptr) {
  auto attributes = item.attributes();
  GError* error = nullptr;
  ItemListPtr found(secret_service_search_sync(service, &searchSchema(), attributes.get(), SECRET_SEARCH_ALL,
                                               cancellable, &error));
  if (error) failReadUnlessVanished("The keyring could not be read", error, cancellable);
  return found;
}

// Locked itself or kept in a locked collection: its value cannot be read now.
bool isLocked(SecretService* service, SecretItem* item, GCancellable* cancellable) {
  if (secret_item_get_locked(item)) return true;
  GError* error = nullptr;
  if (!secret_service_load_collections_sync(service, cancellable, &error)) {
    failReadUnlessVanished("The keyring could not be read", error, cancellable);
  }
  const std::string itemPath = g_dbus_proxy_get_object_path(G_DBUS_PROXY(item));
  ItemListPtr collections(secret_service_get_collections(service));
  for (GList* at = collections.get(); at; at = at->next) {
    auto* collection = static_cast<SecretCollection*>(at->data);
    const std::string prefix = std::string(g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection))) + "/";
    if (itemPath.compare(0, prefix.size(), prefix) == 0) return secret_collection_get_locked(collection);
  }
  return false;
}

bool anyLocked(SecretService* service, GList* items, GCancellable* cancellable) {
  for (GList* at = items; at; at = at->next) {
    if (isLocked(service, static_cast<SecretItem*>(at->data), cancellable)) return true;
  }
  return false;
}

bool isOurs(SecretItem* item) {
  std::unique_ptr<gchar, decltype(&g_free)> name(secret_item_get_schema_name(item), &g_free);
  return name && std::string(name.get()) == schema().name;
}

struct VariantDeleter {
  void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantDeleter>;

std::string objectPath(gpointer proxy) { return g_dbus_proxy_get_object_path(G_DBUS_PROXY(proxy)); }

// Bounds each of the two calls below, which a healthy keyring answers at once.
constexpr int kUnlockCallTimeoutMs = 5000;

// Asks the Secret Service to unlock these objects with the desktop's own prompt, and
// leaves the prompt to the person: Unlock hands back a prompt, Prompt puts it on
// screen and returns at once, and nothing waits for its outcome, so no operation of
// the store is held while nobody answers. The prompt is never dismissed either, not
// even when the program quits (gnome-keyring 42 aborts when a prompt it is showing
// is dismissed); hence plain D-Bus calls without a cancellable, where libsecret's
// unlock would dismiss its prompt when cancelled. A refused request leaves the
// keyring locked, which every later operation reports.
void requestUnlock(SecretService* service, const std::vector<std::string>& paths) {
  GDBusConnection* bus = g_dbus_proxy_get_connection(G_DBUS_PROXY(service));
  const gchar* name = g_dbus_proxy_get_name(G_DBUS_PROXY(service));
  GVariantBuilder objects;
  g_variant_builder_init(&objects, G_VARIANT_TYPE("ao"));
  for (const std::string& path : paths) g_variant_builder_add(&objects, "o", path.c_str());
  GError* error = nullptr;
  VariantPtr reply(g_dbus_connection_call_sync(bus, name, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                                               "Unlock", g_variant_new("(ao)", &objects), G_VARIANT_TYPE("(aoo)"),
                                               G_DBUS_CALL_FLAGS_NONE, kUnlockCallTimeoutMs, nullptr, &error));
  if (!reply) {
    ErrorPtr dropped(error);
    return;
  }
  VariantPtr prompt(g_variant_get_child_value(reply.get(), 1));
  const gchar* promptPath = g_variant_get_string(prompt.get(), nullptr);
  if (std::string_view(promptPath) == "/") return;  // nothing needed a person
  VariantPtr shown(g_dbus_connection_call_sync(bus, name, promptPath, "org.freedesktop.Secret.Prompt", "Prompt",
                                               g_variant_new("(s)", ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                               kUnlockCallTimeoutMs, nullptr, &error));
  if (!shown) ErrorPtr dropped(error);
}

// Once per store: the prompt is for the person at the desktop when the program
// starts, not for every phone that tries to authenticate meanwhile.
void requestUnlockOnce(SecretService* service, const std::vector<std::string>& paths, std::atomic<bool>& unlockAsked) {
  if (!unlockAsked.exchange(true)) requestUnlock(service, paths);
}

std::vector<std::string> pathsOf(GList* items) {
  std::vector<std::string> paths;
  for (GList* at = items; at; at = at->next) paths.push_back(objectPath(at->data));
  return paths;
}

// "Absent" only when the Secret Service knows of no matching item, locked or not;
// an item that stays locked (or sits in a locked collection) is unreadable.
std::optional<QString> lookupOnce(const ItemRef& item, GCancellable* cancellable, std::atomic<bool>& unlockAsked) {
  // Queued behind an operation that outlived this read's time: give up at once.
  if (g_cancellable_is_cancelled(cancellable)) failRead("", nullptr, cancellable);
  auto service = openService(cancellable);
  auto found = findItems(service.get(), item, cancellable);
  if (!found) return std::nullopt;
  if (anyLocked(service.get(), found.get(), cancellable)) {
    requestUnlockOnce(service.get(), pathsOf(found.get()), unlockAsked);
    fail("The keyring is locked, so the value could not be read", nullptr);
  }
  for (GList* at = found.get(); at; at = at->next) {
    auto* secretItem = static_cast<SecretItem*>(at->data);
    // Found by attributes alone: another program's item with the same ones is not ours.
    if (!isOurs(secretItem)) continue;
    GError* error = nullptr;
    if (!secret_item_load_secret_sync(secretItem, cancellable, &error)) {
      failReadUnlessVanished("The keyring did not hand out the value", error, cancellable);
    }
    SecretValuePtr value(secret_item_get_secret(secretItem));
    if (!value) fail("The keyring did not hand out the value", nullptr);
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return QString::fromUtf8(bytes, static_cast<qsizetype>(length));
  }
  return std::nullopt;
}

std::optional<QString> lookup(const ItemRef& item, GCancellable* cancellable, std::atomic<bool>& unlockAsked) {
  constexpr int kAttempts = 3;
  for (int attempt = 1;; ++attempt) {
    try {
      return lookupOnce(item, cancellable, unlockAsked);
    } catch (const ItemVanished&) {
      if (attempt == kAttempts) fail("The keyring kept changing while it was read, so the value could not be read", nullptr);
    }
  }
}

// libsecret answers a write into a locked collection with the unlock prompt and
// waits for the person, holding the store's worker and asking again: a write into
// the locked default collection fails at once instead, asking for the unlock if
// nobody has yet.
void refuseWhileLocked(SecretService* service, std::atomic<bool>& unlockAsked) {
  GError* error = nullptr;
  std::unique_ptr<SecretCollection, GObjectDeleter> collection(
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error));
  if (error) fail("The keyring could not be read", error);
  if (!collection || !secret_collection_get_locked(collection.get())) return;
  requestUnlockOnce(service, {objectPath(collection.get())}, unlockAsked);
  fail("The keyring is locked, so the value could not be saved", nullptr);
}

bool store(const ItemRef& item, const QByteArray& utf8, std::atomic<bool>& unlockAsked) {
  auto service = openService();
  refuseWhileLocked(service.get(), unlockAsked);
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
  try {
    const auto found = findItems(service.get(), item);
    if (found && anyLocked(service.get(), found.get(), nullptr)) {
      fail("The keyring is locked, so the value could not be deleted", nullptr);
    }
  } catch (const ItemVanished&) {
    // Removed by someone else while we looked: it is gone, as asked.
  }
  return true;
}

}  // namespace

SecureStore::SecureStore(SecureStoreOptions options)
    : options_(std::move(options)),
      unlockAsked_(std::make_shared<std::atomic<bool>>(false)),
      worker_(std::make_unique<QThreadPool>()) {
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
// a D-Bus call that would otherwise wait for ever (none of them shows a prompt).
QCoro::Task<std::optional<QString>> SecureStore::read(const QString& key) {
  const ItemRef item{options_.account.toStdString(), key.toStdString()};
  const CancellablePtr cancellable = newCancellable();
  QFuture<std::optional<QString>> answer =
      submit<std::optional<QString>>([item, cancellable, interceptor = interceptor_, key, unlockAsked = unlockAsked_] {
        if (interceptor) (*interceptor)("read", key);
        return lookup(item, cancellable.get(), *unlockAsked);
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
  QFuture<bool> done = submit<bool>([item, utf8 = value.toUtf8(), interceptor = interceptor_, key,
                                     unlockAsked = unlockAsked_] {
    if (interceptor) (*interceptor)("write", key);
    return store(item, utf8, *unlockAsked);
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
