#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace engine {

enum class AlertIcon { Information, Warning };

// What closed an alert.
enum class AlertButton {
  Yes,  // yes/no alerts
  No,
  Positive,  // titled-button alerts, in the order the buttons are given
  Negative,
  Neutral,
  Dismissed,  // closed any other way
};

// One alert as it was asked for.
struct AlertRequest {
  QString title;
  QString text;
  AlertIcon icon = AlertIcon::Information;
  QStringList buttons;  // titles in the order offered; a yes/no alert lists "Yes", "No"
  bool yesNo = false;
  // The button that Return and Escape choose (titled-button alerts); none: the toolkit's choice.
  std::optional<AlertButton> safeButton;
};

// Native modal alerts. They open without blocking the loop (never exec) and are
// awaited; the answer always arrives after the call that showed the alert.
// Tests install a scripted answerer: alerts are then recorded instead of shown
// and answered by the script, or held open until answerOpen().
class Alerts : public QObject {
  Q_OBJECT

 public:
  using Answerer = std::function<std::optional<AlertButton>(const AlertRequest& request)>;

  explicit Alerts(QObject* parent = nullptr);
  ~Alerts() override;

  // A yes/no question with the information icon: Yes, No or Dismissed.
  QCoro::Task<AlertButton> showYesNo(QString title, QString text);

  // Up to three titled buttons with the warning icon: Positive, Negative, Neutral
  // (for the buttons given, empty titles are left out) or Dismissed.
  QCoro::Task<AlertButton> showCustom(QString title, QString text, QString positive, QString negative = {},
                                      QString neutral = {});
  // The same, with the button that Return and Escape choose.
  QCoro::Task<AlertButton> showCustom(QString title, QString text, QString positive, QString negative,
                                      QString neutral, AlertButton safeButton);

  // ---- scripted answers (tests) ----
  // With an answerer set no window opens; a nullopt answer keeps the alert open.
  void setScriptedAnswerer(Answerer answerer);
  // Shorthand: every alert is answered with the next queued answer; with the queue
  // empty, alerts stay open.
  void queueScriptedAnswers(std::vector<AlertButton> answers);

  const std::vector<AlertRequest>& shownAlerts() const { return shown_; }
  int openAlertCount() const;
  // Answers the oldest alert still open (scripted or real); false when none is.
  bool answerOpen(AlertButton button);

 signals:
  void alertShown(const engine::AlertRequest& request);

 private:
  struct Pending;
  struct AnswerAwaiter;
  QCoro::Task<AlertButton> show(AlertRequest request);
  void openWindow(const AlertRequest& request, const std::shared_ptr<Pending>& pending);
  void finish(const std::shared_ptr<Pending>& pending, AlertButton button);

  Answerer answerer_;
  std::deque<AlertButton> queued_;
  bool scripted_ = false;
  std::vector<AlertRequest> shown_;
  std::deque<std::shared_ptr<Pending>> open_;
};

}  // namespace engine
