#pragma once

#include <QImage>
#include <QString>
#include <QWidget>
#include <vector>

namespace glidex {

// The modules of a QR code: true is dark. Made with libqrencode, error
// correction L, the smallest version that holds the text.
struct QrMatrix {
  int size = 0;
  std::vector<bool> modules;
  bool dark(int x, int y) const { return modules[static_cast<size_t>(y) * size + x]; }
};

// The pairing card: the QR code of "address:port", "Scan to Connect" and the
// pairing text again, on a white card.
class ServerQRCode : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kCodeSize = 160;   // points, quiet zone included
  static constexpr int kQuietZone = 10;

  ServerQRCode(QString address, int port, QWidget* parent = nullptr);

  QString address() const { return address_; }
  int port() const { return port_; }
  QString pairingText() const;

  // Throws std::runtime_error when the text cannot be encoded.
  static QrMatrix encode(const QString& text);
  // The code drawn on white: round dots, round finder eyes, in #1B1226.
  static QImage render(const QrMatrix& matrix, int pixels, int quietZone);

 private:
  QString address_;
  int port_;
};

}  // namespace glidex
