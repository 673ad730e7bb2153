#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTcpSocket>
#include <functional>
#include <memory>
#include <optional>

#include "tests/support/phone_crypto.h"

namespace bench {

// A WebSocket client on a bare TCP socket bound to a loopback address of its
// choosing, driven by the event loop of the thread it lives on. It sends what
// a client library would not (ping frames as fast as the socket takes them, a
// message announced and never finished), from as many addresses as a flood
// needs. After the upgrade it can answer the desktop's handshake like a phone
// and then send "auth"; it reads everything the desktop sends and keeps none of
// it but the types of the messages it can decrypt.
class RawLoopbackClient : public QObject {
 public:
  enum class Stage { Closed, Connecting, Upgraded, Keyed, Authenticated };

  struct Steps {
    bool keyExchange = false;                  // answer the handshake
    bool authenticate = false;                 // then send "auth"
    std::optional<QString> password;           // with this password (none: no "data")
  };

  RawLoopbackClient(QString address, quint16 port, Steps steps, QObject* parent = nullptr);
  ~RawLoopbackClient() override;

  // Connects (again, after a close) and walks the steps.
  void open();
  void abort();
  Stage stage() const { return stage_; }

  void write(const QByteArray& bytes);
  qint64 bytesToWrite() const;
  // One encrypted text message ({"type", "data"} JSON) under the session key.
  void sendEncrypted(const QString& json);
  const QString& address() const { return address_; }

  // Called on every stage reached; Closed when the connection has ended (or failed).
  std::function<void(Stage)> onStage;
  // The socket handed bytes on to the kernel.
  std::function<void()> onWritten;
  // The type of each message the desktop sent that decrypted.
  std::function<void(const QString& type)> onMessage;

 private:
  void read();
  void handleText(const QByteArray& payload);
  void reach(Stage stage);
  void closed();

  QString address_;
  quint16 port_;
  Steps steps_;
  std::unique_ptr<QTcpSocket> socket_;
  glidex::test::PhoneCrypto crypto_;
  QByteArray received_;
  Stage stage_ = Stage::Closed;
};

}  // namespace bench
