#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

namespace glidex::test {

// A private X server (Xvfb) for tests that need a real desktop: started on a
// display number the server picks itself, ended with the object.
class XvfbServer {
 public:
  XvfbServer() = default;
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  static bool isInstalled();

  // One screen of the given size; true once clients can connect.
  bool start(int width, int height);
  // ":N"
  QString displayName() const { return displayName_; }

  // Runs an X client (xrandr, xclip...) against this server and waits for it;
  // true when it exits with status 0. Its standard output goes to `output`.
  bool run(const QString& program, const QStringList& arguments, QString* output = nullptr) const;

 private:
  QProcess server_;
  QString displayName_;
};

}  // namespace glidex::test
