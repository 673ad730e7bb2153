/*
 * Keeps one picture per simulated display at the pixel size its description gives, and hands out
 * captures that share the picture's pixels until the next repaint. currentPicture rebuilds a
 * picture from the configured source or a generated desktop whenever the display's size changes.
 * paint, reached from repaint or from lines of the repaint file, fills rectangles, takes a new
 * generation from a shared counter and widens the area changed since the last capture.
 * captureDisplay first applies pending repaint-file lines, then reports either the whole picture
 * or only that changed area. A buffer no longer shared with a capture is kept as a spare, so the
 * next repaint copies into it instead of allocating.
 */
#include "host/platform/simulated/simulated_screen_pixels.h"

#include <QColor>
#include <QFile>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <stdexcept>

#include "host/host_console.h"
#include "host/platform/simulated/generated_desktop_picture.h"
#include "host/platform/simulated/simulated_displays.h"

namespace host::platform {
namespace {

// The pixel size a display's description gives: frame × scale, truncated.
std::optional<QSize> pixelSizeOf(const ScreenDescription& screen) {
  // E.g. a 1440×900 frame at scale 2 gives 2880×1800; NaN, zero, negative or oversized results
  // fail the comparison and give no size.
  const double w = std::trunc(screen.frame.width * screen.backingScaleFactor);
  const double h = std::trunc(screen.frame.height * screen.backingScaleFactor);
  if (!(w >= 1 && h >= 1 && w <= SimulatedScreenPixels::kMaxPixelSide && h <= SimulatedScreenPixels::kMaxPixelSide))
    return std::nullopt;
  return QSize(static_cast<int>(w), static_cast<int>(h));
}

QImage fitted(const QImage& source, QSize size) {
  // Scaling ignores the aspect ratio, so a picture is stretched to fill the display; the result is
  // always converted to 32-bit RGB.
  QImage image = source.size() == size ? source : source.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  return image.convertToFormat(QImage::Format_RGB32);
}

int requireCoordinate(const nlohmann::json& object, const char* key) {
  // Values beyond ±2^24 are refused before narrowing to int, so the cast cannot wrap.
  constexpr std::int64_t kLimit = 1 << 24;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer() || std::abs(it->get<std::int64_t>()) > kLimit)
    throw std::runtime_error(std::string("needs an integer \"") + key + "\"");
  return static_cast<int>(it->get<std::int64_t>());
}

void paintRect(QImage& picture, QRect area, QRgb color) {
  // Clipping to the image makes rectangles partly or wholly off the picture harmless; an empty or
  // negative-size rectangle paints nothing.
  const QRect clipped = area.intersected(picture.rect());
  if (clipped.isEmpty()) return;
  for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
    // Each row is written as QRgb values from clipped.left() through clipped.right() inclusive.
    auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
    std::fill(row + clipped.left(), row + clipped.right() + 1, color);
  }
}

}  // namespace

SimulatedScreenPixels::SimulatedScreenPixels(const SimulatedDisplays& displays) : displays_(displays) {}

std::optional<DisplayPixels> SimulatedScreenPixels::captureDisplay(std::uint32_t displayNumber) {
  const std::lock_guard lock(mutex_);
  // Counted even when the display turns out not to be connected.
  ++captures_;
  // Lines appended to the repaint file are applied before the picture is chosen, so this capture
  // already shows them.
  readRepaintFile();
  QImage* picture = currentPicture(displayNumber);
  if (!picture) return std::nullopt;
  // Shares the pixels until the next repaint. The picture handed out before,
  // when nothing else holds it, is kept to paint into next time.
  QImage previous = std::exchange(captured_, *picture);
  if (previous.isDetached()) spare_ = std::move(previous);
  Picture& state = pictures_[displayNumber];
  DisplayPixels pixels{captured_.constBits(), captured_.width(), captured_.height(), captured_.bytesPerLine(), {}};
  // The painted area is reported only when the pixels are not new; |= keeps the bounding
  // rectangle, so repaints at (0,0,10,10) and (20,0,10,10) report (0,0,30,10).
  if (!state.wholeSinceCapture) {
    const QRect& area = state.paintedSinceCapture;
    pixels.changedArea = area.isEmpty() ? Rect{} : Rect{static_cast<double>(area.x()), static_cast<double>(area.y()),
                                                        static_cast<double>(area.width()), static_cast<double>(area.height())};
  }
  // Reset so the next capture reports only what is painted after this one.
  state.paintedSinceCapture = QRect();
  state.wholeSinceCapture = false;
  return pixels;
}

