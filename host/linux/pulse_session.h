#pragma once

#include <pulse/context.h>
#include <pulse/mainloop.h>
#include <pulse/volume.h>

#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace host::linux_desktop {

// One short conversation with the session's sound server (PulseAudio, or
// PipeWire's pulse server), driven on the calling thread: every step waits at
// most until the deadline given at the start, so a server that does not answer
// never holds the caller longer than that.
class PulseSession {
 public:
  struct Sink {
    std::uint32_t index = 0;
    pa_cvolume volume{};
    bool muted = false;
  };

  // Connected, or none with the reason in `error`. The server is never started
  // for us: without one running, there is none.
  static std::unique_ptr<PulseSession> connect(std::chrono::steady_clock::time_point deadline, QString& error);
  ~PulseSession();
  PulseSession(const PulseSession&) = delete;
  PulseSession& operator=(const PulseSession&) = delete;

  // The server's default sink.
  std::optional<Sink> defaultSink();
  bool setSinkVolume(std::uint32_t index, const pa_cvolume& volume);
  bool setSinkMute(std::uint32_t index, bool muted);

  // The server's description of the last failure.
  QString lastError() const;

 private:
  explicit PulseSession(std::chrono::steady_clock::time_point deadline);
  // Runs the loop until `done` holds, the connection fails or the deadline passes.
  bool runUntil(const std::function<bool()>& done);
  // Waits for a started operation; false when it did not complete in time.
  bool finish(pa_operation* operation);
  // Waits for an operation that reports success into `succeeded`.
  bool finishWithSuccess(pa_operation* operation, const bool& succeeded);

  const std::chrono::steady_clock::time_point deadline_;
  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool timedOut_ = false;
};

}  // namespace host::linux_desktop
