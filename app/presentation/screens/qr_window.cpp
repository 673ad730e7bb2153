/*
 * Builds the pairing screen as a title strip over a stacked area whose first page is an
 * indeterminate spinner. The constructor watches the controller's client list and starts an
 * address lookup as a detached task. When the lookup answers, showAddress builds the QR page and
 * switches the stack to it. The lookup reaches the screen only through a QPointer, so an answer
 * after the screen is deleted is dropped. dispose drops the client watch and clears watching_, and
 * the destructor calls it too.
 */
#include "app/presentation/screens/qr_window.h"

#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "app/core/services/desktop/control_server.h"
#include "app/core/services/desktop_controller.h"
#include "app/core/utils/network_utils.h"
#include "app/core/utils/runtime_config.h"
#include "app/presentation/widgets/mac_button.h"
#include "app/presentation/widgets/server_qr_code.h"
#include "app/presentation/widgets/title_strip.h"
#include "engine/engine.h"
#include "engine/plugins/window_manager.h"
#include "engine/state/detached_task.h"
#include "engine/state/service_registry.h"

namespace glidex {
namespace {

engine::WindowManager& windowManager() { return engine::Engine::instance().plugin<engine::WindowManager>(); }

// The lookup outlives nothing: an answer for a screen already gone is dropped.
QCoro::Task<> lookUpAddress(QPointer<QRWindow> screen, std::function<void(QRWindow&, const QString&)> show) {
  const QString address = co_await NetworkUtils::getLocalIpAddress();
  if (screen) show(*screen, address);
}

}  // namespace

QRWindow::QRWindow(QWidget* parent)
    : Screen(parent), controller_(engine::ServiceRegistry::instance().find<DesktopController>()) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(new TitleStrip(QStringLiteral("Pair Device"), this));

  auto* areaHolder = new QWidget(this);
  area_ = new QStackedLayout(areaHolder);
  auto* spinnerPage = new QWidget(areaHolder);
  auto* spinnerLayout = new QVBoxLayout(spinnerPage);
  auto* spinner = new QProgressBar(spinnerPage);
  // A range of 0 to 0 makes the bar an indeterminate busy indicator.
  spinner->setRange(0, 0);  // moving without a value
  spinner->setTextVisible(false);
  spinner->setFixedWidth(120);
  spinnerLayout->addWidget(spinner, 0, Qt::AlignCenter);
  area_->addWidget(spinnerPage);
  layout->addWidget(areaHolder, 1);

  engine::startDetached(windowManager().setResizable(false));
  // The callback captures nothing, so it never touches this screen; a change to an empty list does
  // nothing, and a non-empty one hides the window.
  clientsWatch_ = controller_.connectedClients.watch([](const std::vector<ClientPtr>& clients) {
    if (!clients.empty()) engine::startDetached(windowManager().hide());
  });
  watching_ = true;

  engine::startDetached(
      lookUpAddress(this, [](QRWindow& screen, const QString& address) { screen.showAddress(address); }));
}

QRWindow::~QRWindow() { dispose(); }

void QRWindow::dispose() {
  clientsWatch_.reset();
  watching_ = false;
}

void QRWindow::showAddress(const QString& lookedUp) {
  const QString address = lookedUp.isEmpty() || lookedUp == QLatin1String(NetworkUtils::kUnknownAddress)
                              ? QString::fromLatin1(kFallbackAddress)
                              : lookedUp;
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* content = new QWidget(scroll);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(0);
  column->addStretch(1);
  // The port phones reach: the server's own once it listens, the configured one before.
  const int port = controller_.serverRunning() && controller_.server().listeningPort() != 0
                       ? controller_.server().listeningPort()
                       : RuntimeConfig::current().controlPort;
  // card_ is a QPointer, so card() turns null again if the card is deleted.
  card_ = new ServerQRCode(address, port, content);
  column->addWidget(card_, 0, Qt::AlignHCenter);
  column->addSpacing(24);
  column->addWidget(buildTextButton(QStringLiteral("Close"), [] { engine::startDetached(windowManager().hide()); }, content),
                    0, Qt::AlignHCenter);
  column->addStretch(1);
  scroll->setWidget(content);
  // The QR page is added after the spinner and made current; the spinner page stays in the stack,
  // unseen.
  area_->addWidget(scroll);
  area_->setCurrentWidget(scroll);
}

}  // namespace glidex
