/*
 * Checks ArtworkDownload::fetchUrlDataSync against a loopback HTTPS server built in the test.
 * makeCertificates runs openssl once per suite to create a certificate authority and a server
 * certificate for 127.0.0.1. SetUp then starts a fresh ArtworkServer with them and trusts only
 * that authority through the options. The server answers each request path with a picture, an
 * error, a redirect, an oversized body or silence, and each test asserts whether the fetch returns
 * the bytes or nothing.
 */
#include "host/now_playing/artwork_download.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <memory>

#include "tests/support/flat_png.h"

namespace host::testing {
namespace {

using namespace std::chrono_literals;

// A certificate authority and a server certificate for 127.0.0.1, made with the
// openssl command for this run only.
struct TestCertificates {
  // Trusted roots, handed to the client as its certificate authorities.
  QList<QSslCertificate> authority;
  QSslCertificate server;
  QSslKey serverKey;
  // Empty on success; otherwise it holds the openssl error or a note that the files could not be
  // read.
  QString failure;
};

// Returns false and fills failure with the arguments and openssl's stderr when the process does
// not finish within 30 s, crashes or exits nonzero.
bool runOpenssl(const QString& dir, const QStringList& arguments, QString& failure) {
  QProcess process;
  process.setWorkingDirectory(dir);
  process.start(QStringLiteral("openssl"), arguments);
  if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    failure = QStringLiteral("openssl %1: %2").arg(arguments.join(' '), QString::fromUtf8(process.readAllStandardError()));
    return false;
  }
  return true;
}

TestCertificates makeCertificates() {
  TestCertificates made;
  // All files live in this temporary folder, which is deleted when the function returns, so
  // everything is read into memory before then.
  QTemporaryDir dir;
  const QString d = dir.path();
  // Shared key options: a new P-256 EC key, unencrypted through -nodes so it loads without a pass
  // phrase.
  const QStringList ecKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
  {
    QFile ext(d + "/server.ext");
    ext.open(QIODevice::WriteOnly);
    ext.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n"
              "extendedKeyUsage=serverAuth\n");
  }
  // Three steps in order: a self-signed authority, then a server key with a signing request, then
  // that request signed by the authority. The first failure stops the chain and leaves its message
  // in failure.
  if (!runOpenssl(d, QStringList{"req", "-x509"} + ecKey +
                         QStringList{"-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Artwork Test CA",
                                     "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                                     "keyUsage=critical,keyCertSign,cRLSign"},
                  made.failure) ||
      !runOpenssl(d, QStringList{"req"} + ecKey + QStringList{"-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"},
                  made.failure) ||
      !runOpenssl(d, {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                      "-out", "server.pem", "-days", "2", "-extfile", "server.ext"},
                  made.failure)) {
    return made;
  }
  made.authority = QSslCertificate::fromPath(d + "/ca.pem");
  const auto server = QSslCertificate::fromPath(d + "/server.pem");
  if (!server.isEmpty()) made.server = server.front();
  QFile key(d + "/server.key");
  key.open(QIODevice::ReadOnly);
  // Loaded as an EC key to match the -newkey ec options; an unreadable key gives a null QSslKey,
  // which the check below catches.
  made.serverKey = QSslKey(key.readAll(), QSsl::Ec);
  if (made.authority.isEmpty() || made.server.isNull() || made.serverKey.isNull()) made.failure = "unreadable certificates";
  return made;
}

QByteArray pngPicture() { return glidex::test::flatPng(40, 30, Qt::green, QImage::Format_ARGB32); }

// One byte over 10 MiB (10 * 1024 * 1024 + 1 = 10485761), used for bodies that must be refused.
constexpr qint64 kOverLimit = 10 * 1024 * 1024 + 1;

// A small HTTPS server on loopback: one answer per path.
class ArtworkServer {
 public:
  explicit ArtworkServer(const TestCertificates& certificates) {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(certificates.server);
    tls.setPrivateKey(certificates.serverKey);
    // The server presents the authority-signed certificate, which the client trusts only through
    // the authority in the options.
    server_.setSslConfiguration(tls);
    // Takes every waiting connection in a loop, since one signal may stand for several sockets.
    QObject::connect(&server_, &QTcpServer::pendingConnectionAvailable, [this] {
      while (auto* socket = qobject_cast<QSslSocket*>(server_.nextPendingConnection())) serve(socket);
    });
    // Port 0 lets the system pick a free port; SetUp treats a port of 0 afterwards as a failed
    // listen.
    server_.listen(QHostAddress::LocalHost, 0);
  }

  quint16 port() const { return server_.serverPort(); }
  QUrl url(const QString& path) const { return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(port()).arg(path)); }

