#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

namespace glidex::test {

// Stands in for the desktop's opener of URLs: install it with
// QDesktopServices::setUrlHandler(scheme, &recorder, "open").
class UrlRecorder : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> opened;
 public slots:
  void open(const QUrl& url) { opened.push_back(url); }
};

}  // namespace glidex::test
