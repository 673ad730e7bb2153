/*
 * Table tests for the pure helpers behind now-playing. PlayerOutput turns a player's tab-separated
 * script output into a JSON map, and readNumber reads its numbers. now_playing_scripts builds seek
 * and artwork scripts, and ArtworkImage scales and re-encodes cover art. Each case compares exact
 * output, so field order and number formatting are part of what is checked.
 */
#include "host/now_playing/player_output.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <limits>

#include "host/now_playing/artwork_image.h"
#include "host/now_playing/now_playing_scripts.h"

namespace host::testing {
namespace {

struct ParseCase {
  const char* player;
  QString output;
  const char* expected;  // the map as JSON, or "none"
};

TEST(PlayerOutput, ParseTable) {
  // Fields are title, artist, album, duration, position, state and id, in that order. Spotify's
  // duration 215000 becomes 215.0 while Music's 200 stays 200.0. The title is trimmed but the
  // artist keeps its spaces, and an empty Music id becomes "Music|Song| Artist " from app, title
  // and artist. canSeek is false in every case here whose duration reads as 0, and playing,
  // PLAYING and true all count as playing.
  const std::vector<ParseCase> cases = {
      {"Spotify", "Song\tArtist\tAlbum\t215000\t12.5\tplaying\tspotify:track:1",
       R"({"title":"Song","artist":"Artist","album":"Album","duration":215.0,"position":12.5,"playing":true,)"
       R"("canSeek":true,"app":"Spotify","trackId":"spotify:track:1"})"},
      {"Music", "  Song \n\t Artist \tAlbum\t200\t3\tpaused\t",
       R"({"title":"Song","artist":" Artist ","album":"Album","duration":200.0,"position":3.0,"playing":false,)"
       R"("canSeek":true,"app":"Music","trackId":"Music|Song| Artist "})"},
      {"VLC", "Movie\t\t\t90.5\t1\ttrue\t/films/movie.mkv",
       R"({"title":"Movie","artist":"","album":"","duration":90.5,"position":1.0,"playing":true,)"
       R"("canSeek":true,"app":"VLC","trackId":"/films/movie.mkv"})"},
      // Unreadable and out-of-range numbers count as 0; so do negative ones.
      {"Music", "T\tA\tB\t0\t-4\tPLAYING\tid",
       R"({"title":"T","artist":"A","album":"B","duration":0.0,"position":0.0,"playing":true,"canSeek":false,)"
       R"("app":"Music","trackId":"id"})"},
      {"Music", "T\tA\tB\t1e999\t1e999\tplaying\tid",
       R"({"title":"T","artist":"A","album":"B","duration":0.0,"position":0.0,"playing":true,"canSeek":false,)"
       R"("app":"Music","trackId":"id"})"},
      {"Music", "T\tA\tB\t 12\t3,5\tstopped\tid",
       R"({"title":"T","artist":"A","album":"B","duration":0.0,"position":0.0,"playing":false,"canSeek":false,)"
       R"("app":"Music","trackId":"id"})"},
      {"Spotify", "T\tA\tB\t-5000\tnan\tplaying\tid",
       R"({"title":"T","artist":"A","album":"B","duration":0.0,"position":0.0,"playing":true,"canSeek":false,)"
       R"("app":"Spotify","trackId":"id"})"},
      // A tab inside the title shifts every field; the eighth piece is ignored.
      {"Music", "Part\tOne\tArtist\tAlbum\t200\tplaying\tid",
       R"({"title":"Part","artist":"One","album":"Artist","duration":0.0,"position":200.0,"playing":true,)"
       R"("canSeek":false,"app":"Music","trackId":"id"})"},
      {"Music", "none", "none"},
      {"Music", "", "none"},
      {"Music", "T\tA\tB\t1\t2\tplaying", "none"},  // six fields
      {"Music", " \n \tA\tB\t1\t2\tplaying\tid", "none"},
  };
  // In the tab-shift case "Album" lands where the duration is read, giving 0, and 200 lands in
  // position; a missing result prints as "none".
  for (const auto& c : cases) {
    const auto parsed = PlayerOutput::parse(c.player, c.output);
    EXPECT_EQ(parsed ? parsed->dump() : std::string("none"), c.expected) << c.output.toStdString();
  }
}

TEST(PlayerOutput, NumbersAreWholeCLocaleDecimals) {
  // Only a whole string in C-locale form is read: a sign, an exponent and a bare leading or
  // trailing point pass, while spaces, a comma, hex, inf, nan and values that overflow a double
  // give nothing.
  const std::vector<std::pair<QString, std::optional<double>>> cases = {
      {"12", 12.0},    {"-1.5", -1.5},  {"+2", 2.0},      {"1e3", 1000.0}, {"2.5E-1", 0.25}, {".5", 0.5},
      {"5.", 5.0},     {"", {}},        {" 1", {}},       {"1 ", {}},      {"1,5", {}},      {"1e", {}},
      {"inf", {}},     {"nan", {}},     {"0x10", {}},     {"1e999", {}},   {"-1e999", {}},   {"--1", {}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(PlayerOutput::readNumber(text), expected) << text.toStdString();
}

TEST(NowPlayingScripts, SeekTextsPerPlayerAndRefusedPositions) {
  using now_playing_scripts::seekScript;
  // VLC takes whole seconds, so 12.9 is cut to 12; Music and Spotify keep the decimal and always
  // print one, so 30 becomes 30.0.
  EXPECT_EQ(seekScript("VLC", 12.9), "tell application \"VLC\" to set current time to 12");
  EXPECT_EQ(seekScript("Music", 12.9), "tell application \"Music\" to set player position to 12.9");
  EXPECT_EQ(seekScript("Spotify", 30), "tell application \"Spotify\" to set player position to 30.0");
  // Negative positions are clamped to 0 for every player.
  EXPECT_EQ(seekScript("Music", -5), "tell application \"Music\" to set player position to 0.0");
  EXPECT_EQ(seekScript("VLC", -5), "tell application \"VLC\" to set current time to 0");
  for (const char* player : {"VLC", "Music", "Spotify"}) {
    // 2^63 (9223372036854775808.0) and 1e300 are refused even for the players that take decimals,
    // as are both infinities and NaN.
    for (double bad : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                       std::numeric_limits<double>::quiet_NaN(), 9223372036854775808.0, 1e300}) {
      EXPECT_FALSE(seekScript(player, bad)) << player << " " << bad;
    }
  }
}

TEST(NowPlayingScripts, TheArtworkPathIsEscapedInsideTheScript) {
  // The path holds a quote, a backslash and the words PATH and PLAYER; the quote and backslash
  // must come out as \" and \\, and the words must stay unchanged.
  const QString script = now_playing_scripts::musicArtworkScript("Music", "/tmp/a\"b\\c PATH PLAYER.bin");
  EXPECT_TRUE(script.contains("open for access POSIX file \"/tmp/a\\\"b\\\\c PATH PLAYER.bin\" with write permission"));
  EXPECT_TRUE(script.contains("close access POSIX file \"/tmp/a\\\"b\\\\c PATH PLAYER.bin\""));
  EXPECT_TRUE(script.startsWith("tell application \"Music\"\n"));
}

TEST(ArtworkImage, ScaledSizes) {
  // For 640 x 480 fitted into 200, the long side becomes 200 and 480 * 200 / 640 = 150.
  EXPECT_EQ(ArtworkImage::scaledSize(640, 480, 200), std::make_pair(200, 150));
  // Already within 200, so it stays 100 x 50.
  EXPECT_EQ(ArtworkImage::scaledSize(100, 50, 200), std::make_pair(100, 50));
  // 1 * 200 / 1000 = 0.2, which is kept at 1 rather than 0.
  EXPECT_EQ(ArtworkImage::scaledSize(1000, 1, 200), std::make_pair(200, 1));
  EXPECT_EQ(ArtworkImage::scaledSize(600, 3, 200), std::make_pair(200, 1));  // 1.0 exactly
  EXPECT_EQ(ArtworkImage::scaledSize(800, 10, 200), std::make_pair(200, 3));  // 2.5 rounds away from zero
}

TEST(ArtworkImage, OnlyJpegAndPngWithinTheLimitsAreDecoded) {
  QImage picture(640, 480, QImage::Format_RGB32);
  picture.fill(Qt::blue);
  for (const char* format : {"PNG", "JPEG"}) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, format);
    // The result is base64 JPEG text whatever the input format, hence the JPEG decode below.
    const auto art = ArtworkImage::resizeArtwork(bytes, 200);
    ASSERT_TRUE(art) << format;
    QImage decoded;
    ASSERT_TRUE(decoded.loadFromData(QByteArray::fromBase64(art->toLatin1()), "JPEG"));
    EXPECT_EQ(decoded.size(), QSize(200, 150));
  }
  QByteArray gif;
  QBuffer gifBuffer(&gif);
  gifBuffer.open(QIODevice::WriteOnly);
  picture.save(&gifBuffer, "BMP");
  // BMP bytes are refused as a format other than JPEG or PNG.
  EXPECT_FALSE(ArtworkImage::resizeArtwork(gif, 200)) << "another format";
  EXPECT_FALSE(ArtworkImage::resizeArtwork("not a picture", 200));
  // A PNG header announcing 20000 x 20000 pixels is refused before decoding.
  QByteArray huge = QByteArray::fromHex("89504e470d0a1a0a0000000d49484452") + QByteArray::fromHex("00004e2000004e20") +
                    QByteArray::fromHex("0806000000");
  // Refused even though the bytes stop right after the header, so the size is judged before any
  // pixel data.
  EXPECT_FALSE(ArtworkImage::resizeArtwork(huge, 200));
}

}  // namespace
}  // namespace host::testing
