/*
 * Tests the simulated screen pixels of SimulatedDesktop: captureDisplay returns a frame sized as a
 * display's frame times its scale, for displays set through simulatedDisplays or configure. Each
 * capture is a snapshot that later repaints leave alone. A configured picture is stretched to its
 * display. At each capture, the complete lines of a JSON-lines repaint file are painted onto it,
 * and a bad line is reported to the console sink.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "host/host_console.h"
#include "host/platform/simulated/simulated_desktop.h"

namespace host::testing {
namespace {

using platform::DisplayPixels;
using platform::SimulatedDesktop;

QRgb pixelAt(const DisplayPixels& pixels, int x, int y) {
  // Rows are reached through row(y), so any stride padding past the width never enters the offset.
  const std::uint8_t* p = pixels.row(y) + x * DisplayPixels::kBytesPerPixel;
  return qRgb(p[2], p[1], p[0]);  // stored blue, green, red, ignored
}

void append(const QString& path, const QByteArray& text) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::Append));
  file.write(text);
}

TEST(SimulatedScreenPixelsTest, EachDisplayShowsADesktopAtItsPixelSize) {
  SimulatedDesktop desktop;
  desktop.simulatedDisplays().setScreens(
      {{1, QStringLiteral("A"), {0, 0, 1440, 900}, 2.0}, {5, QStringLiteral("B"), {1440, 0, 1280.7, 720}, 1.0}});
  const auto first = desktop.screenPixels().captureDisplay(1);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->width, 2880);
  EXPECT_EQ(first->height, 1800);
  // Rows may be padded, so only a lower bound of four bytes per pixel is checked.
  EXPECT_GE(first->stride, 2880 * 4);
  const auto second = desktop.screenPixels().captureDisplay(5);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->width, 1280);  // truncated, as the display list reports it
  EXPECT_EQ(second->height, 720);
  // An id missing from the display list gives no capture.
  EXPECT_FALSE(desktop.screenPixels().captureDisplay(2));

  // A new resolution gives a picture of the new size.
  desktop.simulatedDisplays().setScreens({{1, QStringLiteral("A"), {0, 0, 800, 600}, 1.0}});
  const auto resized = desktop.screenPixels().captureDisplay(1);
  ASSERT_TRUE(resized);
  EXPECT_EQ(resized->width, 800);
  EXPECT_EQ(resized->height, 600);
}

TEST(SimulatedScreenPixelsTest, CapturedRowsStayUnchangedUntilTheNextCapture) {
  SimulatedDesktop desktop;
  desktop.simulatedDisplays().setScreens({{1, QStringLiteral("A"), {0, 0, 40, 30}, 1.0}});
  const auto before = desktop.screenPixels().captureDisplay(1);
  ASSERT_TRUE(before);
  const QRgb original = pixelAt(*before, 5, 5);
  // The repaint covers the whole display but must not reach the frame already captured.
  desktop.simulatedScreenPixels().repaint(1, QRect(0, 0, 40, 30), qRgb(1, 2, 3));
  EXPECT_EQ(pixelAt(*before, 5, 5), original);
  const auto after = desktop.screenPixels().captureDisplay(1);
  ASSERT_TRUE(after);
  EXPECT_EQ(pixelAt(*after, 5, 5), qRgb(1, 2, 3));
}

TEST(SimulatedScreenPixelsTest, ConfiguredPictureAndRepaintFile) {
  QTemporaryDir dir;
  QImage picture(4, 2, QImage::Format_RGB32);
  picture.fill(qRgb(10, 200, 30));
  ASSERT_TRUE(picture.save(dir.filePath("screen.png")));
  const QString repaints = dir.filePath("repaints.jsonl");

  SimulatedDesktop desktop;
  desktop.configure({{"displays",
                      {{{"id", 3u}, {"frame", {{"x", 0}, {"y", 0}, {"w", 80}, {"h", 40}}}, {"scale", 1},
                        {"picture", dir.filePath("screen.png").toStdString()}}}},
                     {"repaintFile", repaints.toStdString()}});
  auto pixels = desktop.screenPixels().captureDisplay(3);  // the repaint file does not exist yet
  ASSERT_TRUE(pixels);
  EXPECT_EQ(pixels->width, 80);  // stretched to the display
  EXPECT_EQ(pixelAt(*pixels, 79, 39), qRgb(10, 200, 30));

  QStringList console;
  // The console sink is swapped for a collector, and the previous sink is put back at the end.
  const auto previous = console::setSinkForTests([&](const QString& line) { console << line; });
  // The first repaint starts at (70, 30) and spans 100 by 100, so on the 80 by 40 display it
  // covers only columns 70 to 79 and rows 30 to 39.
  append(repaints, R"({"display": 3, "x": 70, "y": 30, "w": 100, "h": 100, "color": "#ff0000"})" "\n"
                   "not json\n"
                   R"({"display": 3, "x": 0, "y": 0, "w": 1, "h": 1, "color": "#0000ff"})");  // no newline yet
  pixels = desktop.screenPixels().captureDisplay(3);
  EXPECT_EQ(pixelAt(*pixels, 79, 39), qRgb(255, 0, 0));  // clipped to the picture
  EXPECT_EQ(pixelAt(*pixels, 69, 39), qRgb(10, 200, 30));
  EXPECT_EQ(pixelAt(*pixels, 0, 0), qRgb(10, 200, 30));  // a line still being written waits
  ASSERT_EQ(console.size(), 1);
  EXPECT_TRUE(console.front().contains(QStringLiteral("not json")));

  // The newline completes the last line, so the next capture applies it.
  append(repaints, "\n");
  pixels = desktop.screenPixels().captureDisplay(3);
  EXPECT_EQ(pixelAt(*pixels, 0, 0), qRgb(0, 0, 255));
  console::setSinkForTests(previous);
}

TEST(SimulatedScreenPixelsTest, UnreadablePictureIsAConfigurationError) {
  SimulatedDesktop desktop;
  // A picture that cannot be read makes configure throw before any capture.
  EXPECT_ANY_THROW(desktop.configure(
      {{"displays", {{{"id", 1u}, {"frame", {{"x", 0}, {"y", 0}, {"w", 8}, {"h", 8}}}, {"picture", "/nonexistent.png"}}}}}));
}

}  // namespace
}  // namespace host::testing