 private:
  void serve(QSslSocket* socket) {
    // Each socket deletes itself once the connection closes.
    QObject::connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    // Shared with the lambda so that bytes from several readyRead signals build one request.
    auto request = std::make_shared<QByteArray>();
    QObject::connect(socket, &QSslSocket::readyRead, socket, [this, socket, request] {
      request->append(socket->readAll());
      // Waits for the blank line that ends the headers; the path is the second space-separated
      // word, so "GET /art.png HTTP/1.1" gives /art.png.
      if (!request->contains("\r\n\r\n")) return;
      const QByteArray path = request->split(' ').value(1);
      answer(socket, path);
    });
  }

  void answer(QSslSocket* socket, const QByteArray& path) {
    const auto reply = [socket](const QByteArray& status, const QByteArray& headers, const QByteArray& body,
                                bool withLength = true) {
      // Every reply closes the connection after writing, so without a length the body ends at the
      // close.
      QByteArray head = "HTTP/1.1 " + status + "\r\nConnection: close\r\n" + headers;
      if (withLength) head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
      socket->write(head + "\r\n" + body);
      socket->disconnectFromHost();
    };
    const QByteArray base = "https://127.0.0.1:" + QByteArray::number(port());
    if (path == "/art.png") return reply("200 OK", "Content-Type: image/png\r\n", pngPicture());
    // The 404 carries a real picture, so a fetch that kept the body regardless of status would be
    // caught.
    if (path == "/missing") return reply("404 Not Found", "", pngPicture());
    // Redirects to plain http on the same port.
    if (path == "/to-http") return reply("302 Found", "Location: http://127.0.0.1:" + QByteArray::number(port()) + "/art.png\r\n", "");
    if (path == "/to-https") return reply("302 Found", "Location: " + base + "/art.png\r\n", "");
    if (path == "/huge") return reply("200 OK", "", QByteArray(kOverLimit, 'x'));
    // No Content-Length, so the size only becomes known while reading.
    if (path == "/huge-unannounced") return reply("200 OK", "", QByteArray(kOverLimit, 'x'), false);
    // "/silent": never answers.
  }

  QSslServer server_;
};

class ArtworkDownloadTest : public ::testing::Test {
 protected:
  // Certificates are made once for the whole suite, since each openssl run is slow, and every test
  // reuses them.
  static void SetUpTestSuite() { certificates = std::make_unique<TestCertificates>(makeCertificates()); }
  static void TearDownTestSuite() { certificates.reset(); }

  void SetUp() override {
    // Skipped rather than failed when Qt has no TLS backend.
    if (!QSslSocket::supportsSsl()) GTEST_SKIP() << "no TLS backend";
    ASSERT_TRUE(certificates->failure.isEmpty()) << certificates->failure.toStdString();
    server = std::make_unique<ArtworkServer>(*certificates);
    ASSERT_NE(server->port(), 0);
    options.certificateAuthorities = certificates->authority;
  }

  std::optional<QByteArray> fetch(const QString& path) { return ArtworkDownload::fetchUrlDataSync(server->url(path), options); }

  static inline std::unique_ptr<TestCertificates> certificates;
  std::unique_ptr<ArtworkServer> server;
  ArtworkDownload::Options options;
};

TEST_F(ArtworkDownloadTest, ATrustedServersPictureIsDownloaded) {
  EXPECT_EQ(fetch("/art.png"), pngPicture());
  EXPECT_EQ(fetch("/to-https"), pngPicture());  // a redirect that stays on https is followed
}

TEST_F(ArtworkDownloadTest, FailuresGiveNothing) {
  EXPECT_FALSE(fetch("/missing")) << "a body with a status other than 2xx";
  EXPECT_FALSE(fetch("/to-http")) << "a redirect to a less safe scheme";
  EXPECT_FALSE(fetch("/huge")) << "a body over the limit, announced";
  EXPECT_FALSE(fetch("/huge-unannounced")) << "a body over the limit, not announced";
  // Plain http to the HTTPS server's port must give nothing.
  EXPECT_FALSE(ArtworkDownload::fetchUrlDataSync(QUrl("http://127.0.0.1:" + QString::number(server->port()) + "/art.png"),
                                                 options))
      << "not https";

  ArtworkDownload::Options untrusted = options;
  // With an empty list the test authority is not trusted, so the fetch gives nothing.
  untrusted.certificateAuthorities = QList<QSslCertificate>{};
  EXPECT_FALSE(ArtworkDownload::fetchUrlDataSync(server->url("/art.png"), untrusted)) << "a certificate nobody trusts";
}

TEST_F(ArtworkDownloadTest, AServerThatNeverAnswersTimesOut) {
  // Both limits are under half a second, so the 3000 ms bound catches a fetch that waits on
  // /silent indefinitely.
  options.requestTimeout = 300ms;
  options.wait = 450ms;
  QElapsedTimer clock;
  clock.start();
  EXPECT_FALSE(fetch("/silent"));
  EXPECT_LT(clock.elapsed(), 3000);
}

}  // namespace
}  // namespace host::testing
