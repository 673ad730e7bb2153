#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QString>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace engine {

// One file dialog as it was asked for.
struct FileDialogRequest {
  enum class Kind { Save, Open };
  Kind kind = Kind::Save;
  QString title;
  QString proposedName;  // save dialogs: the name filled in; empty for open dialogs
};

// The system's file dialogs: the save panel and the open panel. They open without
// blocking the loop (never exec) and are awaited; the answer is the chosen path,
// or none when the user cancels. The answer always arrives after the call that
// opened the dialog.
// Tests install a scripted answerer, as with the alerts: dialogs are then recorded
// instead of shown and answered by the script, or held open until answerOpen().
class FileDialogs : public QObject {
  Q_OBJECT

 public:
  // A path, or none for a cancelled dialog; nullopt from the answerer itself keeps the dialog open.
  using Answer = std::optional<QString>;
  using Answerer = std::function<std::optional<Answer>(const FileDialogRequest& request)>;

  explicit FileDialogs(QObject* parent = nullptr);
  ~FileDialogs() override;

  // The save panel with the proposed name in the user's downloads folder (home when
  // there is none). Existing files may be chosen: the caller decides about replacing.
  QCoro::Task<Answer> saveFile(QString title, QString proposedName);
  // The open panel for one existing file.
  QCoro::Task<Answer> openFile(QString title);

  // ---- scripted answers (tests) ----
  void setScriptedAnswerer(Answerer answerer);
  // Every dialog is answered with the next queued answer; with the queue empty, dialogs stay open.
  void queueScriptedAnswers(std::vector<Answer> answers);
  const std::vector<FileDialogRequest>& shownDialogs() const { return shown_; }
  int openDialogCount() const;
  // Answers the oldest dialog still open (scripted or real); false when none is.
  bool answerOpen(const Answer& answer);

 signals:
  void dialogShown(const engine::FileDialogRequest& request);

 private:
  struct Pending;
  struct AnswerAwaiter;
  QCoro::Task<Answer> show(FileDialogRequest request);
  void openWindow(const FileDialogRequest& request, const std::shared_ptr<Pending>& pending);
  void finish(const std::shared_ptr<Pending>& pending, const Answer& answer, bool closeDialog);

  Answerer answerer_;
  std::deque<Answer> queued_;
  bool scripted_ = false;
  std::vector<FileDialogRequest> shown_;
  std::deque<std::shared_ptr<Pending>> open_;
};

}  // namespace engine
