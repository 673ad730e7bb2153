/*
 * Runs the screen stream. start probes the display and issues a single-use token. The listener
 * hands each connection to onConnection, admit checks the first message, and beginStream makes
 * that socket the viewer. While live, a single-shot frame timer and a repeating cursor timer start
 * tickFrame and tickCursor detached; both capture through the system control service and go out
 * through send, which writes one encrypted message at a time. teardownStream clears viewer state
 * before its first wait and bumps streamEpoch_, which each coroutine rechecks after waiting, so
 * work begun for an earlier stream stops.
 */
#include "app/core/services/screen/screen_stream_server.h"

#include <QTimer>
#include <QWebSocket>
#include <cmath>
#include <exception>
#include <utility>

#include "app/core/services/desktop/frame_watch.h"
#include "app/core/services/desktop/ping_rate.h"
#include "app/core/services/screen/screen_cursor_pos.h"
#include "app/core/services/screen/stream_listener.h"
#include "app/core/services/screen/websocket_write.h"
#include "app/core/services/system_control_service.h"
#include "app/core/utils/encryption_utils.h"
#include "app/core/utils/runtime_config.h"
#include "engine/state/detached_task.h"

namespace glidex {
namespace {

// Time, scaled by the runtime config, between sending a close frame and aborting a socket that has
// not finished closing.
constexpr std::chrono::seconds kCloseGrace{1};

// Stopped at once, deleted from the loop: a timer may be dropped from inside its own timeout.
void dropTimer(std::unique_ptr<QTimer>& timer) {
  if (!timer) return;
  timer->stop();
  // Disconnecting means a timeout already queued cannot reach its lambda while the timer waits for
  // deferred deletion.
  QObject::disconnect(timer.get(), nullptr, nullptr, nullptr);
  // Ownership passes to the event loop, and the unique_ptr is null as soon as this returns.
  timer.release()->deleteLater();
}

// A string id is compared as is, and any other value by its serialized form, so the id 2 matches
// the display "2".
QString displayIdText(const engine::Value& id) {
  if (id.is_string()) return QString::fromStdString(id.get_ref<const std::string&>());
  return QString::fromStdString(id.dump());
}

int pixelOf(double fraction, int size) {
  const long rounded = std::lround(fraction * size);
  return static_cast<int>(std::clamp<long>(rounded, 0, size));
}

// A peer that does not answer the close is cut off shortly after, so it holds no descriptor.
void closeThenCutOff(QWebSocket* socket, QWebSocketProtocol::CloseCode code) {
  // The QPointer turns null if the socket is destroyed during close, and then no cut-off is
  // scheduled.
  const QPointer<QWebSocket> guard(socket);
  socket->close(code);  // CloseCodeNormal is what close() without a code sends
  if (!guard) return;
  // Using the socket as the timer's context cancels the abort if the socket is deleted first, as
  // happens when the peer completes the close.
  QTimer::singleShot(RuntimeConfig::current().scaled(kCloseGrace), guard.data(), [guard] {
    if (guard) guard->abort();
  });
}

// The unused parameter holds the server in the coroutine frame until the wrapped task finishes.
QCoro::Task<> keepingAlive(std::shared_ptr<ScreenStreamServer> /*server*/, QCoro::Task<> task) {
  co_await std::move(task);
}

// Runs detached with nothing awaiting it, so any failure of the reset is swallowed here.
QCoro::Task<> resetCapture(std::shared_ptr<SystemControlService> os) {
  try {
    co_await os->resetScreenCapture();
  } catch (...) {
  }
}

}  // namespace

ScreenStreamServer::ScreenStreamServer(NoteSink onNote, StopNotice onStopped, LiveNotice onLive,
                                       std::shared_ptr<SystemControlService> osControl, Timings timings)
    : osControl_(std::move(osControl)),
      onNote_(std::move(onNote)),
      onStopped_(std::move(onStopped)),
      onLive_(std::move(onLive)),
      timings_(timings) {}

ScreenStreamServer::~ScreenStreamServer() {
  destroying_ = true;  // sockets closing below must not start a teardown
  dropTimer(frameTimer_);
  dropTimer(cursorTimer_);
  dropTimer(strangerLogTimer_);
  // Resetting the listener closes its connections. With destroying_ set, their disconnected
  // handlers return without starting a teardown.
  listener_.reset();
}

std::uint16_t ScreenStreamServer::listeningPort() const { return listener_ ? listener_->port() : 0; }

void ScreenStreamServer::note(const QString& text) {
  log_.info(text);
  if (onNote_) onNote_(text);
}

// lock() yields null when the server is not owned by a shared_ptr, and the task then runs without
// that hold.
void ScreenStreamServer::runDetached(QCoro::Task<> task) {
  engine::startDetached(keepingAlive(weak_from_this().lock(), std::move(task)));
}

// ---- grants ----

QCoro::Task<ScreenStartResult> ScreenStreamServer::start(QString clientId, QString address,
                                                         std::shared_ptr<const ClientSession> session,
                                                         std::optional<QString> display,
                                                         std::optional<std::int64_t> fps,
                                                         std::optional<std::int64_t> maxWidth,
                                                         std::optional<std::int64_t> quality) {
  const auto self = weak_from_this().lock();  // kept alive across the waits below
  // Silent: a grant or stream replaced by a new start is not reported as stopped.
  co_await teardownStream(false);
  const bool listening = co_await ensureListening();
  if (!listening) co_return ScreenStartResult::failed(QStringLiteral("error"));

  // Built now but stored in settings_ only on success, so a failed start leaves the earlier
  // settings in place.
  const ScreenStreamSettings next(maxWidth, fps, quality);
  // The probe forces a full capture so the grant can carry the frame's width and height.
  const ScreenFrameResult probe = co_await captureDisplay(display, true, next);
  if (probe.errorText()) {
    const QString error = *probe.errorText();
    log_.warning(QStringLiteral("Screen probe failed: ") + error);
    // Only "no_display" reaches the phone unchanged; every other probe error becomes "error".
    co_return ScreenStartResult::failed(error == QLatin1String("no_display") ? error : QStringLiteral("error"));
  }
  // Another start may have armed a grant (and its phone connected) during the probe: the last start wins.
  if (clientId_ || viewerSocket_) co_await teardownStream(false);

  QString tokenText;
  try {
    // The token is bound to the grant holder's address. A failure here returns before any of the
    // grant state below is set.
    tokenText = token_.issue(address);
  } catch (const std::exception& error) {
    log_.error(QStringLiteral("Failed to create screen stream token: ") + QString::fromUtf8(error.what()));
    co_return ScreenStartResult::failed(QStringLiteral("error"));
  }
  clientId_ = std::move(clientId);
  clientSession_ = std::move(session);
  display_ = std::move(display);
  settings_ = next;
  seq_ = 0;
  keyframeNeeded_ = true;
  // Minus one never equals a clamped pixel, so the first cursor position of the stream is always
  // offered.
  lastCursorX_ = lastCursorY_ = -1;
  note(QStringLiteral("🖥️ Screen stream armed for %1 (%2×%3 @ %4fps)")
           .arg(address)
           .arg(probe.w())
           .arg(probe.h())
           .arg(settings_.fps()));

  ScreenGrant grant;
  // Non-zero here, since ensureListening succeeded.
  grant.port = listeningPort();
  grant.token = std::move(tokenText);
  grant.w = probe.w();
  grant.h = probe.h();
  grant.expiresInMs = static_cast<int>(std::chrono::milliseconds(StreamToken::kLifetime).count());
  co_return ScreenStartResult::granted(std::move(grant));
}

QCoro::Task<bool> ScreenStreamServer::ensureListening() {
  // The port is bound once; later starts reuse the listener.
  if (listener_) co_return true;
  const std::uint16_t port = RuntimeConfig::current().streamPort;
  StreamListener::Callbacks callbacks;
  // The callbacks capture a raw this; the listener they go to is owned by this server and reset in
  // its destructor.
  callbacks.accepted = [this](QWebSocket* socket, const QString& address) { onConnection(socket, address); };
  callbacks.listenerError = [this](const QString& error) { log_.warning(QStringLiteral("Screen listener error: ") + error); };
  callbacks.upgradeFailed = [this](const QString& error) {
    // The upgrader does not say whose upgrade failed: one window for the whole port.
    strangerLog_.write(Logger::Level::Warning, QStringLiteral("the screen stream port"),
                       QStringLiteral("Screen stream upgrade failed: ") + error);
  };
  // With no blocker set, no address is blocked.
  callbacks.isBlocked = [this](const QString& address) { return isBlocked_ && isBlocked_(address); };
  callbacks.isGrantHolder = [this](const QString& address) { return token_.awaits(address); };
  auto listener = std::make_unique<StreamListener>(std::move(callbacks));
  // On a bind failure the new listener is discarded, so the next start tries to bind again.
  if (const auto error = listener->listen(port)) {
    log_.error(QStringLiteral("Failed to bind screen stream port %1: %2").arg(port).arg(*error));
    note(QStringLiteral("❌ Screen stream port %1 unavailable").arg(port));
    co_return false;
  }
  listener_ = std::move(listener);
  log_.info(QStringLiteral("Screen stream listener on port %1").arg(listener_->port()));
  // Counts of dropped lines about strangers are written when their window ends,
  // even if no stranger comes back to cause another line.
  strangerLogTimer_ = std::make_unique<QTimer>();
  strangerLogTimer_->setInterval(RuntimeConfig::current().scaled(kStrangerLogCheckInterval));
  QObject::connect(strangerLogTimer_.get(), &QTimer::timeout, strangerLogTimer_.get(),
                   [this] { strangerLog_.endExpiredWindows(); });
  strangerLogTimer_->start();
  co_return true;
}

// Applies to any holder. notify true makes onStopped_ report "requested" when a client held the
// grant.
QCoro::Task<> ScreenStreamServer::stop(bool notify) { co_await teardownStream(notify, ScreenStopReason::requested); }

QCoro::Task<> ScreenStreamServer::stopForClient(QString clientId) {
  // After a teardown clientId_ is empty, so a later call for the same client returns here.
  if (clientId_ != clientId) co_return;
  co_await teardownStream(false, ScreenStopReason::clientGone);
}

QCoro::Task<> ScreenStreamServer::update(std::optional<std::int64_t> fps, std::optional<std::int64_t> maxWidth,
                                         std::optional<std::int64_t> quality) {
  // apply returns false when nothing changed, and an identical update then sends nothing.
  // Otherwise the next frame is forced and the phone gets a "resize" event.
  if (!settings_.apply(fps, maxWidth, quality)) co_return;
  keyframeNeeded_ = true;
  co_await sendMeta(QStringLiteral("resize"));
}

QCoro::Task<> ScreenStreamServer::onDisplaysChanged(std::vector<engine::Value> displays) {
  // Only a live stream on a named display is checked; the main display (no id or an empty one) is
  // never ended here.
  if (!viewerSocket_ || !display_ || display_->isEmpty()) co_return;
  for (const auto& entry : displays) {
    // Entries that are not objects or have no "id" cannot match.
    if (!entry.is_object()) continue;
    const auto id = entry.find("id");
    if (id != entry.end() && displayIdText(*id) == *display_) co_return;
  }
  const auto self = weak_from_this().lock();  // kept alive across the waits below
  // If another teardown happens while the event is written, the epoch differs and that later state
  // is left alone.
  const std::uint64_t epoch = streamEpoch_;
  co_await sendMeta(QStringLiteral("display_gone"));
  if (epoch == streamEpoch_) co_await teardownStream(true, ScreenStopReason::displayGone);
}

QCoro::Task<> ScreenStreamServer::dispose() {
  // Silent: no stop notice is sent.
  co_await teardownStream(false);
  listener_.reset();  // drops every open connection
}

// ---- admission ----

void ScreenStreamServer::onConnection(QWebSocket* socket, const QString& address) {
  // Qt refuses frames and messages above 1 KiB, bounding what any connection can make this side
  // buffer.
  socket->setMaxAllowedIncomingFrameSize(kMaxIncomingMessageBytes);
  socket->setMaxAllowedIncomingMessageSize(kMaxIncomingMessageBytes);
  // Each accepted socket deletes itself on disconnect; viewerSocket_ and the guards are QPointers,
  // so they clear on their own.
  QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);

