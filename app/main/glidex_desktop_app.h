#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <chrono>
#include <functional>
#include <vector>

#include "app/presentation/widgets/floating_message.h"
#include "app/presentation/widgets/modal_overlay.h"

class QVBoxLayout;

namespace glidex {

class Screen;

// The root view: the frame every screen of the one window runs in. It applies
// the dark theme, holds the window's navigation (its pages, of which the tray
// keeps exactly one), modal dialogs and the floating messages at the bottom.
class GlidexDesktopApp : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* kTitle = "Glidex Desktop";
  static constexpr std::chrono::milliseconds kTransition{150};

  using HomeFactory = std::function<Screen*()>;

  // Builds the frame with its home screen (the preferences; a test may give another).
  explicit GlidexDesktopApp(HomeFactory home = {}, QWidget* parent = nullptr);
  ~GlidexDesktopApp() override;

  // The root view that is running, or null before start-up has built it.
  static GlidexDesktopApp* current();

  // Navigation: removes every page (each is disposed at once) and pushes the
  // screen as the only one, fading it in.
  void replaceAll(Screen* screen);
  void push(Screen* screen);
  int pageCount() const { return static_cast<int>(pages_.size()); }
  Screen* currentPage() const;

  // Floating messages: a new one replaces the one showing.
  FloatingMessage* showFloatingMessage(const FloatingMessageContent& content);
  FloatingMessage* floatingMessage() const { return message_; }

  // A modal dialog over the window; see ModalOverlay.
  ModalOverlay* showModal(QWidget* card);
  ModalOverlay* modal() const { return modal_; }

 private:
  void fadeIn(QWidget* page);

  QVBoxLayout* layout_;
  std::vector<QPointer<Screen>> pages_;
  QPointer<FloatingMessage> message_;
  QPointer<ModalOverlay> modal_;
};

}  // namespace glidex
