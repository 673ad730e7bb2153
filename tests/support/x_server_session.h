#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <memory>
#include <vector>

namespace glidex::test {

// A private X server (Xvfb) on a free display number with a small XEmbed system
// tray (trayer) and a notification daemon (dunst), for tests that need a real
// window system. Everything it started is stopped when it goes.
//
//   if (!XServerSession::available()) GTEST_SKIP() << XServerSession::missingReason();
//   XServerSession x;
//   ASSERT_TRUE(x.start());
//   process.setProcessEnvironment(x.environment());
class XServerSession {
 public:
  XServerSession() = default;
  ~XServerSession();
  XServerSession(const XServerSession&) = delete;
  XServerSession& operator=(const XServerSession&) = delete;

  // True when Xvfb is installed; the tray and the daemon are started when present.
  static bool available();
  static QString missingReason();

  // Starts the server and waits for it, then the tray and the daemon.
  bool start(const QString& screen = QStringLiteral("1280x800x24"));

  QString display() const { return QStringLiteral(":%1").arg(number_); }
  // The system environment with this display, the xcb platform and no Wayland.
  QProcessEnvironment environment() const;
  QString lastError() const { return error_; }

 private:
  bool startHelper(const QString& program, const QStringList& arguments);

  int number_ = -1;
  std::unique_ptr<QProcess> server_;
  std::vector<std::unique_ptr<QProcess>> helpers_;
  QString error_;
};

}  // namespace glidex::test
