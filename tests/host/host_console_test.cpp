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
  };
  for (const auto& c : cases) EXPECT_EQ(escapeForLog(c.in), c.out) << c.out.toStdString();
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
