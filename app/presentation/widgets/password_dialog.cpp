/*
 * Builds the password card: two masked fields, a hidden error line, and Cancel and Save buttons.
 * Save validates the fields and shows any error. It then disables itself and starts a detached
 * coroutine that stores the trimmed password through the settings controller. The coroutine holds
 * the dialog through a QPointer, so it ends without touching a dialog that was deleted meanwhile.
 * Otherwise it enables Save again and either shows the failure or emits saved() and closes. Cancel
 * dismisses the enclosing overlay when there is one, and otherwise closes the frame itself.
 */
#include "app/presentation/widgets/password_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/core/services/settings_controller.h"
#include "app/presentation/widgets/mac_button.h"
#include "app/presentation/widgets/modal_overlay.h"
#include "engine/state/detached_task.h"
#include "engine/state/uncaught_errors.h"

namespace glidex {
namespace {

QLineEdit* passwordField(const QString& hint, QWidget* parent) {
  auto* field = new QLineEdit(parent);
  field->setEchoMode(QLineEdit::Password);
  field->setPlaceholderText(hint);
  // The hiding character is "•" whatever the style would pick.
  field->setStyleSheet(QStringLiteral("lineedit-password-character: 8226;"));
  return field;
}

}  // namespace

PasswordDialog::PasswordDialog(SettingsController& settings, bool changeMode, QWidget* parent)
    : QFrame(parent), settings_(settings) {
  setObjectName(QStringLiteral("PasswordDialog"));
  setProperty("dialog", true);
  setFixedWidth(kWidth);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 18, 20, 18);
  layout->setSpacing(10);
  title_ = new QLabel(changeMode ? QStringLiteral("Change Connection Password") : QStringLiteral("Set Connection Password"),
                      this);
  title_->setTextFormat(Qt::PlainText);
  title_->setProperty("role", QStringLiteral("heading"));
  layout->addWidget(title_);

  first_ = passwordField(QStringLiteral("New password"), this);
  second_ = passwordField(QStringLiteral("Confirm password"), this);
  layout->addWidget(first_);
  layout->addWidget(second_);

  error_ = new QLabel(this);
  error_->setTextFormat(Qt::PlainText);
  error_->setWordWrap(true);
  error_->setProperty("role", QStringLiteral("error"));
  error_->hide();
  layout->addWidget(error_);

  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(8);
  cancel_ = buildMacButton(QStringLiteral("Cancel"), [this] { cancel(); }, {}, this);
  save_ = buildMacButton(QStringLiteral("Save"), [this] { save(); }, {.isPrimary = true}, this);
  buttons->addWidget(cancel_, 1);
  buttons->addWidget(save_, 1);
  layout->addLayout(buttons);

  // Focused once the dialog is on screen.
  QTimer::singleShot(0, first_, [field = first_] { field->setFocus(Qt::OtherFocusReason); });
}

QString PasswordDialog::title() const { return title_->text(); }

QString PasswordDialog::validate(const QString& first, const QString& second) {
  // Both fields are compared after trimming, so " abc" and "abc " match, and the trimmed text is
  // what save() stores.
  const QString password = first.trimmed();
  if (password.isEmpty()) return QStringLiteral("Password cannot be empty.");
  if (password != second.trimmed()) return QStringLiteral("Passwords do not match.");
  return {};
}

void PasswordDialog::showError(const QString& text) {
  error_->setText(text);
  // An empty text hides the line, so a successful check clears an earlier error; adjustSize lets
  // the frame grow or shrink with it.
  error_->setVisible(!text.isEmpty());
  adjustSize();
}

void PasswordDialog::cancel() {
  if (auto* overlay = ModalOverlay::of(this)) {
    overlay->dismiss();
  } else {
    close();
  }
}

void PasswordDialog::save() {
  // saving_ stays set until the store finishes, so more clicks cannot start a second write.
  if (saving_) return;
  const QString problem = validate(first_->text(), second_->text());
  showError(problem);
  if (!problem.isEmpty()) return;
  saving_ = true;
  save_->setEnabled(false);
  // The password is passed by value and the dialog by QPointer, because the coroutine can outlive
  // both this call and the dialog.
  engine::startDetached(store(this, settings_, first_->text().trimmed()));
}

QCoro::Task<> PasswordDialog::store(QPointer<PasswordDialog> dialog, SettingsController& settings, QString password) {
  QString failure;
  try {
    co_await settings.setPassword(password);
  } catch (...) {
    // Any exception, not only std ones, becomes text for the error line.
    failure = QString::fromStdString(engine::describeException(std::current_exception()));
  }
  if (!dialog) co_return;
  dialog->saving_ = false;
  dialog->save_->setEnabled(true);
  if (!failure.isEmpty()) {
    // The old password stays in force: say so instead of closing as if saved.
    dialog->showError(QStringLiteral("The password could not be saved: ") + failure);
    co_return;
  }
  emit dialog->saved();
  // A successful save closes through the same path as Cancel.
  dialog->cancel();
}

}  // namespace glidex