  // The receiver of this connection's signals: dropping it ends the subscription.
  auto* subscription = new QObject(socket);
  // The name lets beginStream find this object among the socket's direct children.
  subscription->setObjectName(QStringLiteral("screenStreamSubscription"));
  // Shared by both message handlers, the silence timer and watchFrames. The first of the three
  // handlers to act sets it, and the others then do nothing.
  auto answered = std::make_shared<bool>(false);
  QObject::connect(socket, &QWebSocket::binaryMessageReceived, subscription,
                   [this, socket, address, answered](const QByteArray& message) {
                     if (std::exchange(*answered, true)) return;  // only the first message counts
                     admit(socket, true, message, address);
                   });
  QObject::connect(socket, &QWebSocket::textMessageReceived, subscription,
                   [this, socket, address, answered](const QString& message) {
                     if (std::exchange(*answered, true)) return;
                     // A text first message goes to admit as UTF-8 bytes with binary false;
                     // token_.admits decides whether that kind is accepted.
                     admit(socket, false, message.toUtf8(), address);
                   });
  // Every connection reports its end, but onSocketGone ignores any socket that is not the viewer.
  QObject::connect(socket, &QWebSocket::disconnected, subscription, [this, socket] { onSocketGone(socket); });
  QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), subscription, [this, socket, address](QAbstractSocket::SocketError) {
    // Written through the per-address limiter, so one address cannot fill the log with errors.
    strangerLog_.write(Logger::Level::Warning, address, QStringLiteral("Screen stream socket error: ") + socket->errorString());
    onSocketGone(socket);
  });

  // Parented to the subscription, so it goes when the subscription is deleted at teardown or with
  // the socket.
  auto* silence = new QTimer(subscription);
  silence->setSingleShot(true);
  QObject::connect(silence, &QTimer::timeout, subscription, [socket, answered] {
    if (std::exchange(*answered, true)) return;
    // With no first message within silentConnection, the socket is closed with 4401 like a wrong
    // token. Setting answered first keeps a late message from being admitted.
    closeThenCutOff(socket, static_cast<QWebSocketProtocol::CloseCode>(kCloseUnauthorized));
  });
  silence->start(timings_.silentConnection);
  watchFrames(socket, address, answered);
}

