// Writes or reads one value of the secure store on whatever session bus it is
// started on: end-to-end tests use it to fill and inspect private keyrings.
//   glidex_keyring_tool write <account> <key> <value>
//   glidex_keyring_tool read <account> <key>      prints the value, or exits 3 when absent
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <qcoro/qcorotask.h>

#include "engine/plugins/secure_store.h"

namespace {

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
    } else {
      std::fputs("usage: glidex_keyring_tool write <account> <key> <value> | read <account> <key>\n", stderr);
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
