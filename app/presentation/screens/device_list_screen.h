#pragma once

#include <QStringList>
#include <vector>

#include "app/core/services/desktop/connected_client.h"
#include "app/presentation/screens/screen.h"
#include "engine/state/observable.h"

class QVBoxLayout;
class QWidget;

namespace glidex {

class DesktopController;

// Connected phones and blocked addresses, following the control service's lists;
// disconnect, block (after a confirmation) and unblock.
class DeviceListScreen : public Screen {
  Q_OBJECT

 public:
  explicit DeviceListScreen(QWidget* parent = nullptr);
  ~DeviceListScreen() override;

  void dispose() override;

  QWidget* connectedSection() const { return connected_; }
  QWidget* blockedSection() const { return blocked_; }

  // Opens the confirmation for blocking this address.
  void confirmBlock(const QString& ip);

 private:
  void rebuildConnected(const std::vector<ClientPtr>& clients);
  void rebuildBlocked(const QStringList& blocked);

  DesktopController& controller_;
  std::vector<engine::Subscription> watches_;
  QWidget* connected_ = nullptr;
  QWidget* blocked_ = nullptr;
};

}  // namespace glidex
