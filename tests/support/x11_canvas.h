#pragma once

#include <QRect>
#include <QString>

struct _XDisplay;
struct _XGC;

namespace glidex::test {

// A window on an X server that the window manager leaves alone
// (override-redirect), raised over the others, where a test or benchmark draws
// as another program would.
class X11Canvas {
 public:
  X11Canvas() = default;
  ~X11Canvas();
  X11Canvas(const X11Canvas&) = delete;
  X11Canvas& operator=(const X11Canvas&) = delete;

  // Connects to the display (an empty name: $DISPLAY) and maps the window at
  // `geometry` in root coordinates; false when the display cannot be opened.
  bool open(const QString& displayName, const QRect& geometry);
  // Queued with the server: sync() waits until it is drawn.
  void fill(int x, int y, int width, int height, unsigned long rgb);
  void sync();

 private:
  _XDisplay* display_ = nullptr;
  unsigned long window_ = 0;
  _XGC* gc_ = nullptr;
};

}  // namespace glidex::test
