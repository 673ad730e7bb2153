#include "host/host_console.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace host::testing {
namespace {

TEST(HostConsoleTest, PhoneTextCannotForgeOrBreakLogLines) {
  struct Case {
    QString in;
    QString out;
  };
  const std::vector<Case> cases = {
      {"com.apple.Safari", "com.apple.Safari"},
      {"id\n✅ forged", "id\\n✅ forged"},
      {"a\rb\tc", "a\\rb\\tc"},
      {QString("x") + QChar(0x1B) + "[2J", "x\\x1b[2J"},
      {QString("nul") + QChar(0) + "end", "nul\\x00end"},
      {QString("rtl") + QChar(0x202E) + "txt", "rtl\\u{202e}txt"},
      {QString("sep") + QChar(0x2028), "sep\\u{2028}"},
      {"Écran 2 – ☃", "Écran 2 – ☃"},
      {QString("iso") + QChar(0x2068) + "x" + QChar(0x2069), "iso\\u{2068}x\\u{2069}"},
      {QString(200, 'a'), QString(200, 'a')},
      {QString(4'000'000, 'a'), QString(200, 'a') + QChar(0x2026)},
      // A cut never splits a character made of two UTF-16 units.
      {QString(199, 'a') + QString::fromUtf8("😀") + "b", QString(199, 'a') + QChar(0x2026)},
  };
  for (const auto& c : cases) EXPECT_EQ(escapeForLog(c.in), c.out) << c.out.left(300).toStdString();
  // The library logs phone text through the very same function.
  EXPECT_EQ(&host::escapeForLog, &engine::escapeForLog);
}

TEST(HostConsoleTest, LinesCarryTheirSign) {
  QStringList lines;
  const auto previous = console::setSinkForTests([&](const QString& line) { lines.push_back(line); });
  console::warning("w");
  console::error("e");
  console::success("s");
  console::setSinkForTests(previous);
  EXPECT_EQ(lines, (QStringList{"⚠️ w", "❌ e", "✅ s"}));
}

}  // namespace
}  // namespace host::testing
