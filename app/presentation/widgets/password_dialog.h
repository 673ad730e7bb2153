#pragma once

#include <QFrame>
#include <QPointer>
#include <functional>
#include <qcoro/qcorotask.h>

class QLabel;
class QLineEdit;
class QPushButton;

namespace glidex {

class SettingsController;

// The connection password dialog (its card; the root view shows it modally).
// "Save" checks the two fields, stores the password and closes only once the
// store has taken it: a refused write keeps the dialog open with the reason.
class PasswordDialog : public QFrame {
  Q_OBJECT

 public:
  static constexpr int kWidth = 320;

  PasswordDialog(SettingsController& settings, bool changeMode, QWidget* parent = nullptr);

  QString title() const;
  QLineEdit* newPasswordField() const { return first_; }
  QLineEdit* confirmField() const { return second_; }
  QLabel* errorLine() const { return error_; }
  QPushButton* saveButton() const { return save_; }
  QPushButton* cancelButton() const { return cancel_; }

  // The validation of "Save": the error text, or empty when the password is acceptable.
  static QString validate(const QString& first, const QString& second);

  void save();
  void cancel();

 signals:
  void saved();

 private:
  static QCoro::Task<> store(QPointer<PasswordDialog> dialog, SettingsController& settings, QString password);
  void showError(const QString& text);

  SettingsController& settings_;
  QLabel* title_;
  QLineEdit* first_;
  QLineEdit* second_;
  QLabel* error_;
  QPushButton* cancel_;
  QPushButton* save_;
  bool saving_ = false;
};

}  // namespace glidex
