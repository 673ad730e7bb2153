#include "host/platform/x11/x11_screen_pixels.h"

#include <algorithm>

#include <sys/ipc.h>
#include <sys/shm.h>

#include "host/platform/x11/x11_connection.h"
#include "host/platform/x11/x11_displays.h"

// Last: Xlib's macros would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>

namespace host::platform {

struct X11ScreenPixels::SharedImage {
  XShmSegmentInfo segment{};
  XImage* image = nullptr;
  bool attached = false;
  // A server pixmap over the same memory, so the server can copy parts of the
  // screen straight into the image; 0 when the server offers no such pixmaps.
  Pixmap pixmap = 0;
  GC gc = nullptr;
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
  Display* display = connection_->display();
  sharedMemory_ = XShmQueryExtension(display) == True;
  if (sharedMemory_) {
    int major = 0;
    int minor = 0;
    Bool pixmaps = False;
    sharedPixmaps_ = XShmQueryVersion(display, &major, &minor, &pixmaps) == True && pixmaps == True &&
                     XShmPixmapFormat(display) == ZPixmap;
  }
  startDamageTracking();
}

X11ScreenPixels::~X11ScreenPixels() {
  releaseSharedImage();
  Display* display = connection_->display();
  if (damage_) XDamageDestroy(display, damage_);
  if (damageParts_) XFixesDestroyRegion(display, damageParts_);
  XSync(display, False);
}

void X11ScreenPixels::startDamageTracking() {
  Display* display = connection_->display();
  int eventBase = 0;
  int errorBase = 0;
  int major = 0;
  int minor = 0;
  if (!XDamageQueryExtension(display, &eventBase, &errorBase) || !XDamageQueryVersion(display, &major, &minor) ||
      !XFixesQueryExtension(display, &eventBase, &errorBase) || !XFixesQueryVersion(display, &major, &minor) ||
      major < 2)
    return;
  const unsigned long errorsBefore = X11Connection::errorCount();
  // Reported once each time the damage goes from empty to not empty: at most
  // one event per capture, since every capture takes the damage away.
  damage_ = XDamageCreate(display, connection_->rootWindow(), XDamageReportNonEmpty);
  damageParts_ = XFixesCreateRegion(display, nullptr, 0);
  XSync(display, False);
  if (X11Connection::errorCount() != errorsBefore) {
    if (damage_) XDamageDestroy(display, damage_);
    if (damageParts_) XFixesDestroyRegion(display, damageParts_);
    XSync(display, False);
    damage_ = damageParts_ = 0;
  }
}

void X11ScreenPixels::releaseSharedImage() {
  sharedShows_.reset();
  if (!shared_) return;
  Display* display = connection_->display();
  if (shared_->gc) XFreeGC(display, shared_->gc);
  if (shared_->pixmap) XFreePixmap(display, shared_->pixmap);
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
  if (sharedPixmaps_ && damage_) {
    fresh->pixmap = XShmCreatePixmap(display, connection_->rootWindow(), fresh->segment.shmaddr, &fresh->segment,
                                     static_cast<unsigned>(width), static_cast<unsigned>(height),
                                     static_cast<unsigned>(DefaultDepth(display, screen)));
    XGCValues values{};
    values.subwindow_mode = IncludeInferiors;  // the windows on the screen, not just the root's own pixels
    values.graphics_exposures = False;
    fresh->gc = XCreateGC(display, fresh->pixmap, GCSubwindowMode | GCGraphicsExposures, &values);
    XSync(display, False);
    // The pixmap must have the image's row layout, or parts would land in the wrong place.
    if (X11Connection::errorCount() != errorsBefore || fresh->image->bytes_per_line != width * 4 ||
        fresh->image->bits_per_pixel != 32) {
      if (fresh->gc) XFreeGC(display, fresh->gc);
      if (fresh->pixmap) XFreePixmap(display, fresh->pixmap);
      XSync(display, False);
      fresh->gc = nullptr;
      fresh->pixmap = 0;
      sharedPixmaps_ = false;
    }
  }
  shared_ = std::move(fresh);
  return true;
}

Rect X11ScreenPixels::rootBounds(std::uint32_t displayNumber) const {
  const Rect bounds = displays_.displayBounds(displayNumber);
  if (bounds.isEmpty()) return {};
  const Point origin = displays_.primaryOrigin();
  return {bounds.x + origin.x, bounds.y + origin.y, bounds.width, bounds.height};
}

X11ScreenPixels::Monitor& X11ScreenPixels::monitor(std::uint32_t displayNumber) {
  const Rect bounds = rootBounds(displayNumber);
  Monitor& state = monitors_[displayNumber];
  if (state.bounds != bounds) {
    // Moved or resized: another picture, taken whole.
    state.bounds = bounds;
    ++state.generation;
    state.drawnSince.clear();
    if (sharedShows_ == displayNumber) sharedShows_.reset();
  }
  return state;
}

void X11ScreenPixels::collectDamage() {
  Display* display = connection_->display();
  XDamageSubtract(display, damage_, None, damageParts_);
  int count = 0;
  XRectangle bounding{};
  XRectangle* parts = XFixesFetchRegionAndBounds(display, damageParts_, &count, &bounding);
  constexpr std::size_t kMostAreas = 32;  // beyond that one rectangle around them all copies as fast
  for (auto& [number, state] : monitors_) {
    bool drawn = false;
    for (int i = 0; i < count; ++i) {
      const Rect part{static_cast<double>(parts[i].x), static_cast<double>(parts[i].y),
                      static_cast<double>(parts[i].width), static_cast<double>(parts[i].height)};
      const double left = std::max(part.minX(), state.bounds.minX());
      const double top = std::max(part.minY(), state.bounds.minY());
      const double right = std::min(part.maxX(), state.bounds.maxX());
      const double bottom = std::min(part.maxY(), state.bounds.maxY());
      if (right <= left || bottom <= top) continue;
      state.drawnSince.push_back({left, top, right - left, bottom - top});
      drawn = true;
    }
    if (!drawn) continue;
    ++state.generation;
    if (state.drawnSince.size() > kMostAreas) {
      Rect all;
      for (const Rect& area : state.drawnSince) all = all.united(area);
      state.drawnSince.assign(1, all);
    }
  }
  if (parts) XFree(parts);
  // The notifications only say what the subtraction already told.
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
  }
}

