/*
 * Awaits the choice of one existing file, either from a QFileDialog opened with open() so the
 * event loop keeps running, or, once any scripted answer has been queued, from that queue. For a
 * real dialog, a shared Pending links the dialog's finished signal to the suspended coroutine: the
 * signal handler stores the answer, and a zero-delay timer then resumes the waiter from the event
 * loop.
 */
#include "engine/plugins/open_file_dialog.h"

#include <QFileDialog>
#include <QTimer>
#include <coroutine>
#include <memory>
#include <qcoro/qcorotimer.h>

namespace engine {
namespace {

// answer is empty until the dialog settles; its inner value is the chosen path or nullopt for a
// cancel. waiter stays null unless the coroutine actually suspends.
struct Pending {
  std::optional<std::optional<QString>> answer;
  std::coroutine_handle<> waiter;
};

// A plain pointer: GCC 12 mishandles awaiters with non-trivial destructors.
struct AnswerAwaiter {
  Pending* pending;
  // If the answer already arrived, the coroutine does not suspend and no waiter is stored, so the
  // timer later finds a null handle and resumes nothing.
  bool await_ready() const noexcept { return pending->answer.has_value(); }
  void await_suspend(std::coroutine_handle<> waiter) noexcept { pending->waiter = waiter; }
  std::optional<QString> await_resume() const { return *pending->answer; }
};

}  // namespace

OpenFileDialog::OpenFileDialog(QObject* parent) : QObject(parent) {}

OpenFileDialog::~OpenFileDialog() {
  if (dialog_) dialog_->deleteLater();
}

QCoro::Task<std::optional<QString>> OpenFileDialog::pickFile(QWidget* parent) {
  // Counted in both modes, including picks answered from an empty script.
  ++picks_;
  // Scripted mode stays on once any answer was queued; an exhausted queue answers nullopt, the
  // same as a cancel.
  if (scriptedMode_) {
    std::optional<QString> answer;
    if (!scripted_.empty()) {
      answer = scripted_.front();
      scripted_.pop_front();
    }
    // Answered later, never inside the call that asked.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    co_return answer;
  }

  // Rejecting the earlier dialog emits its finished signal, so the earlier pick resolves to
  // nullopt before this one starts.
  if (dialog_) dialog_->reject();
  QPointer<QFileDialog> dialog = new QFileDialog(parent, QStringLiteral("Choose a file to send"));
  // The dialog deletes itself once closed, which nulls the QPointer; the handler therefore checks
  // it before reading the selection.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog_ = dialog;
  auto pending = std::make_shared<Pending>();
  connect(dialog.data(), &QDialog::finished, this, [pending, dialog](int result) {
    // Only the first finished emission counts.
    if (pending->answer) return;
    const QStringList chosen = dialog ? dialog->selectedFiles() : QStringList();
    if (result == QDialog::Accepted && !chosen.isEmpty()) {
      pending->answer.emplace(chosen.front());
    } else {
      pending->answer.emplace(std::nullopt);
    }
    // Resumed from the loop, never inside the dialog's signal.
    QTimer::singleShot(0, [pending] {
      // Exchanging the handle for null makes sure the coroutine is resumed at most once.
      if (auto waiter = std::exchange(pending->waiter, {})) waiter.resume();
    });
  });
  dialog->open();
  // The raw pointer stays valid because this coroutine frame keeps the shared Pending alive while
  // it waits.
  co_return co_await AnswerAwaiter{pending.get()};
}

void OpenFileDialog::queueScriptedAnswer(std::optional<QString> path) {
  scriptedMode_ = true;
  scripted_.push_back(std::move(path));
}

}  // namespace engine
