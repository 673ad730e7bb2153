#include "engine/plugins/alerts.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <coroutine>
#include <utility>

#include "engine/plugins/in_front.h"

namespace engine {

struct Alerts::Pending {
  std::optional<AlertButton> answer;
  std::coroutine_handle<> waiter;
  QPointer<QMessageBox> box;
};

// Holds a plain pointer: the waiting frame keeps the alert alive, and GCC 12
// mishandles awaiters with non-trivial destructors in co_await expressions.
struct Alerts::AnswerAwaiter {
  Pending* pending;
  bool await_ready() const noexcept { return pending->answer.has_value(); }
  void await_suspend(std::coroutine_handle<> waiter) noexcept { pending->waiter = waiter; }
  AlertButton await_resume() const noexcept { return pending->answer.value_or(AlertButton::Dismissed); }
};

Alerts::Alerts(QObject* parent) : QObject(parent) {}

Alerts::~Alerts() {
  for (const auto& pending : open_) {
    if (pending->box) pending->box->deleteLater();
  }
}

QCoro::Task<AlertButton> Alerts::showYesNo(QString title, QString text) {
  AlertRequest request;
  request.title = std::move(title);
  request.text = std::move(text);
  request.icon = AlertIcon::Information;
  request.buttons = {QStringLiteral("Yes"), QStringLiteral("No")};
  request.yesNo = true;
  co_return co_await show(std::move(request));
}

QCoro::Task<AlertButton> Alerts::showCustom(QString title, QString text, QString positive, QString negative,
                                            QString neutral) {
  AlertRequest request;
  request.title = std::move(title);
  request.text = std::move(text);
  request.icon = AlertIcon::Warning;
  request.buttons = {std::move(positive), std::move(negative), std::move(neutral)};
  co_return co_await show(std::move(request));
}

QCoro::Task<AlertButton> Alerts::showCustom(QString title, QString text, QString positive, QString negative,
                                            QString neutral, AlertButton safeButton) {
  AlertRequest request;
  request.title = std::move(title);
  request.text = std::move(text);
  request.icon = AlertIcon::Warning;
  request.buttons = {std::move(positive), std::move(negative), std::move(neutral)};
  request.safeButton = safeButton;
  co_return co_await show(std::move(request));
}

QCoro::Task<AlertButton> Alerts::show(AlertRequest request) {
  auto pending = std::make_shared<Pending>();
  open_.push_back(pending);
  // Kept for the script only: a real alert is not remembered after it closes.
  if (scripted_) shown_.push_back(request);
  emit alertShown(request);

  if (scripted_) {
    std::optional<AlertButton> answer;
    if (answerer_) {
      answer = answerer_(request);
    } else if (!queued_.empty()) {
      answer = queued_.front();
      queued_.pop_front();
    }
    if (answer) {
      // Answered later, never inside the call that showed the alert.
      QTimer::singleShot(0, this, [this, pending, button = *answer] { finish(pending, button); });
    }
  } else {
    openWindow(request, pending);
  }
  co_return co_await AnswerAwaiter{pending.get()};
}

void Alerts::openWindow(const AlertRequest& request, const std::shared_ptr<Pending>& pending) {
  const auto icon = request.icon == AlertIcon::Warning ? QMessageBox::Warning : QMessageBox::Information;
  auto* box = new QMessageBox(icon, request.title, request.text, QMessageBox::NoButton);
  box->setAttribute(Qt::WA_DeleteOnClose);
  // Alert texts can carry names a phone chose: never let them be read as rich text.
  box->setTextFormat(Qt::PlainText);
  pending->box = box;

  std::vector<std::pair<QAbstractButton*, AlertButton>> buttons;
  if (request.yesNo) {
    buttons.emplace_back(box->addButton(QMessageBox::Yes), AlertButton::Yes);
    buttons.emplace_back(box->addButton(QMessageBox::No), AlertButton::No);
  } else {
    static constexpr std::pair<QMessageBox::ButtonRole, AlertButton> roles[] = {
        {QMessageBox::AcceptRole, AlertButton::Positive},
        {QMessageBox::RejectRole, AlertButton::Negative},
        {QMessageBox::ActionRole, AlertButton::Neutral},
    };
    for (int i = 0; i < request.buttons.size() && i < 3; ++i) {
      if (request.buttons[i].isEmpty()) continue;
      // Titles are shown as written: "&" would otherwise mark a mnemonic.
      QPushButton* added =
          box->addButton(QString(request.buttons[i]).replace(QLatin1Char('&'), QStringLiteral("&&")), roles[i].first);
      buttons.emplace_back(added, roles[i].second);
      if (request.safeButton == roles[i].second) {
        box->setDefaultButton(added);
        box->setEscapeButton(added);
      }
    }
  }

  // Answer on the click itself: a button of the action role does not close the box.
  connect(box, &QMessageBox::buttonClicked, this, [this, pending, buttons](QAbstractButton* clicked) {
    for (const auto& [button, answer] : buttons) {
      if (clicked == button) finish(pending, answer);
    }
  });
  // Closed any other way (Escape without a reject button, the window's close).
  connect(box, &QMessageBox::finished, this, [this, pending] { finish(pending, AlertButton::Dismissed); });
  openInFront(*box);
}

void Alerts::finish(const std::shared_ptr<Pending>& pending, AlertButton button) {
  if (pending->answer) return;
  pending->answer = button;
  std::erase(open_, pending);
  if (pending->box && pending->box->isVisible()) pending->box->close();
  // Resumed from the loop, so the waiter never runs inside a dialog's signal.
  QTimer::singleShot(0, this, [pending] {
    if (auto waiter = std::exchange(pending->waiter, {})) waiter.resume();
  });
}

void Alerts::setScriptedAnswerer(Answerer answerer) {
  answerer_ = std::move(answerer);
  scripted_ = true;
}

void Alerts::queueScriptedAnswers(std::vector<AlertButton> answers) {
  queued_.insert(queued_.end(), answers.begin(), answers.end());
  scripted_ = true;
}

int Alerts::openAlertCount() const { return static_cast<int>(open_.size()); }

bool Alerts::answerOpen(AlertButton button) {
  if (open_.empty()) return false;
  finish(open_.front(), button);
  return true;
}

}  // namespace engine