std::optional<std::uint64_t> SimulatedScreenPixels::pictureGeneration(std::uint32_t displayNumber) {
  const std::lock_guard lock(mutex_);
  readRepaintFile();
  // currentPicture builds or resizes the picture as a side effect, so a size change takes a new
  // generation before it is read here.
  if (!currentPicture(displayNumber)) return std::nullopt;
  return pictures_[displayNumber].generation;
}

std::uint64_t SimulatedScreenPixels::captureCount() const {
  const std::lock_guard lock(mutex_);
  return captures_;
}

void SimulatedScreenPixels::paint(std::uint32_t displayNumber, QRect area, QRgb color) {
  // Caller holds the mutex; a disconnected display or unusable size makes this a no-op with no new
  // generation.
  if (QImage* picture = currentPicture(displayNumber)) {
    paintRect(writable(*picture), area, color);
    Picture& state = pictures_[displayNumber];
    // Each paint takes a fresh number from the counter shared by all displays, so generations do
    // not repeat between displays.
    state.generation = ++lastGeneration_;
    // Only the visible part is added, so a paint wholly off the picture leaves the changed area as
    // it was while still taking a new generation.
    state.paintedSinceCapture |= area.intersected(picture->rect());
  }
}

QImage* SimulatedScreenPixels::currentPicture(std::uint32_t displayNumber) {
  std::optional<QSize> size;
  for (const auto& screen : displays_.screens()) {
    if (screen.displayNumber == displayNumber) {
      size = pixelSizeOf(screen);
      // A display found with an unusable size gives null at once; one not found leaves size empty
      // and also gives null below.
      if (!size) return nullptr;
      break;
    }
  }
  if (!size) return nullptr;
  Picture& picture = pictures_[displayNumber];
  // A null pixels image has size 0×0, which never equals a usable size, so the first use builds
  // the picture too.
  if (picture.pixels.size() != *size) {
    // A new resolution starts from the configured or generated picture again.
    picture.pixels = picture.source.isNull() ? generateDesktopPicture(size->width(), size->height(), displayNumber)
                                             : fitted(picture.source, *size);
    picture.generation = ++lastGeneration_;
    picture.wholeSinceCapture = true;
  }
  return picture.pixels.isNull() ? nullptr : &picture.pixels;
}

void SimulatedScreenPixels::configure(const nlohmann::json& config) {
  // Pictures are read into a fresh map before locking, so a bad entry throws with the previous
  // configuration still in place and image files load outside the mutex.
  std::map<std::uint32_t, Picture> pictures;
  if (const auto list = config.find("displays"); list != config.end() && list->is_array()) {
    for (const auto& entry : *list) {
      const auto file = entry.find("picture");
      // Entries without "picture" keep the generated desktop; "id" is only required when a picture
      // is given.
      if (file == entry.end()) continue;
      const auto id = entry.find("id");
      if (!file->is_string()) throw std::runtime_error("a display's \"picture\" must be a file name");
      if (id == entry.end() || !id->is_number_unsigned()) throw std::runtime_error("a display with a \"picture\" needs an \"id\"");
      const QString path = QString::fromStdString(file->get<std::string>());
      QImage image(path);
      if (image.isNull()) throw std::runtime_error("cannot read the picture " + path.toStdString());
      pictures[id->get<std::uint32_t>()].source = std::move(image);
    }
  }
  QString repaintFile;
  if (const auto file = config.find("repaintFile"); file != config.end() && !file->is_null()) {
    if (!file->is_string()) throw std::runtime_error("\"repaintFile\" must be a file name");
    repaintFile = QString::fromStdString(file->get<std::string>());
  }
  const std::lock_guard lock(mutex_);
  // Replacing the map drops the current pixels, so each display is rebuilt at its next use, with
  // generations still rising from lastGeneration_.
  pictures_ = std::move(pictures);
  repaintFile_ = repaintFile;
  // Reset so a newly named file is read from its start.
  repaintFileOffset_ = 0;
}

