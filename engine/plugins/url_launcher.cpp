/*
 * Opens a URL in the desktop's default application, or only keeps it in record-only mode; share
 * puts the text in the body of a mailto URL and launches that.
 */
#include "engine/plugins/url_launcher.h"

#include <QDesktopServices>
#include <QUrlQuery>

namespace engine {

UrlLauncher::UrlLauncher(QObject* parent) : QObject(parent) {}

QCoro::Task<bool> UrlLauncher::launch(QUrl url) {
  // An invalid URL fails here before it can be recorded, so launched() never holds one.
  if (!url.isValid()) co_return false;
  if (recordOnly_) {
    launched_.push_back(url);
    co_return true;
  }
  co_return QDesktopServices::openUrl(url);
}

QCoro::Task<bool> UrlLauncher::share(QString text) {
  QUrl mail(QStringLiteral("mailto:"));
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("body"), text);
  mail.setQuery(query);
  co_return co_await launch(mail);
}

}  // namespace engine
