/*
 * Each call opens its own PulseSession with a fresh deadline of timeLimit_, reads the default sink
 * and, to make a change, writes the sink back; nothing is kept between calls. Percentages and the
 * server's volume scale convert in both directions with rounding, PA_VOLUME_NORM being 100.
 */
#include "host/linux/pulse_volume.h"

#include <algorithm>
#include <cmath>

#include "host/host_console.h"
#include "host/linux/pulse_session.h"

namespace host::linux_desktop {
namespace {

using Clock = std::chrono::steady_clock;

int percentOf(pa_volume_t volume) {
  // Half of PA_VOLUME_NORM gives 50; a boosted sink can give more than 100, which the callers
  // clamp.
  return static_cast<int>(std::lround(static_cast<double>(volume) * 100.0 / PA_VOLUME_NORM));
}

pa_volume_t volumeOf(int percent) {
  return static_cast<pa_volume_t>(std::lround(static_cast<double>(percent) * PA_VOLUME_NORM / 100.0));
}

void logFailure(const QString& what, const QString& reason) {
  console::warning(QStringLiteral("Could not ") + what + QStringLiteral(": ") + reason);
}

}  // namespace

PulseVolume::PulseVolume(std::chrono::milliseconds timeLimit) : timeLimit_(timeLimit) {}

std::int64_t PulseVolume::readOutputVolume() {
  QString error;
  const auto session = PulseSession::connect(Clock::now() + timeLimit_, error);
  if (!session) return kUnreadable;
  const auto sink = session->defaultSink();
  if (!sink) return kUnreadable;
  // The loudest channel counts: channels at 40 and 60 percent read as 60.
  return std::clamp(percentOf(pa_cvolume_max(&sink->volume)), 0, 100);
}

void PulseVolume::volumeUp() { changeVolume(kStep); }

void PulseVolume::volumeDown() { changeVolume(-kStep); }

void PulseVolume::changeVolume(int step) {
  const QString what = QStringLiteral("change the volume");
  QString error;
  const auto session = PulseSession::connect(Clock::now() + timeLimit_, error);
  // connect gives its reason through error; after that, failures are read from the session.
  if (!session) return logFailure(what, error);
  auto sink = session->defaultSink();
  if (!sink) return logFailure(what, session->lastError());
  const int target = std::clamp(percentOf(pa_cvolume_max(&sink->volume)) + step, 0, 100);
  // Scaling sets the loudest channel to the target and moves the others in proportion: 40/60 with
  // a target of 70 becomes about 47/70.
  pa_cvolume_scale(&sink->volume, volumeOf(target));
  if (!session->setSinkVolume(sink->index, sink->volume)) logFailure(what, session->lastError());
}

void PulseVolume::volumeMute() {
  const QString what = QStringLiteral("toggle the mute");
  QString error;
  const auto session = PulseSession::connect(Clock::now() + timeLimit_, error);
  if (!session) return logFailure(what, error);
  const auto sink = session->defaultSink();
  if (!sink) return logFailure(what, session->lastError());
  if (!session->setSinkMute(sink->index, !sink->muted)) logFailure(what, session->lastError());
}

}  // namespace host::linux_desktop