void ScreenStreamServer::watchFrames(QWebSocket* socket, const QString& address, std::shared_ptr<const bool> answered) {
  struct Peer {
    int pingsBeforeToken = 0;
    PingRate pings;
    bool closing = false;
  };
  auto peer = std::make_shared<Peer>();
  const QPointer<QWebSocket> guard(socket);
  // Runs once per peer, because closing is set on the first call; a socket already destroyed is
  // skipped.
  auto drop = [this, guard, address, peer](const QString& why) {
    if (!guard || std::exchange(peer->closing, true)) return;
    strangerLog_.write(Logger::Level::Warning, address,
                       QStringLiteral("Closed the screen stream connection of ") + address + QStringLiteral(": ") + why);
    // Stopping reads means nothing more from this peer is parsed while the close is under way.
    if (FrameWatch* watch = FrameWatch::of(guard)) watch->stopReading();
    closeThenCutOff(guard, QWebSocketProtocol::CloseCodePolicyViolated);
  };
  FrameWatch::Callbacks callbacks;
  callbacks.ping = [peer, answered, drop](qsizetype) {
    // Before the first message, a fixed count of pings is allowed (four). After it, PingRate
    // judges each ping against the monotonic clock.
    const bool flood = *answered ? !peer->pings.record(Clock::monotonicNow())
                                 : ++peer->pingsBeforeToken > kMaxPingsBeforeToken;
    if (flood) drop(QStringLiteral("it pings faster than any phone"));
  };
  callbacks.read = [guard, answered, drop](qint64) {
    // Qt answers pings without us: before its token a peer must read the answers.
    if (guard && !*answered && guard->bytesToWrite() > kMaxUnsentBytesBeforeToken) {
      drop(QStringLiteral("it does not read what it is sent"));
    }
  };
  // No pointer is kept; drop finds the watch again through FrameWatch::of.
  auto* watch = new FrameWatch(socket, std::move(callbacks));
  watch->setReadBound(StreamListener::kMaxUnreadBytes, StreamListener::kMaxUnreadBytes);
}

