#include "app/main/glidex_desktop_app.h"

#include <QGraphicsOpacityEffect>
#include <QLocale>
#include <QPropertyAnimation>
#include <QVBoxLayout>

#include "app/core/theme/app_theme.h"
#include "app/presentation/screens/preferences_window.h"
#include "app/presentation/screens/screen.h"
#include "app/presentation/widgets/modal_overlay.h"

namespace glidex {
namespace {
QPointer<GlidexDesktopApp> runningApp;
}

GlidexDesktopApp::GlidexDesktopApp(HomeFactory home, QWidget* parent) : QWidget(parent), layout_(new QVBoxLayout(this)) {
  setObjectName(QStringLiteral("GlidexRoot"));
  // The window itself is transparent: the root view paints the page background.
  setAttribute(Qt::WA_StyledBackground, true);
  setWindowTitle(QString::fromLatin1(kTitle));
  setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
  // The same dark theme whatever the desktop's own appearance.
  AppTheme::dark().applyTo(*this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
  runningApp = this;
  Screen* first = home ? home() : new PreferencesWindow();
  push(first);
}

GlidexDesktopApp::~GlidexDesktopApp() {
  for (auto& page : pages_) {
    if (page) page->dispose();
  }
}

GlidexDesktopApp* GlidexDesktopApp::current() { return runningApp; }

Screen* GlidexDesktopApp::currentPage() const { return pages_.empty() ? nullptr : pages_.back().data(); }

void GlidexDesktopApp::replaceAll(Screen* screen) {
  // A dialog belongs to the screen it was opened from: it goes with it.
  if (modal_) modal_->dismiss();
  auto removed = std::move(pages_);
  pages_.clear();
  for (auto& page : removed) {
    if (!page) continue;
    page->dispose();
    layout_->removeWidget(page);
    page->hide();
    // The removal may come from one of the page's own buttons: let that call return first.
    page->deleteLater();
  }
  push(screen);
}

void GlidexDesktopApp::push(Screen* screen) {
  if (!screen) return;
  if (auto* top = currentPage()) top->hide();
  screen->setParent(this);
  screen->setProperty("page", true);
  screen->setAttribute(Qt::WA_StyledBackground, true);
  pages_.emplace_back(screen);
  layout_->addWidget(screen);
  screen->show();
  fadeIn(screen);
  if (modal_) modal_->raise();
  if (message_) message_->raise();
}

void GlidexDesktopApp::fadeIn(QWidget* page) {
  auto* effect = new QGraphicsOpacityEffect(page);
  effect->setOpacity(0.0);
  page->setGraphicsEffect(effect);
  auto* animation = new QPropertyAnimation(effect, "opacity", page);
  animation->setDuration(static_cast<int>(kTransition.count()));
  animation->setStartValue(0.0);
  animation->setEndValue(1.0);
  // The effect is only for the transition: drawing without it afterwards is cheaper.
  connect(animation, &QPropertyAnimation::finished, page, [page] { page->setGraphicsEffect(nullptr); });
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

FloatingMessage* GlidexDesktopApp::showFloatingMessage(const FloatingMessageContent& content) {
  if (message_) message_->deleteLater();
  message_ = new FloatingMessage(content, this);
  return message_;
}

ModalOverlay* GlidexDesktopApp::showModal(QWidget* card) {
  if (modal_) modal_->dismiss();
  modal_ = new ModalOverlay(card, this);
  if (message_) message_->raise();
  return modal_;
}

}  // namespace glidex
