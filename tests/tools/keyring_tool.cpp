// Writes or reads one value of the secure store on whatever session bus it is
// started on, or unlocks that bus's keyring: end-to-end tests use it to fill,
// inspect and open private keyrings.
//   glidex_keyring_tool write <account> <key> <value>
//   glidex_keyring_tool read <account> <key>      prints the value, or exits 3 when absent
//   glidex_keyring_tool unlock <password>         unlocks the default collection, as a
//                                                  person typing the password into the prompt would
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <qcoro/qcorotask.h>

#include "engine/plugins/secure_store.h"

// The Secret Service's own secret encoding is what the keyring's unlock call takes.
#define SECRET_API_SUBJECT_TO_CHANGE 1
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

namespace {

// gnome-keyring's call for unlocking a collection with its password, without a prompt.
bool unlockDefaultCollection(const QByteArray& password) {
  GError* error = nullptr;
  auto report = [&error](const char* what) {
    std::fprintf(stderr, "%s: %s\n", what, error ? error->message : "no answer");
    if (error) g_error_free(error);
    return false;
  };
  std::unique_ptr<SecretService, decltype(&g_object_unref)> service(
      secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &error),
      &g_object_unref);
  if (!service) return report("no Secret Service");
  std::unique_ptr<SecretCollection, decltype(&g_object_unref)> collection(
      secret_collection_for_alias_sync(service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error),
      &g_object_unref);
  if (!collection) return report("no default collection");
  std::unique_ptr<SecretValue, decltype(&secret_value_unref)> value(
      secret_value_new(password.constData(), password.size(), "text/plain"), &secret_value_unref);
  GVariant* secret = secret_service_encode_dbus_secret(service.get(), value.get());
  GVariant* reply = g_dbus_connection_call_sync(
      g_dbus_proxy_get_connection(G_DBUS_PROXY(service.get())), g_dbus_proxy_get_name(G_DBUS_PROXY(service.get())),
      "/org/freedesktop/secrets", "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
      "UnlockWithMasterPassword",
      g_variant_new("(o@(oayays))", g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection.get())), secret), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  if (!reply) return report("the keyring refused to unlock");
  g_variant_unref(reply);
  return true;
}

QCoro::Task<> run(QStringList args, int& status) {
  status = 1;
  try {
    engine::SecureStore store(engine::SecureStoreOptions{args.value(1)});
    if (args.value(0) == QLatin1String("write") && args.size() == 4) {
      co_await store.write(args[2], args[3]);
      status = 0;
    } else if (args.value(0) == QLatin1String("read") && args.size() == 3) {
      const auto value = co_await store.read(args[2]);
      if (value) std::fputs(value->toUtf8().constData(), stdout);
      status = value ? 0 : 3;
    } else if (args.value(0) == QLatin1String("unlock") && args.size() == 2) {
      status = unlockDefaultCollection(args[1].toUtf8()) ? 0 : 1;
    } else {
      std::fputs(
          "usage: glidex_keyring_tool write <account> <key> <value> | read <account> <key> | unlock <password>\n",
          stderr);
      status = 2;
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
  }
  QCoreApplication::exit(status);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  int status = 1;
  QStringList args = QCoreApplication::arguments().mid(1);
  QTimer::singleShot(0, [&] { run(args, status); });
  app.exec();
  return status;
}
