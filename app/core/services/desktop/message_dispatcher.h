#pragma once

#include <QString>
#include <map>
#include <optional>
#include <qcoro/qcorotask.h>

#include "app/core/services/desktop/auth_throttle.h"
#include "app/core/services/desktop/connected_client.h"
#include "engine/channels/value.h"

namespace glidex {

class DesktopController;
class MessageData;

// Decrypts, authenticates and routes every message a phone sends; wraps replies in the envelope.
class MessageDispatcher {
 public:
  explicit MessageDispatcher(DesktopController& controller) : controller_(controller) {}

  // Handles one text frame of a phone. Never throws: every failure is logged and the message dropped.
  QCoro::Task<> _handleMessage(QString text, ClientPtr client);

  // Sends {"type","data","timestamp"} encrypted with the phone's session key. A phone
  // without a key gets nothing: before its key exists it receives only the handshake.
  void _sendToClient(const ConnectedClient& client, const QString& type, const engine::Value& data);

  // Whether the desktop may start a conversation with the phone: it is keyed and authenticated.
  bool canPush(const ConnectedClient& client) const;
  // _sendToClient for messages the desktop starts (not answers): only to phones that canPush.
  void pushToClient(const ConnectedClient& client, const QString& type, const engine::Value& data);

  // A "displays" message with the data to every keyed, authenticated phone.
  void broadcast(const engine::Value& data);

  // Whether an "auth" offering this password (none when absent) succeeds. Never
  // while the stored password or the blocked list is unknown (not yet loaded, or
  // the store unreadable).
  bool _passwordAccepts(const std::optional<QString>& offered) const;

  // The handshake reply is recognised by its exact, space-free type pair.
  static bool isHandshakeReply(const QString& text);

  // The phone's connection has gone: an "auth" of its still waiting to be compared
  // gives its turn back and counts as a wrong password for its address.
  void connectionLeft(const ConnectedClient& client);

 private:
  using RowHandler = QCoro::Task<> (MessageDispatcher::*)(ClientPtr client, const MessageData& data);
  static RowHandler rowFor(const QString& type);

  void acceptHandshakeReply(const QString& text, ConnectedClient& client);
  QCoro::Task<> waitForStoredPassword();
  // Answers an "auth"; true when it succeeded.
  QCoro::Task<bool> handleAuth(ClientPtr client, const engine::Value& data);
  // Compares the offered password (when one is stored) and answers; judged says
  // whether the stored password and the blocked list are known.
  bool finishAuth(ConnectedClient& client, const std::optional<QString>& offered, bool judged);
  QCoro::Task<> hideWindowAfterConnect();

  QCoro::Task<> mouseMove(ClientPtr client, const MessageData& data);
  QCoro::Task<> getClipboard(ClientPtr client, const MessageData& data);
  QCoro::Task<> setClipboard(ClientPtr client, const MessageData& data);
  QCoro::Task<> mouseClick(ClientPtr client, const MessageData& data);
  QCoro::Task<> mouseDoubleClick(ClientPtr client, const MessageData& data);
  QCoro::Task<> mouseRightClick(ClientPtr client, const MessageData& data);
  QCoro::Task<> mouseDown(ClientPtr client, const MessageData& data);
  QCoro::Task<> mouseUp(ClientPtr client, const MessageData& data);
  QCoro::Task<> scroll(ClientPtr client, const MessageData& data);
  QCoro::Task<> keyPress(ClientPtr client, const MessageData& data);
  QCoro::Task<> keyDown(ClientPtr client, const MessageData& data);
  QCoro::Task<> keyUp(ClientPtr client, const MessageData& data);
  QCoro::Task<> typeText(ClientPtr client, const MessageData& data);
  QCoro::Task<> mediaControl(ClientPtr client, const MessageData& data);
  QCoro::Task<> nowPlayingSubscribe(ClientPtr client, const MessageData& data);
  QCoro::Task<> getNowPlaying(ClientPtr client, const MessageData& data);
  QCoro::Task<> mediaSeek(ClientPtr client, const MessageData& data);
  QCoro::Task<> systemControl(ClientPtr client, const MessageData& data);
  QCoro::Task<> presentation(ClientPtr client, const MessageData& data);
  QCoro::Task<> ping(ClientPtr client, const MessageData& data);
  QCoro::Task<> getDisplays(ClientPtr client, const MessageData& data);
  QCoro::Task<> screenStart(ClientPtr client, const MessageData& data);
  QCoro::Task<> screenUpdate(ClientPtr client, const MessageData& data);
  QCoro::Task<> screenKeyframe(ClientPtr client, const MessageData& data);
  QCoro::Task<> screenStop(ClientPtr client, const MessageData& data);
  QCoro::Task<> mouseMoveAbs(ClientPtr client, const MessageData& data);
  QCoro::Task<> moveWindowToDisplay(ClientPtr client, const MessageData& data);
  QCoro::Task<> getApps(ClientPtr client, const MessageData& data);
  QCoro::Task<> getAppIcon(ClientPtr client, const MessageData& data);
  QCoro::Task<> launchApp(ClientPtr client, const MessageData& data);
  QCoro::Task<> fileTransferAccepted(ClientPtr client, const MessageData& data);
  QCoro::Task<> fileTransferDeclined(ClientPtr client, const MessageData& data);
  QCoro::Task<> fileTransferStart(ClientPtr client, const MessageData& data);
  QCoro::Task<> fileTransferRequest(ClientPtr client, const MessageData& data);
  QCoro::Task<> fileTransferEnd(ClientPtr client, const MessageData& data);

  DesktopController& controller_;
  AuthThrottle authThrottle_;
  // Connections with an "auth" not answered yet, and its turn once it has one.
  std::map<const ConnectedClient*, std::optional<AuthThrottle::Ticket>> authInFlight_;
};

}  // namespace glidex
