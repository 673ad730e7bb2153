#pragma once

#include <QPointer>
#include <QString>
#include <memory>
#include <qcoro/qcorotask.h>

#include "app/core/services/desktop/connected_client.h"
#include "app/presentation/screens/screen.h"
#include "engine/state/observable.h"

class QLabel;
class QProgressBar;

namespace engine {
class WindowManager;
}

namespace glidex {

class DesktopController;
class ElidedLabel;

// Sends one file chosen by the user to a phone and shows how far it got. The
// transfer starts when the screen is built and goes on to its end even when the
// screen is replaced. The window is kept above other windows only while this
// screen is shown; once its transfer has ended and its window is hidden, the
// screen is done and gives its place to the preferences, so a later prompt that
// shows the window does not bring the old result back.
class FileUploadScreen : public Screen {
  Q_OBJECT

 public:
  static constexpr const char* kWaiting = "Waiting for mobile to accept...";
  static constexpr const char* kComplete = "\u2705 Transfer Complete!";
  static constexpr const char* kDeclined = "\u274C Declined by the phone";
  static constexpr const char* kNoAnswer = "\u274C No answer from the phone";
  static constexpr const char* kErrorPrefix = "\u274C Error: ";

  // What the screen shows; it lives as long as the transfer or the screen.
  struct TransferState {
    engine::Observable<double> progress{0.0};
    engine::Observable<QString> status{QStringLiteral("Initializing...")};
    // Set once the transfer has ended, however it ended: the bar stops moving.
    engine::Observable<bool> finished{false};
  };

  explicit FileUploadScreen(QString path, QWidget* parent = nullptr);
  ~FileUploadScreen() override;

  void dispose() override;

  // The phone a file goes to: the longest-connected one that is keyed and
  // authenticated (an unauthenticated connection is never offered a file), or null.
  static ClientPtr firstEligibleClient(const DesktopController& controller);
  // "Sending: 42%" for a fraction (cut to a whole percent, 0 to 100).
  static QString sendingText(double fraction);
  // The part of the path after its last "/".
  static QString displayName(const QString& path);

  const QString& path() const { return path_; }
  TransferState& state() const { return *state_; }
  QLabel* statusLabel() const { return statusLabel_; }
  QProgressBar* progressBar() const { return progressBar_; }
  ElidedLabel* nameLabel() const { return nameLabel_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  static QCoro::Task<> _startTransfer(std::shared_ptr<TransferState> state, QString path);
  void showProgress();
  // After the current event: keep-above on while an upload screen is shown, off otherwise.
  void settleKeepAbove();
  // After the current event: a screen that was shown, whose transfer ended and whose
  // window is hidden, goes.
  void retireWhenDone();

  QString path_;
  std::shared_ptr<TransferState> state_ = std::make_shared<TransferState>();
  std::vector<engine::Subscription> watches_;
  bool disposed_ = false;
  bool shown_ = false;  // its window has shown it at least once
  // Taken at construction: the screen may be disposed while the engine goes away.
  QPointer<engine::WindowManager> windows_;
  ElidedLabel* nameLabel_ = nullptr;
  QLabel* statusLabel_ = nullptr;
  QProgressBar* progressBar_ = nullptr;
};

}  // namespace glidex
