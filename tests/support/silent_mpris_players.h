#pragma once

#include <gtest/gtest.h>

#include <QProcess>
#include <QString>
#include <QStringList>

namespace glidex::test {

// Players that take their bus names and never answer a question (a hung
// player): a process that holds the names and reads no message.
class SilentMprisPlayers {
 public:
  SilentMprisPlayers() = default;
  ~SilentMprisPlayers();
  SilentMprisPlayers(const SilentMprisPlayers&) = delete;
  SilentMprisPlayers& operator=(const SilentMprisPlayers&) = delete;

  // True once every name is held on the bus at that address.
  ::testing::AssertionResult start(const QString& busAddress, const QStringList& busNames);

 private:
  QProcess process_;
};

}  // namespace glidex::test
