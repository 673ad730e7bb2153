#pragma once

#include <QString>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

#include "app/core/services/desktop/connected_client.h"
#include "app/core/services/screen/screen_stop_reason.h"
#include "app/core/services/screen/screen_stream_server.h"
#include "engine/channels/value.h"

namespace glidex {

class DesktopController;
class MessageData;

// The control service's side of screen viewing: a phone's request with the
// setting, permission, busy and consent tests; the grant holder's follow-up
// messages; the stop notices that reach the phone; the streaming state; and
// the two preferences operations.
class ScreenViewing {
 public:
  explicit ScreenViewing(DesktopController& controller);
  ~ScreenViewing();

  // Answers one "screen_start" with exactly one "screen_ready" or "screen_denied".
  // Malformed data throws MessageDataError before anyone is asked (the caller denies "error").
  QCoro::Task<> handleScreenStart(ClientPtr client, const MessageData& data);
  void denyScreen(const ConnectedClient& client, const QString& reason);
  QCoro::Task<bool> confirmScreenConsent(ClientPtr client);
  QCoro::Task<> offerScreenRecordingSettings();
  ScreenStreamServer& ensureScreenServer();

  // The grant holder's messages; from any other phone they change nothing.
  QCoro::Task<> handleUpdate(ClientPtr client, const MessageData& data);
  void handleKeyframe(const ConnectedClient& client);
  QCoro::Task<> handleStop(ClientPtr client);

  // A phone went away: its grant or stream ends without notice.
  QCoro::Task<> stopScreenFor(QString clientId);
  // Recomputes the streaming state from the stream server's viewer socket.
  void onScreenStreamChanged(std::optional<QString> viewer = std::nullopt);

  QCoro::Task<> setAllowScreenViewing(bool allow);
  QCoro::Task<> clearScreenConsents();

  // The stream server's intervals, taken when it is created (tests shorten them).
  ScreenStreamServer::Timings streamTimings;

 private:
  bool holdsGrant(const ConnectedClient& client) const;
  bool isConnected(const ClientPtr& client) const;
  void onStopped(const QString& clientId, ScreenStopReason reason);
  void onLive(const QString& clientId);

  DesktopController& controller_;
  // The stream server may outlive this object in a detached task; its notices check this first.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace glidex