std::optional<std::uint64_t> X11ScreenPixels::pictureGeneration(std::uint32_t displayNumber) {
  if (!damage_) return std::nullopt;
  Monitor& state = monitor(displayNumber);
  if (state.bounds.isEmpty()) return std::nullopt;
  collectDamage();
  return state.generation;
}

std::optional<Rect> X11ScreenPixels::refreshDrawnAreas(std::uint32_t displayNumber, Monitor& state, const Rect& bounds) {
  if (!shared_ || !shared_->pixmap || sharedShows_ != displayNumber || sharedBounds_ != bounds) return std::nullopt;
  Display* display = connection_->display();
  Rect changed;
  for (const Rect& area : state.drawnSince) {
    changed = changed.united({area.x - bounds.x, area.y - bounds.y, area.width, area.height});
    XCopyArea(display, connection_->rootWindow(), shared_->pixmap, shared_->gc, static_cast<int>(area.x),
              static_cast<int>(area.y), static_cast<unsigned>(area.width), static_cast<unsigned>(area.height),
              static_cast<int>(area.x - bounds.x), static_cast<int>(area.y - bounds.y));
  }
  // Once the server answers, it has written every copied area into our memory.
  if (!state.drawnSince.empty()) XSync(display, False);
  state.drawnSince.clear();
  return changed;
}

std::optional<DisplayPixels> X11ScreenPixels::captureDisplay(std::uint32_t displayNumber) {
  ++captures_;
  const Rect bounds = rootBounds(displayNumber);
  if (bounds.isEmpty()) return std::nullopt;
  const int x = static_cast<int>(bounds.x);
  const int y = static_cast<int>(bounds.y);
  const int width = static_cast<int>(bounds.width);
  const int height = static_cast<int>(bounds.height);
  Display* display = connection_->display();

  Monitor* state = nullptr;
  if (damage_) {
    state = &monitor(displayNumber);
    collectDamage();
  }

  XImage* image = nullptr;
  std::optional<Rect> changed;
  if (sharedMemory_ && ensureSharedImage(width, height)) {
    if (state && (changed = refreshDrawnAreas(displayNumber, *state, bounds))) {
      image = shared_->image;
    } else if (XShmGetImage(display, connection_->rootWindow(), shared_->image, x, y, AllPlanes) == True) {
      ++fullCaptures_;
      image = shared_->image;
      if (state) {
        state->drawnSince.clear();
        sharedShows_ = displayNumber;
        sharedBounds_ = bounds;
      }
    } else {
      sharedShows_.reset();
    }
  }
  if (!image) {
    ++fullCaptures_;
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
  pixels.changedArea = changed;
  return pixels;
}

}  // namespace host::platform
