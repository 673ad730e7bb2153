/*
 * Runs the save and open panels as awaitable coroutines. show() puts a shared Pending record in
 * open_, then either opens a QFileDialog or, when scripted, asks the answerer or the queue.
 * finish() stores the one answer, drops the record from open_ and resumes the waiting coroutine
 * from a zero-delay timer. open_ is kept oldest first, so answerOpen() settles the earliest dialog
 * still waiting.
 */
#include "engine/plugins/file_dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>
#include <coroutine>
#include <utility>

#include "engine/plugins/in_front.h"

namespace engine {

struct FileDialogs::Pending {
  std::optional<Answer> answer;
  std::coroutine_handle<> waiter;
  QPointer<QFileDialog> dialog;
};

// Holds a plain pointer: the waiting frame keeps the dialog's record alive, and
// GCC 12 mishandles awaiters with non-trivial destructors in co_await expressions.
struct FileDialogs::AnswerAwaiter {
  Pending* pending;
  // A dialog answered before the co_await is taken without suspending; await_resume treats a
  // missing answer as a cancel.
  bool await_ready() const noexcept { return pending->answer.has_value(); }
  void await_suspend(std::coroutine_handle<> waiter) noexcept { pending->waiter = waiter; }
  Answer await_resume() const { return pending->answer.value_or(Answer{}); }
};

FileDialogs::FileDialogs(QObject* parent) : QObject(parent) {}

// Dialogs still open are deleted through the event loop; their waiters are not resumed.
FileDialogs::~FileDialogs() {
  for (const auto& pending : open_) {
    if (pending->dialog) pending->dialog->deleteLater();
  }
}

QCoro::Task<FileDialogs::Answer> FileDialogs::saveFile(QString title, QString proposedName) {
  FileDialogRequest request;
  request.kind = FileDialogRequest::Kind::Save;
  request.title = std::move(title);
  request.proposedName = std::move(proposedName);
  co_return co_await show(std::move(request));
}

QCoro::Task<FileDialogs::Answer> FileDialogs::openFile(QString title) {
  FileDialogRequest request;
  request.kind = FileDialogRequest::Kind::Open;
  request.title = std::move(title);
  co_return co_await show(std::move(request));
}

QCoro::Task<FileDialogs::Answer> FileDialogs::show(FileDialogRequest request) {
  auto pending = std::make_shared<Pending>();
  open_.push_back(pending);
  // Requests are kept in shown_ only while scripted; the signal is emitted in both modes.
  if (scripted_) shown_.push_back(request);
  emit dialogShown(request);

  if (scripted_) {
    std::optional<Answer> answer;
    // An installed answerer takes precedence and the queue is used only without one; a nullopt
    // answer leaves the dialog open until answerOpen().
    if (answerer_) {
      answer = answerer_(request);
    } else if (!queued_.empty()) {
      answer = queued_.front();
      queued_.pop_front();
    }
    if (answer) {
      // The zero-delay timer keeps the answer from reaching the caller inside the call that opened
      // the dialog.
      QTimer::singleShot(0, this, [this, pending, chosen = *answer] { finish(pending, chosen, false); });
    }
  } else {
    openWindow(request, pending);
  }
  co_return co_await AnswerAwaiter{pending.get()};
}

void FileDialogs::openWindow(const FileDialogRequest& request, const std::shared_ptr<Pending>& pending) {
  QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  // The downloads folder comes first; home is used when that location is unknown or missing on
  // disk.
  if (folder.isEmpty() || !QDir(folder).exists()) folder = QDir::homePath();

  auto* dialog = new QFileDialog(nullptr, request.title, folder);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  if (request.kind == FileDialogRequest::Kind::Save) {
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    // AnyFile lets a save name an existing file; ExistingFile below limits opening to files that
    // exist.
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->selectFile(request.proposedName);
  } else {
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
  }
  pending->dialog = dialog;

  connect(dialog, &QFileDialog::fileSelected, this, [this, pending](const QString& path) { finish(pending, path, false); });
  // Cancelled or closed: finished comes after fileSelected, so a chosen path wins.
  connect(dialog, &QFileDialog::finished, this, [this, pending] { finish(pending, std::nullopt, false); });
  openInFront(*dialog);
}

void FileDialogs::finish(const std::shared_ptr<Pending>& pending, const Answer& answer, bool closeDialog) {
  // Only the first answer counts: later calls, such as finished after fileSelected, or the close
  // that answerOpen() causes, return here.
  if (pending->answer) return;
  pending->answer = answer;
  std::erase(open_, pending);
  // Not from inside the dialog's own signals: it is closing itself then.
  if (closeDialog && pending->dialog && pending->dialog->isVisible()) pending->dialog->close();
  // Resumed from the loop, so the waiter never runs inside a dialog's signal.
  QTimer::singleShot(0, this, [pending] {
    // The captured pending keeps the record alive until then; exchange clears the waiter so it is
    // resumed at most once.
    if (auto waiter = std::exchange(pending->waiter, {})) waiter.resume();
  });
}

void FileDialogs::setScriptedAnswerer(Answerer answerer) {
  answerer_ = std::move(answerer);
  scripted_ = true;
}

void FileDialogs::queueScriptedAnswers(std::vector<Answer> answers) {
  queued_.insert(queued_.end(), answers.begin(), answers.end());
  scripted_ = true;
}

int FileDialogs::openDialogCount() const { return static_cast<int>(open_.size()); }

bool FileDialogs::answerOpen(const Answer& answer) {
  if (open_.empty()) return false;
  finish(open_.front(), answer, true);
  return true;
}

}  // namespace engine
