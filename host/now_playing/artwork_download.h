#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QUrl>
#include <chrono>
#include <optional>

namespace host {

// Downloads artwork over HTTPS, waiting for it on the calling thread (a
// background thread of the host) with an event loop of its own.
class ArtworkDownload {
 public:
  struct Options {
    std::chrono::milliseconds requestTimeout{3000};
    // The caller waits at most this long; a download still running then is cancelled.
    std::chrono::milliseconds wait{3500};
    qint64 largestBody = 10 * 1024 * 1024;
    // Trusted certificate authorities instead of the system's (tests).
    std::optional<QList<QSslCertificate>> certificateAuthorities;
  };

  // The body of a 2xx answer to a GET of an https address; none for any other
  // scheme, a redirect to a less safe scheme, a TLS or network error, another
  // status, a body larger than the limit, or no answer in time.
  static std::optional<QByteArray> fetchUrlDataSync(const QUrl& address, const Options& options);
  static std::optional<QByteArray> fetchUrlDataSync(const QUrl& address) { return fetchUrlDataSync(address, Options{}); }
};

}  // namespace host