void ScreenStreamServer::admit(QWebSocket* socket, bool binary, const QByteArray& message, const QString& address) {
  // The token checks the message's kind, its bytes and the peer's address.
  if (!token_.admits(binary, message, address)) {
    // The note is limited per address through strangerLog_, but the close happens every time.
    if (strangerLog_.allows(address)) note(QStringLiteral("🚫 Screen stream rejected: ") + address);
    closeThenCutOff(socket, static_cast<QWebSocketProtocol::CloseCode>(kCloseUnauthorized));
    return;
  }
  token_.clear();  // single use
  if (listener_) listener_->admitted(socket);
  beginStream(socket, address);
}

void ScreenStreamServer::onSocketGone(QWebSocket* socket) {
  // Only the viewer's loss ends the stream. destroying_ keeps the destructor's closes from
  // scheduling a teardown.
  if (destroying_ || viewerSocket_.isNull() || viewerSocket_.data() != socket) return;
  // Detached because this runs from a Qt signal handler, which cannot wait.
  runDetached(teardownStream(true, ScreenStopReason::clientGone));
}

// ---- the live stream ----

void ScreenStreamServer::beginStream(QWebSocket* socket, const QString& address) {
  viewerSocket_ = socket;
  // Kept so teardown can cut every signal from the viewer socket to this server at once.
  viewerSubscription_ = socket->findChild<QObject*>(QStringLiteral("screenStreamSubscription"), Qt::FindDirectChildrenOnly);
  streamStartedAt_ = Clock::monotonicNow();
  lastFrameAt_.reset();
  // The stream's first frame is a forced full capture.
  keyframeNeeded_ = true;
  captureErrors_ = 0;
  note(QStringLiteral("🖥️ Screen stream live → ") + address);

  frameTimer_ = std::make_unique<QTimer>();
  frameTimer_->setSingleShot(true);
  // A coarse timer may fire up to 5 % early: frames would come faster than the phone asked.
  frameTimer_->setTimerType(Qt::PreciseTimer);
  // Each timeout starts one detached tickFrame. Being single shot, the timer is rearmed only by
  // scheduleNextFrame once that tick has finished.
  QObject::connect(frameTimer_.get(), &QTimer::timeout, frameTimer_.get(), [this] { runDetached(tickFrame()); });
  cursorTimer_ = std::make_unique<QTimer>();
  // Repeats every cursorTick (33 ms by default) until teardown drops it.
  cursorTimer_->setInterval(timings_.cursorTick);
  QObject::connect(cursorTimer_.get(), &QTimer::timeout, cursorTimer_.get(), [this] { runDetached(tickCursor()); });
  cursorTimer_->start();

  // The first frame is captured at once, not after one interval.
  runDetached(tickFrame());
  if (onLive_ && clientId_) onLive_(*clientId_);
}

