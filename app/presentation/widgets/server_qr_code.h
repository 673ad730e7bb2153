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
  static constexpr int kQuietZone = 10;  // at least; what whole modules leave is added
  // A dot's radius in modules: near the full module, so decoders see solid runs.
  static constexpr double kDotRadius = 0.45;
  // The corner radius of an eye's ring, in modules.
  static constexpr double kEyeCornerRadius = 1.75;

  ServerQRCode(QString address, int port, QWidget* parent = nullptr);

  QString address() const { return address_; }
  int port() const { return port_; }
  QString pairingText() const;

  // Throws std::runtime_error when the text cannot be encoded.
  static QrMatrix encode(const QString& text);
  // The code drawn on white in #1B1226: round dots, finder eyes of a rounded ring
  // around a round centre, each module a whole number of pixels.
  static QImage render(const QrMatrix& matrix, int pixels, int quietZone);

 private:
  QString address_;
  int port_;
};

}  // namespace glidex