void SimulatedScreenPixels::setPicture(std::uint32_t displayNumber, QImage picture) {
  const std::lock_guard lock(mutex_);
  Picture fresh;
  // Pixels left null make currentPicture rebuild from this source at the next use, with a new
  // generation and the whole marked as changed.
  fresh.source = std::move(picture);
  pictures_[displayNumber] = std::move(fresh);
}

void SimulatedScreenPixels::repaint(std::uint32_t displayNumber, QRect area, QRgb color) {
  const std::lock_guard lock(mutex_);
  paint(displayNumber, area, color);
}

QImage& SimulatedScreenPixels::writable(QImage& picture) {
  // The last capture still shows this picture: paint on a copy in the spare
  // buffer rather than letting the image allocate a new one.
  if (!picture.isDetached() && spare_.size() == picture.size() && spare_.format() == picture.format()) {
    std::memcpy(spare_.bits(), picture.constBits(), static_cast<std::size_t>(picture.sizeInBytes()));
    // The spare now holds a copy and becomes the picture; the old buffer stays only with
    // captured_.
    picture = std::exchange(spare_, QImage());
  }
  return picture;
}

void SimulatedScreenPixels::readRepaintFile() {
  if (repaintFile_.isEmpty()) return;
  QFile file(repaintFile_);
  if (!file.open(QIODevice::ReadOnly)) return;  // not written yet
  // A file shorter than what was already read was replaced or truncated, so reading starts again
  // at 0.
  if (file.size() < repaintFileOffset_) repaintFileOffset_ = 0;  // replaced: start over
  if (file.size() == repaintFileOffset_ || !file.seek(repaintFileOffset_)) return;
  const QByteArray appended = file.readAll();
  // Only whole lines: a line still being written is read next time.
  const qsizetype end = appended.lastIndexOf('\n');
  if (end < 0) return;
  // E.g. "A\nB\nC" read from offset 0: end is 3, the offset advances by 4, lines A and B are
  // applied and C waits for its newline.
  repaintFileOffset_ += end + 1;
  for (const QByteArray& line : appended.left(end).split('\n')) {
    if (!line.trimmed().isEmpty()) applyRepaintLine(line);
  }
}

void SimulatedScreenPixels::applyRepaintLine(const QByteArray& line) {
  try {
    // Parse and validation errors, nlohmann's own included, are caught below, logged with the
    // first 200 bytes of the line and skipped, so one bad line does not stop later ones.
    const auto entry = nlohmann::json::parse(line.constData(), line.constData() + line.size());
    if (!entry.is_object()) throw std::runtime_error("a repaint must be a JSON object");
    const auto display = entry.find("display");
    if (display == entry.end() || !display->is_number_unsigned()) throw std::runtime_error("needs a \"display\" id");
    const auto colorName = entry.find("color");
    if (colorName == entry.end() || !colorName->is_string()) throw std::runtime_error("needs a \"color\"");
    const QColor color(QString::fromStdString(colorName->get<std::string>()));
    if (!color.isValid()) throw std::runtime_error("the \"color\" is not a colour");
    const QRect area(requireCoordinate(entry, "x"), requireCoordinate(entry, "y"), requireCoordinate(entry, "w"),
                     requireCoordinate(entry, "h"));
    // Checked before narrowing, so a larger id cannot wrap onto a real display.
    if (display->get<std::uint64_t>() > UINT32_MAX) throw std::runtime_error("no such \"display\"");
    paint(display->get<std::uint32_t>(), area, color.rgb());
  } catch (const std::exception& e) {
    console::error(QStringLiteral("Simulated desktop: ignored repaint %1 (%2)")
                       .arg(escapeForLog(QString::fromUtf8(line.left(200))), QString::fromUtf8(e.what())));
  }
}

}  // namespace host::platform