QCoro::Task<ScreenFrameResult> ScreenStreamServer::captureDisplay(std::optional<QString> display, bool force,
                                                                  ScreenStreamSettings settings) {
  // The service pointer is copied so it stays alive across the wait.
  const auto os = osControl_;
  try {
    const engine::Value reply = co_await os->captureScreen(display, force, settings.maxWidth(), settings.quality());
    co_return ScreenFrameResult::fromChannel(reply);
  } catch (...) {
  }
  // Any exception from the system side becomes a captureFailed result, so callers always get a
  // result to inspect.
  co_return ScreenFrameResult::captureFailed();
}

QCoro::Task<> ScreenStreamServer::tickFrame() {
  if (!viewerSocket_) co_return;
  // A write is still in progress, so this tick is retried one interval later instead of capturing
  // a frame send would drop.
  if (sending_) {
    scheduleNextFrame();
    co_return;
  }
  const auto now = Clock::monotonicNow();
  // A full capture is forced when a keyframe is pending, no frame has gone out yet, or the last
  // frame is older than forcedFrameAfter (5 s by default). Otherwise the capture may answer
  // unchanged.
  const bool force = keyframeNeeded_ || !lastFrameAt_ || now - *lastFrameAt_ >= timings_.forcedFrameAfter;
  const std::uint64_t epoch = streamEpoch_;
  const ScreenFrameResult result = co_await captureDisplay(display_, force, settings_);
  if (!viewerSocket_ || epoch != streamEpoch_) co_return;  // the stream ended meanwhile

  if (result.errorText()) {
    co_await handleCaptureError(*result.errorText());
    co_return;
  }
  // Nothing new to send: the display is polled again after one frame interval.
  if (result.unchanged() || !result.hasFrame()) {
    scheduleNextFrame();
    co_return;
  }
  // Cleared before sending, so a frame that send drops does not by itself force another.
  keyframeNeeded_ = false;
  lastFrameAt_ = Clock::monotonicNow();
  co_await send(StreamMessageKind::frame, result.jpeg(), result.w(), result.h());
  // Scheduled only after the send completes, so pacing runs from the end of capture and send.
  // After a teardown no timer is restarted.
  if (epoch == streamEpoch_) scheduleNextFrame();
}

