#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <deque>
#include <optional>
#include <qcoro/qcorotask.h>

#include <QFileDialog>
class QWidget;

namespace engine {

// The desktop's open-file dialog for one existing file of any type. It opens
// without blocking the loop (never exec) and is awaited. Tests queue answers: the
// dialog is then not shown and each pick takes the next answer (nullopt = cancel).
class OpenFileDialog : public QObject {
  Q_OBJECT

 public:
  explicit OpenFileDialog(QObject* parent = nullptr);
  ~OpenFileDialog() override;

  // The chosen file's path, or nullopt when the user cancels. A second pick while
  // a dialog is open cancels the first.
  QCoro::Task<std::optional<QString>> pickFile(QWidget* parent = nullptr);

  // ---- scripted answers (tests) ----
  void queueScriptedAnswer(std::optional<QString> path);
  int pickCount() const { return picks_; }
  QFileDialog* openDialog() const { return dialog_; }

 private:
  std::deque<std::optional<QString>> scripted_;
  bool scriptedMode_ = false;
  QPointer<QFileDialog> dialog_;
  int picks_ = 0;
};

}  // namespace engine
