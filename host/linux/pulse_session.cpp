/*
 * Drives one connection to the sound server through a private main loop that runs only inside
 * runUntil, on the calling thread. connect starts the context and runs the loop until it is ready
 * or failed. Each request starts a libpulse operation, and finish runs the loop until that
 * operation stops running. Every wait shares the single deadline given to connect, and a timeout
 * is recorded in timedOut_ so that lastError reports it instead of the server's error code.
 */
#include "host/linux/pulse_session.h"

#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/operation.h>

#include <algorithm>
#include <climits>

namespace host::linux_desktop {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kClientName = "Glidex";

// Writes the server's answer to a set operation into the bool whose address is passed as userdata.
void noteSuccess(pa_context*, int success, void* userdata) { *static_cast<bool*>(userdata) = success != 0; }

}  // namespace

PulseSession::PulseSession(Clock::time_point deadline) : deadline_(deadline) {}

PulseSession::~PulseSession() {
  if (context_) {
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  if (loop_) pa_mainloop_free(loop_);
}

std::unique_ptr<PulseSession> PulseSession::connect(Clock::time_point deadline, QString& error) {
  std::unique_ptr<PulseSession> session(new PulseSession(deadline));
  session->loop_ = pa_mainloop_new();
  if (!session->loop_) {
    error = QStringLiteral("no main loop");
    return nullptr;
  }
  session->context_ = pa_context_new(pa_mainloop_get_api(session->loop_), kClientName);
  if (!session->context_) {
    error = QStringLiteral("no context");
    return nullptr;
  }
  // The server address comes from the usual places ($PULSE_SERVER, client.conf,
  // the user's runtime folder).
  if (pa_context_connect(session->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    error = session->lastError();
    return nullptr;
  }
  // Failed states also end the wait, so a refused connection returns at once instead of at the
  // deadline; the state check that follows tells the two outcomes apart.
  const bool ready = session->runUntil([&s = *session] {
    const pa_context_state_t state = pa_context_get_state(s.context_);
    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
  });
  if (!ready || pa_context_get_state(session->context_) != PA_CONTEXT_READY) {
    error = session->lastError();
    return nullptr;
  }
  return session;
}

QString PulseSession::lastError() const {
  if (timedOut_) return QStringLiteral("the sound server did not answer in time");
  return QString::fromUtf8(pa_strerror(context_ ? pa_context_errno(context_) : PA_ERR_INTERNAL));
}

bool PulseSession::runUntil(const std::function<bool()>& done) {
  while (!done()) {
    // With 1.5 s left, the poll waits up to 1500000 µs; the wait is capped at INT_MAX because the
    // loop takes an int.
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline_ - Clock::now());
    if (left.count() <= 0) {
      timedOut_ = true;
      return false;
    }
    const int wait = static_cast<int>(std::min<std::int64_t>(left.count(), INT_MAX));
    if (pa_mainloop_prepare(loop_, wait) < 0 || pa_mainloop_poll(loop_) < 0 || pa_mainloop_dispatch(loop_) < 0) {
      return false;
    }
    // After the context fails, no answer will come. Returning done() treats the failure as reached
    // only for a predicate that accepts it, as connect's does.
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) return done();
  }
  return true;
}

bool PulseSession::finish(pa_operation* operation) {
  if (!operation) return false;
  const bool done = runUntil([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
  const bool completed = done && pa_operation_get_state(operation) == PA_OPERATION_DONE;
  // Cancelling keeps the callback from running later and writing into the caller's locals, which
  // are gone by then.
  if (!completed) pa_operation_cancel(operation);
  pa_operation_unref(operation);
  return completed;
}

bool PulseSession::finishWithSuccess(pa_operation* operation, const bool& succeeded) {
  return finish(operation) && succeeded;
}

std::optional<PulseSession::Sink> PulseSession::defaultSink() {
  struct Answer {
    std::optional<Sink> sink;
  } answer;
  const auto onSink = [](pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    auto& a = *static_cast<Answer*>(userdata);
    // The callback runs once more with eol set to end the list, so only a real entry fills the
    // answer; an unknown sink leaves it empty.
    if (eol != 0 || !info) return;
    a.sink = Sink{info->index, info->volume, info->mute != 0};
  };
  if (!finish(pa_context_get_sink_info_by_name(context_, "@DEFAULT_SINK@", onSink, &answer))) return std::nullopt;
  return answer.sink;
}

bool PulseSession::setSinkVolume(std::uint32_t index, const pa_cvolume& volume) {
  bool succeeded = false;
  return finishWithSuccess(pa_context_set_sink_volume_by_index(context_, index, &volume, noteSuccess, &succeeded),
                           succeeded);
}

bool PulseSession::setSinkMute(std::uint32_t index, bool muted) {
  bool succeeded = false;
  return finishWithSuccess(pa_context_set_sink_mute_by_index(context_, index, muted ? 1 : 0, noteSuccess, &succeeded),
                           succeeded);
}

}  // namespace host::linux_desktop
