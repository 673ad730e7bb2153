#pragma once

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <vector>

#include "app/core/services/desktop/connected_client.h"
#include "app/core/services/screen/screen_frame_result.h"
#include "app/core/services/screen/screen_grant.h"
#include "app/core/services/screen/screen_stop_reason.h"
#include "app/core/services/screen/screen_stream_settings.h"
#include "app/core/services/screen/stream_message.h"
#include "app/core/services/screen/stream_token.h"
#include "app/core/utils/address_log_limiter.h"
#include "app/core/utils/clock.h"
#include "app/core/utils/logger.h"
#include "engine/channels/value.h"

class QObject;
class QTimer;
class QWebSocket;

namespace glidex {

class StreamListener;
class SystemControlService;

// The stream server's intervals; tests shorten them.
struct ScreenStreamTimings {
  std::chrono::milliseconds silentConnection{10000};  // no first message: closed 4401
  std::chrono::milliseconds cursorTick{33};
  std::chrono::milliseconds forcedFrameAfter{5000};  // a still screen is re-sent this often
};

// Streams one display to one phone at a time on the stream port.
//
// A grant (start) arms a single-use token for the grant holder's address; the
// first stream connection that presents it as its first binary message within
// ten seconds goes live. While live, the display is captured at the requested
// frame rate (paced from the end of the previous capture and send), the cursor
// is sampled every 33 ms, and every changed frame or cursor position goes out
// as one encrypted message. One message is written at a time: anything offered
// meanwhile is dropped. Every loss ends the stream; the stops the phone must be
// told of reach the stop notice.
//
// Created once by the control service and kept for the life of the process;
// held by shared pointer so the ticks and sends that run detached keep it alive.
class ScreenStreamServer : public std::enable_shared_from_this<ScreenStreamServer> {
 public:
  using NoteSink = std::function<void(const QString& note)>;
  using StopNotice = std::function<void(const QString& clientId, ScreenStopReason reason)>;
  using LiveNotice = std::function<void(const QString& clientId)>;

  using Timings = ScreenStreamTimings;

  static constexpr int kCloseUnauthorized = 4401;
  static constexpr int kMaxCaptureErrors = 10;
  // The only message a stream socket carries is the 32-byte token.
  static constexpr qint64 kMaxIncomingMessageBytes = 1024;
  // Besides it a phone may send a few pings before its token, then pings no faster
  // than a phone does (PingRate), and leave this much unread of our answers
  // before its token; past any of them it is closed (1008).
  static constexpr int kMaxPingsBeforeToken = 4;
  static constexpr qint64 kMaxUnsentBytesBeforeToken = 64 * 1024;
  // How often windows of the limit on lines about strangers are checked for their end.
  static constexpr std::chrono::seconds kStrangerLogCheckInterval{1};

  ScreenStreamServer(NoteSink onNote, StopNotice onStopped, LiveNotice onLive,
                     std::shared_ptr<SystemControlService> osControl, Timings timings = {});
  ~ScreenStreamServer();
  ScreenStreamServer(const ScreenStreamServer&) = delete;
  ScreenStreamServer& operator=(const ScreenStreamServer&) = delete;

  // Ends whatever grant or stream exists (silently), probes the display and, on
  // success, arms a new token for the client. The session is the grant holder's
  // own, borrowed for as long as it holds the grant.
  QCoro::Task<ScreenStartResult> start(QString clientId, QString address, std::shared_ptr<const ClientSession> session,
                                       std::optional<QString> display, std::optional<std::int64_t> fps,
                                       std::optional<std::int64_t> maxWidth, std::optional<std::int64_t> quality);
  // Ends any grant or stream, reason "requested".
  QCoro::Task<> stop(bool notify = false);
  // Ends the grant or stream silently when that client holds it.
  QCoro::Task<> stopForClient(QString clientId);
  QCoro::Task<> update(std::optional<std::int64_t> fps, std::optional<std::int64_t> maxWidth,
                       std::optional<std::int64_t> quality);
  void requestKeyframe() { keyframeNeeded_ = true; }
  // Connections from addresses it names are refused at the stream port's front step (403).
  void setAddressBlocker(std::function<bool(const QString& address)> isBlocked) { isBlocked_ = std::move(isBlocked); }
  // Ends a live stream whose display is no longer in the list.
  QCoro::Task<> onDisplaysChanged(std::vector<engine::Value> displays);
  // Ends everything silently and releases the port.
  QCoro::Task<> dispose();

  // The grant holder's connection id, while there is a grant or stream.
  const std::optional<QString>& clientId() const { return clientId_; }
  bool hasViewer() const { return !viewerSocket_.isNull(); }
  // The bound port, 0 before the first start.
  std::uint16_t listeningPort() const;
  const ScreenStreamSettings& settings() const { return settings_; }

 private:
  QCoro::Task<bool> ensureListening();
  void onConnection(QWebSocket* socket, const QString& address);
  // Counts the connection's pings and bounds what it leaves unread, either way.
  void watchFrames(QWebSocket* socket, const QString& address, std::shared_ptr<const bool> answered);
  void admit(QWebSocket* socket, bool binary, const QByteArray& message, const QString& address);
  void onSocketGone(QWebSocket* socket);
  void beginStream(QWebSocket* socket, const QString& address);
  QCoro::Task<> tickFrame();
  void scheduleNextFrame();
  QCoro::Task<> tickCursor();
  QCoro::Task<> handleCaptureError(QString error);
  QCoro::Task<> teardownStream(bool notify, ScreenStopReason reason = ScreenStopReason::requested);
  QCoro::Task<> send(StreamMessageKind kind, QByteArray payload, int width, int height);
  QCoro::Task<> sendMeta(QString event);
  QCoro::Task<ScreenFrameResult> captureDisplay(std::optional<QString> display, bool force,
                                                 ScreenStreamSettings settings);
  void note(const QString& text);
  // Runs one of this server's tasks detached, keeping the server alive meanwhile.
  void runDetached(QCoro::Task<> task);

  std::shared_ptr<SystemControlService> osControl_;
  Logger log_;
  // Anyone on the network can connect to the stream port: lines about such
  // connections are limited per address.
  AddressLogLimiter strangerLog_{log_};
  NoteSink onNote_;
  StopNotice onStopped_;
  LiveNotice onLive_;
  Timings timings_;
  std::function<bool(const QString& address)> isBlocked_;

  std::unique_ptr<StreamListener> listener_;
  StreamToken token_;
  QPointer<QWebSocket> viewerSocket_;
  QPointer<QObject> viewerSubscription_;  // receives the viewer socket's signals
  std::shared_ptr<const ClientSession> clientSession_;
  std::optional<QString> clientId_;
  std::optional<QString> display_;
  ScreenStreamSettings settings_;
  std::unique_ptr<QTimer> frameTimer_;
  std::unique_ptr<QTimer> cursorTimer_;
  std::unique_ptr<QTimer> strangerLogTimer_;
  std::uint64_t seq_ = 0;
  std::optional<Clock::Monotonic> streamStartedAt_;
  std::optional<Clock::Monotonic> lastFrameAt_;  // none: longer ago than any forced-frame age
  bool keyframeNeeded_ = true;
  bool sending_ = false;
  int lastCursorX_ = -1;
  int lastCursorY_ = -1;
  int captureErrors_ = 0;
  int frameWidth_ = 0;
  int frameHeight_ = 0;
  // Grows at every teardown, so work that waited across one can tell.
  std::uint64_t streamEpoch_ = 0;
  bool destroying_ = false;
};

}  // namespace glidex
