#include "app/core/utils/address_log_limiter.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <memory>

namespace glidex::test {
namespace {

class AddressLogLimiterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Clock::setMonotonicForTests([now = now] { return *now; });
    previousSink = Logger::setSink([this](Logger::Level, const QString& line) { lines.append(line); });
  }
  void TearDown() override {
    Logger::setSink(previousSink);
    Clock::resetForTests();
  }

  std::shared_ptr<Clock::Monotonic> now = std::make_shared<Clock::Monotonic>(Clock::monotonicNow());
  QStringList lines;
  Logger::Sink previousSink;
  Logger log;
  AddressLogLimiter limiter{log};
};

// Many addresses, each within its own share: the lines across all of them are
// bounded too, and once a minute one line says how many more were dropped.
TEST_F(AddressLogLimiterTest, LinesFromManyAddressesAreBoundedInAll) {
  struct Case {
    const char* name;
    int addresses;
    int linesEach;
  };
  const Case cases[] = {
      {"a few addresses", 5, 3},
      {"more addresses than the table holds", 5000, 2},
      {"many addresses over their own share", 300, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lines.clear();
    for (int round = 0; round < c.linesEach; ++round) {
      for (int i = 0; i < c.addresses; ++i) {
        const QString address = QStringLiteral("10.%1.%2.1").arg(i / 256).arg(i % 256);
        limiter.write(Logger::Level::Warning, address, QStringLiteral("a line about ") + address);
      }
    }
    const int wanted = c.addresses * c.linesEach;
    const int written = std::min(wanted, AddressLogLimiter::kLinesPerWindowInAll);
    EXPECT_EQ(lines.size(), written);

    *now += AddressLogLimiter::kWindow;
    limiter.endExpiredWindows();
    // Every line wanted is either written or counted in a line that says it was dropped.
    qsizetype counted = written;
    for (const QString& line : lines.mid(written)) {
      const auto words = line.split(QLatin1Char(' '));
      ASSERT_TRUE(line.startsWith(QStringLiteral("Dropped "))) << line.toStdString();
      counted += words[1].toLongLong();
    }
    EXPECT_EQ(counted, wanted);
    EXPECT_LE(lines.size(), written + AddressLogLimiter::kLinesPerWindowInAll + 1);
    *now += AddressLogLimiter::kWindow;
    limiter.endExpiredWindows();
  }
}

}  // namespace
}  // namespace glidex::test