void ScreenStreamServer::scheduleNextFrame() {
  if (!viewerSocket_ || !frameTimer_) return;
  frameTimer_->start(settings_.frameInterval());  // restarting cancels a pending tick
}

QCoro::Task<> ScreenStreamServer::tickCursor() {
  // Skipped while a frame is being written, since send would drop the cursor message.
  if (!viewerSocket_ || sending_) co_return;
  const std::uint64_t epoch = streamEpoch_;
  const auto os = osControl_;
  std::optional<ScreenCursorPos> position;
  try {
    const engine::Value reply = co_await os->screenCursor(display_);
    position = ScreenCursorPos::fromChannel(reply);
  } catch (...) {
  }
  if (!position || !viewerSocket_ || epoch != streamEpoch_) co_return;
  // The cursor is mapped onto the size of the last frame sent, and there is none yet.
  if (frameWidth_ == 0 || frameHeight_ == 0) co_return;

  // The position arrives as fractions of the display and is mapped to the frame's pixels: x 0.25
  // on a 1280-wide frame is 320.
  const int px = pixelOf(position->x, frameWidth_);
  const int py = pixelOf(position->y, frameHeight_);
  if (px == lastCursorX_ && py == lastCursorY_) co_return;
  // Stored before offering: a dropped position is not repeated until it changes.
  lastCursorX_ = px;
  lastCursorY_ = py;
  // Carries the frame size with the position, as every stream message does.
  co_await send(StreamMessageKind::cursor, cursorPayload(px, py), frameWidth_, frameHeight_);
}

QCoro::Task<> ScreenStreamServer::handleCaptureError(QString error) {
  const std::uint64_t epoch = streamEpoch_;
  // A vanished display is announced to the phone first. The stream then ends with notice, unless
  // another teardown came in meanwhile.
  if (error == QLatin1String("no_display")) {
    co_await sendMeta(QStringLiteral("display_gone"));
    if (epoch == streamEpoch_) co_await teardownStream(true, ScreenStopReason::displayGone);
    co_return;
  }
  const auto os = osControl_;
  bool granted = false;
  try {
    // A failing permission query leaves granted false, so the stream ends as permissionLost.
    granted = co_await os->screenPermissionGranted();
  } catch (...) {
  }
  if (epoch != streamEpoch_ || !viewerSocket_) co_return;
  if (!granted) {
    co_await teardownStream(true, ScreenStopReason::permissionLost);
    co_return;
  }
  // With permission still held, consecutive errors one to nine are retried and the tenth ends the
  // stream. send resets the count with each frame it sends.
  ++captureErrors_;
  if (captureErrors_ < kMaxCaptureErrors) {
    scheduleNextFrame();  // retried after one frame interval
    co_return;
  }
  note(QStringLiteral("❌ Screen capture failing repeatedly — stopping"));
  co_await teardownStream(true, ScreenStopReason::captureFailed);
}

// ---- ending ----

