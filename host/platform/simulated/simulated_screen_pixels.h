#pragma once

#include <QImage>
#include <QRect>
#include <QString>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "host/platform/screen_pixels.h"

namespace host::platform {

class SimulatedDisplays;

// The simulated screens' pictures. Each display shows, at its pixel size (frame
// × scale), either a picture file named in the configuration (stretched to that
// size) or a generated desktop. Tests repaint rectangles while the program runs,
// in process or by appending lines to a repaint file read before each capture.
// Captures run on the host thread; pictures may be changed from any thread.
class SimulatedScreenPixels final : public ScreenPixels {
 public:
  // Larger pictures are refused, so a mistyped configuration cannot exhaust memory.
  static constexpr int kMaxPixelSide = 16384;

  explicit SimulatedScreenPixels(const SimulatedDisplays& displays);

  std::optional<DisplayPixels> captureDisplay(std::uint32_t displayNumber) override;
  // Changes with every repaint, new picture and new pixel size of the display.
  std::optional<std::uint64_t> pictureGeneration(std::uint32_t displayNumber) override;
  // Captures taken so far.
  std::uint64_t captureCount() const;

  // {"displays": [{"id", "picture": "a PNG or JPEG file"}], "repaintFile": "path"}.
  // Throws std::exception when a named picture cannot be read.
  void configure(const nlohmann::json& config);

  // A display's picture from now on, stretched to its pixel size when captured.
  void setPicture(std::uint32_t displayNumber, QImage picture);
  // Fills a rectangle of a display's current picture (pixels, top-left origin).
  // Does nothing for a display that is not connected.
  void repaint(std::uint32_t displayNumber, QRect area, QRgb color);

 private:
  struct Picture {
    QImage source;  // as configured; null: the generated desktop
    QImage pixels;  // at the display's current pixel size
    std::uint64_t generation = 0;
    // Painted since the last capture of these pixels; the whole when they are
    // new (a new picture or size) or were never captured.
    QRect paintedSinceCapture;
    bool wholeSinceCapture = true;
  };

  // The display's picture at its current pixel size; null when the display is
  // not connected or its size is unusable. Caller holds the mutex.
  QImage* currentPicture(std::uint32_t displayNumber);
  // Applies the lines appended to the repaint file since the last read.
  void readRepaintFile();
  void applyRepaintLine(const QByteArray& line);
  // The picture, ready to paint on without changing what the last capture handed out.
  QImage& writable(QImage& picture);
  // Paints and gives the display's picture a new generation.
  void paint(std::uint32_t displayNumber, QRect area, QRgb color);

  const SimulatedDisplays& displays_;
  mutable std::mutex mutex_;
  std::uint64_t lastGeneration_ = 0;
  std::uint64_t captures_ = 0;
  std::map<std::uint32_t, Picture> pictures_;
  QString repaintFile_;
  qint64 repaintFileOffset_ = 0;
  // The picture handed out by the last capture: its rows stay valid and unchanged
  // until the next one, because a repaint detaches from this copy.
  QImage captured_;
  // A picture buffer no longer handed out, reused by the next repaint.
  QImage spare_;
};

}  // namespace host::platform
