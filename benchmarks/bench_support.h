#pragma once

#include <QObject>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <vector>

namespace glidex {
class DesktopController;
namespace test {
class PhoneClient;
}
}  // namespace glidex

// What the benchmark programs share: arguments, figures, and an in-process
// control server that lets phones in without a password.
namespace bench {

// Selects the offscreen platform unless one is named; call before QApplication exists.
void preferOffscreenPlatform();
// The positive whole number at argv[index], or the fallback when it is not given.
int argOr(int argc, char** argv, int index, int fallback);
// The value at fraction p (0..1) of the sorted values; 0 for none.
double percentile(std::vector<double> values, double p);
// Drops the library's log lines, console included: a benchmark prints figures only.
void silenceLogs();

// Registers the settings with no password, already loaded, so a phone's "auth" succeeds.
void registerSettingsWithoutPassword();
// Starts the controller's server on a free port; its port, or 0 (with a message) when it does not come up.
quint16 startControlServer(glidex::DesktopController& controller);
// Connects, keys and authenticates a phone.
bool connectPhone(glidex::test::PhoneClient& phone, quint16 port);
void stopControlServer(glidex::DesktopController& controller);

}  // namespace bench

class QWebSocket;
class QWebSocketServer;

namespace bench {

// The CPU time the calling thread has used, in seconds.
double threadCpuSeconds();

// The baseline the control server is measured against: a minimal single-threaded
// server that does the same wire work and nothing else. It sends the handshake
// with a fresh key, keys the connection on the reply, and for every later text
// frame decrypts, parses and acts: "auth" and "ping" are answered in the
// envelope, "mouse_move" goes to onMove.
class MinimalControlServer : public QObject {
 public:
  MinimalControlServer();
  ~MinimalControlServer() override;
  // Listens on a free loopback port; the port, or 0.
  quint16 listen();
  std::function<void(double dx, double dy)> onMove;

 private:
  struct Connection;
  void accept();
  void receive(Connection& connection, const QString& text);
  void reply(Connection& connection, const char* type);

  std::unique_ptr<QWebSocketServer> server_;
  std::vector<std::unique_ptr<Connection>> connections_;
};

}  // namespace bench