QCoro::Task<> ScreenStreamServer::teardownStream(bool notify, ScreenStopReason reason) {
  // Everything is cleared before the first wait, so ticks and sends that run
  // meanwhile find no socket.
  dropTimer(frameTimer_);
  dropTimer(cursorTimer_);
  // Taken by exchange, so the members are already null when anything below re-enters this server.
  const QPointer<QObject> subscription = std::exchange(viewerSubscription_, nullptr);
  const QPointer<QWebSocket> socket = std::exchange(viewerSocket_, nullptr);
  const std::optional<QString> stoppedClient = std::exchange(clientId_, std::nullopt);
  // Also voids an unused grant, so a stop before the phone connects cancels it.
  token_.clear();
  clientSession_.reset();
  display_.reset();
  // A pending write's send sees the new epoch when it resumes and leaves this flag alone.
  sending_ = false;
  seq_ = 0;
  ++streamEpoch_;

  if (subscription) {
    // Disconnecting first keeps the close below from reaching onSocketGone or the message handlers
    // through this subscription.
    if (socket) QObject::disconnect(socket, nullptr, subscription, nullptr);
    subscription->deleteLater();
  }
  if (socket) closeThenCutOff(socket, QWebSocketProtocol::CloseCodeNormal);
  // Only beginStream sets streamStartedAt_, so a grant that never went live logs no duration.
  if (socket && streamStartedAt_) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::monotonicNow() - *streamStartedAt_);
    note(QStringLiteral("⚪ Screen stream ended after %1s").arg(seconds.count()));
  }
  streamStartedAt_.reset();
  // Capture is reset after every teardown, even one that had no stream.
  engine::startDetached(resetCapture(osControl_));
  // A teardown with no grant holder notifies nobody, even when notify is true.
  if (notify && stoppedClient && onStopped_) onStopped_(*stoppedClient, reason);
  co_return;
}

// ---- sending ----

QCoro::Task<> ScreenStreamServer::send(StreamMessageKind kind, QByteArray payload, int width, int height) {
  if (!viewerSocket_ || !clientSession_ || sending_) co_return;  // dropped: one message at a time
  if (kind == StreamMessageKind::frame) {
    // Only frames update the size used for cursor mapping and events, and each frame sent clears
    // the capture error count.
    frameWidth_ = width;
    frameHeight_ = height;
    captureErrors_ = 0;
  }
  // Every message of the stream takes the next number, whether frame, cursor or event. Start and
  // teardown reset the count to zero.
  ++seq_;
  const QByteArray plain = buildStreamMessage(kind, static_cast<std::uint32_t>(seq_),
                                              static_cast<std::uint32_t>(Clock::wallMillis()), width, height, payload);
  // Encrypted with the grant holder's session, which this server holds for the grant's life.
  QByteArray wire = EncryptionUtils::encryptFrame(*clientSession_, plain);
  if (wire.isEmpty()) co_return;  // its sequence number stays used

  const auto self = weak_from_this().lock();  // kept alive across the waits below
  const QPointer<QWebSocket> socket = viewerSocket_;
  const std::uint64_t epoch = streamEpoch_;
  // Set only around the write: ticks and sends that arrive meanwhile are dropped or postponed.
  sending_ = true;
  const std::optional<QString> failure = co_await writeBinaryMessage(socket, std::move(wire));
  if (epoch != streamEpoch_) co_return;  // torn down meanwhile; a later stream owns the flag now
  sending_ = false;
  // Only a failure on the current viewer's socket ends the stream.
  if (failure && socket && socket == viewerSocket_) {
    log_.warning(QStringLiteral("Screen frame send failed: ") + *failure);
    // Detached so the teardown does not wait inside the send that triggered it.
    runDetached(teardownStream(true, ScreenStopReason::clientGone));
  }
}

QCoro::Task<> ScreenStreamServer::sendMeta(QString event) {
  if (!viewerSocket_) co_return;
  // Events carry the last frame's size, which is zero by zero until a frame has been sent.
  const int width = frameWidth_;
  const int height = frameHeight_;
  // Goes through send, so an event offered during a frame write is dropped like any other message.
  co_await send(StreamMessageKind::event, eventPayload(event, width, height), width, height);
}

}  // namespace glidex
