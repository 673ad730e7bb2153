#include "host/platform/x11/x11_screen_pixels.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include "host/platform/x11/x11_connection.h"
#include "host/platform/x11/x11_displays.h"

// Last: Xlib's macros would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

namespace host::platform {

struct X11ScreenPixels::SharedImage {
  XShmSegmentInfo segment{};
  XImage* image = nullptr;
  bool attached = false;
};

struct X11ScreenPixels::PlainImage {
  XImage* image = nullptr;
  ~PlainImage() {
    if (image) XDestroyImage(image);
  }
};

namespace {

// Only 32-bit little-endian pixels with red, green and blue in the usual
// places are BGRX rows as they stand.
bool isBgrx(const XImage* image) {
  return image && image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xff0000 &&
         image->green_mask == 0x00ff00 && image->blue_mask == 0x0000ff;
}

}  // namespace

X11ScreenPixels::X11ScreenPixels(std::shared_ptr<X11Connection> connection, const X11Displays& displays)
    : connection_(std::move(connection)), displays_(displays) {
  sharedMemory_ = XShmQueryExtension(connection_->display()) == True;
}

X11ScreenPixels::~X11ScreenPixels() { releaseSharedImage(); }

void X11ScreenPixels::releaseSharedImage() {
  if (!shared_) return;
  Display* display = connection_->display();
  if (shared_->attached) {
    XShmDetach(display, &shared_->segment);
    XSync(display, False);
  }
  if (shared_->image) XDestroyImage(shared_->image);  // frees the structure, not the segment
  if (shared_->segment.shmaddr && shared_->segment.shmaddr != reinterpret_cast<char*>(-1)) shmdt(shared_->segment.shmaddr);
  shared_.reset();
}

bool X11ScreenPixels::ensureSharedImage(int width, int height) {
  if (shared_ && shared_->image->width == width && shared_->image->height == height) return true;
  releaseSharedImage();
  Display* display = connection_->display();
  const int screen = DefaultScreen(display);
  auto fresh = std::make_unique<SharedImage>();
  fresh->image = XShmCreateImage(display, DefaultVisual(display, screen), static_cast<unsigned>(DefaultDepth(display, screen)),
                                 ZPixmap, nullptr, &fresh->segment, static_cast<unsigned>(width),
                                 static_cast<unsigned>(height));
  if (!fresh->image) return false;
  const auto bytes = static_cast<size_t>(fresh->image->bytes_per_line) * static_cast<size_t>(height);
  // Private to this process and the server; marked for removal at once, so it
  // disappears with the last detach even if the process dies.
  fresh->segment.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (fresh->segment.shmid < 0) {
    XDestroyImage(fresh->image);
    return false;
  }
  fresh->segment.shmaddr = static_cast<char*>(shmat(fresh->segment.shmid, nullptr, 0));
  if (fresh->segment.shmaddr == reinterpret_cast<char*>(-1)) {
    shmctl(fresh->segment.shmid, IPC_RMID, nullptr);
    XDestroyImage(fresh->image);
    return false;
  }
  fresh->image->data = fresh->segment.shmaddr;
  fresh->segment.readOnly = False;
  // A server that cannot reach our memory (another machine, another IPC
  // namespace) refuses the attach: then plain images are used from now on.
  const unsigned long errorsBefore = X11Connection::errorCount();
  fresh->attached = XShmAttach(display, &fresh->segment) == True;
  XSync(display, False);
  if (X11Connection::errorCount() != errorsBefore) {
    fresh->attached = false;
    sharedMemory_ = false;
  }
  shmctl(fresh->segment.shmid, IPC_RMID, nullptr);
  if (!fresh->attached) {
    shared_ = std::move(fresh);
    releaseSharedImage();
    return false;
  }
  shared_ = std::move(fresh);
  return true;
}

std::optional<DisplayPixels> X11ScreenPixels::captureDisplay(std::uint32_t displayNumber) {
  const Rect bounds = displays_.displayBounds(displayNumber);
  if (bounds.isEmpty()) return std::nullopt;
  const Point origin = displays_.primaryOrigin();
  const int x = static_cast<int>(bounds.x + origin.x);
  const int y = static_cast<int>(bounds.y + origin.y);
  const int width = static_cast<int>(bounds.width);
  const int height = static_cast<int>(bounds.height);
  Display* display = connection_->display();

  XImage* image = nullptr;
  if (sharedMemory_ && ensureSharedImage(width, height) &&
      XShmGetImage(display, connection_->rootWindow(), shared_->image, x, y, AllPlanes) == True) {
    image = shared_->image;
  } else {
    plain_ = std::make_unique<PlainImage>();
    plain_->image = XGetImage(display, connection_->rootWindow(), x, y, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    image = plain_->image;
  }
  if (!isBgrx(image)) return std::nullopt;
  DisplayPixels pixels;
  pixels.rows = reinterpret_cast<const std::uint8_t*>(image->data);
  pixels.width = image->width;
  pixels.height = image->height;
  pixels.stride = image->bytes_per_line;
  return pixels;
}

}  // namespace host::platform
