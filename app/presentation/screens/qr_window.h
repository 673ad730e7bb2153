#pragma once

#include <QPointer>
#include <QString>

#include "app/presentation/screens/screen.h"
#include "app/presentation/widgets/server_qr_code.h"
#include "engine/state/observable.h"

class QStackedLayout;
class QProgressBar;

namespace glidex {

class DesktopController;

// The pairing screen: the desktop's address and control port as a QR code and
// as text. It hides the window as soon as the list of phones changes and is not
// empty (a phone connected), until it is replaced.
class QRWindow : public Screen {
  Q_OBJECT

 public:
  static constexpr const char* kFallbackAddress = "127.0.0.1";

  explicit QRWindow(QWidget* parent = nullptr);
  ~QRWindow() override;

  void dispose() override;

  // The card once the address is known, else null (the lookup still runs).
  ServerQRCode* card() const { return card_; }
  bool watchingConnections() const { return watching_; }

 private:
  void showAddress(const QString& lookedUp);

  DesktopController& controller_;
  engine::Subscription clientsWatch_;
  bool watching_ = false;
  QStackedLayout* area_ = nullptr;
  QPointer<ServerQRCode> card_;
};

}  // namespace glidex
