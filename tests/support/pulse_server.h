#pragma once

#include <gtest/gtest.h>

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <optional>
#include <vector>

namespace glidex::test {

// A PulseAudio server of the test's own with one null sink as its default,
// reached at a private socket; pactl is the observer.
//
//   PulseServer pulse;
//   ASSERT_TRUE(pulse.start());
//   program.setEnvironment("PULSE_SERVER", pulse.address());
class PulseServer {
 public:
  PulseServer() = default;
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  static bool isInstalled();

  // Started and answering.
  ::testing::AssertionResult start();
  void stop();
  // "unix:<socket>", for PULSE_SERVER.
  QString address() const;

  // Runs pactl against this server; its output, or none when it fails.
  std::optional<QString> pactl(const QStringList& arguments) const;
  // The default sink's channels as percent of the normal volume.
  std::vector<int> channelPercents() const;
  std::optional<bool> muted() const;
  // Sets each channel of the default sink (one value sets all).
  bool setPercents(const std::vector<int>& percents) const;
  bool setMuted(bool muted) const;

 private:
  QTemporaryDir dir_;
  QProcess server_;
};

}  // namespace glidex::test
