/*
 * Fetches an https body synchronously. A private QEventLoop runs until the reply finishes or a
 * single-shot deadline fires, and the body size is checked while it streams and again in a capped
 * final read.
 */
#include "host/now_playing/artwork_download.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>
#include <memory>

namespace host {
namespace {

constexpr int kMostRedirects = 5;

}  // namespace

std::optional<QByteArray> ArtworkDownload::fetchUrlDataSync(const QUrl& address, const Options& options) {
  if (!address.isValid() || address.scheme() != QLatin1String("https")) return std::nullopt;

  QNetworkAccessManager manager;
  QNetworkRequest request(address);
  // NoLessSafeRedirectPolicy keeps a redirect from leaving https for http, and more than
  // kMostRedirects hops fail the reply.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  request.setMaximumRedirectsAllowed(kMostRedirects);
  request.setTransferTimeout(static_cast<int>(options.requestTimeout.count()));
  if (options.certificateAuthorities) {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates(*options.certificateAuthorities);
    request.setSslConfiguration(tls);
  }

  const std::unique_ptr<QNetworkReply> reply(manager.get(request));
  // Set once, so a second over-limit signal does not abort again. It is checked after the loop
  // because an aborted reply also finishes.
  bool tooLarge = false;
  const auto refuseWhenLarger = [&](qint64 length) {
    if (length > options.largestBody && !tooLarge) {
      tooLarge = true;
      reply->abort();
    }
  };
  QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, [&] {
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid()) refuseWhenLarger(length.toLongLong());
  });
  QObject::connect(reply.get(), &QNetworkReply::downloadProgress,
                   [&](qint64 received, qint64) { refuseWhenLarger(received); });

  QEventLoop loop;
  QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
  deadline.start(options.wait);
  // Skipped when the reply has already finished, since its finished signal would not come again
  // and the loop would wait out the whole deadline.
  if (!reply->isFinished()) loop.exec();

  if (!reply->isFinished()) {
    reply->abort();
    return std::nullopt;
  }
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (tooLarge || reply->error() != QNetworkReply::NoError || status < 200 || status > 299) return std::nullopt;
  // Reading one byte past the limit lets an oversized body show itself by its size even when no
  // signal caught it.
  QByteArray body = reply->read(options.largestBody + 1);
  if (body.size() > options.largestBody) return std::nullopt;
  return body;
}

}  // namespace host
