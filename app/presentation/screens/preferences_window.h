/*
 * Declares the preferences screen, its card builders and the accessors that hand out its widgets.
 * Each widget pointer is null until its builder runs in the constructor, and the widgets are
 * parented to the screen or its cards. The underscore helpers are public, so they can be called
 * directly as well as from the buttons.
 */
#pragma once

#include <QPointer>
#include <QString>
#include <functional>

#include "app/presentation/screens/screen.h"
#include "app/presentation/screens/store_links.h"
#include "engine/state/observable.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace glidex {

class DesktopController;
class SettingsController;
class ToggleSwitch;
class PasswordDialog;

// The preferences screen: accessibility banner, launch at login, screen viewing
// with the live banner, pairing, the connection password and the companion apps.
// It stores nothing itself: controls call the control service, and each section
// follows the value it watches.
class PreferencesWindow : public Screen {
  Q_OBJECT

 public:
  explicit PreferencesWindow(QWidget* parent = nullptr);
  ~PreferencesWindow() override;

  void dispose() override;

  // Read-back for tests and screenshots.
  QWidget* accessibilityBanner() const { return accessibilityBanner_; }
  ToggleSwitch* startOnLoginSwitch() const { return startOnLogin_; }
  ToggleSwitch* screenViewingSwitch() const { return screenViewing_; }
  QWidget* liveBanner() const { return liveBanner_; }
  QLabel* passwordStatus() const { return passwordStatus_; }
  QPushButton* changeButton() const { return change_; }
  QPushButton* removeButton() const { return remove_; }
  QPushButton* setButton() const { return set_; }
  QPushButton* forgetConsentsButton() const { return forgetConsents_; }
  QPushButton* showQrButton() const { return showQr_; }
  const StoreLinks& storeLinks() const { return links_; }

  // Returns the shown dialog, or null when no app exists, in which case the dialog is already
  // scheduled for deletion.
  PasswordDialog* _showPasswordDialog(SettingsController& settings, bool changeMode);
  void _copyLink(const QString& link, const QString& title);
  void _launchUrl(const QString& link);

 private:
  QWidget* _buildAccessibilityBanner();
  QWidget* buildStartOnLoginCard();
  QWidget* buildScreenViewingCard();
  QWidget* buildPairingCard();
  QWidget* buildPasswordCard();
  QWidget* buildAppShareCard();
  QWidget* _buildAppShareRow(const QString& icon, const QString& description, const QString& title,
                             const QString& link);

  void showAccessibility(bool granted);
  void showPassword(const QString& password);

  StoreLinks links_;
  // Both are references not owned by the screen: the settings come from the registry, and the
  // controller must outlive this screen.
  SettingsController& settings_;
  DesktopController& controller_;
  // Holding these subscriptions keeps the section watchers running; dispose clears them, which
  // ends every watcher at once.
  std::vector<engine::Subscription> watches_;

  QWidget* accessibilityBanner_ = nullptr;
  ToggleSwitch* startOnLogin_ = nullptr;
  ToggleSwitch* screenViewing_ = nullptr;
  QWidget* liveBanner_ = nullptr;
  QPushButton* forgetConsents_ = nullptr;
  QPushButton* showQr_ = nullptr;
  QLabel* passwordStatus_ = nullptr;
  QPushButton* change_ = nullptr;
  QPushButton* remove_ = nullptr;
  QPushButton* set_ = nullptr;
};

}  // namespace glidex
