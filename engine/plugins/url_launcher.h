#pragma once

#include <QObject>
#include <QUrl>
#include <qcoro/qcorotask.h>
#include <vector>

namespace engine {

// Opens addresses and files in the desktop's default application, never through
// a shell, and the share action (an e-mail draft with the text: this desktop has
// no share sheet). Tests switch to recording: nothing is opened, every request is kept.
class UrlLauncher : public QObject {
  Q_OBJECT

 public:
  explicit UrlLauncher(QObject* parent = nullptr);

  // False when the desktop could not open it.
  QCoro::Task<bool> launch(QUrl url);
  QCoro::Task<bool> share(QString text);

  void setRecordOnlyForTests(bool recordOnly) { recordOnly_ = recordOnly; }
  const std::vector<QUrl>& launched() const { return launched_; }

 private:
  bool recordOnly_ = false;
  std::vector<QUrl> launched_;
};

}  // namespace engine
