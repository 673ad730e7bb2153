#pragma once

#include <QString>
#include <chrono>
#include <cstdint>
#include <qcoro/qcorotask.h>
#include <vector>

#include "app/core/services/desktop/connected_client.h"
#include "engine/channels/value.h"

namespace glidex {

class DesktopController;

// What the phones see of the desktop's music players. While at least one phone
// subscribes, the host is asked once per poll interval for the current track
// and "now_playing" goes to the subscribers: every poll while a track plays,
// otherwise only when something they show changes. Artwork is fetched once per
// track. The state lives in the controller's now-playing fields; at most one
// host query runs at a time.
class NowPlaying {
 public:
  explicit NowPlaying(DesktopController& controller) : controller_(controller) {}

  // The poll interval of every timer started from now on (tests shorten it).
  static void setPollIntervalForTests(std::chrono::milliseconds interval);

  // Subscribes or unsubscribes a phone; nothing happens without host support.
  void _setNowPlayingSubscribed(const ClientPtr& client, bool enabled);
  // A phone that leaves stops receiving, whether or not the host supports now playing.
  void endSubscriptionOf(const QString& clientId);

  // One host query and at most one message to the target, or to the
  // subscribers without one. A forced push sends even when nothing changed. A
  // request that comes while a query runs is answered when that query ends.
  QCoro::Task<> _pushNowPlaying(ClientPtr to = nullptr, bool force = false);

  // "media_seek": sends the seek (also without now-playing support), then a
  // forced push to the subscribers. A position that is not a finite number
  // of at least 0 is dropped.
  QCoro::Task<> seek(double positionSeconds);

  // Whether the seven keys a phone shows equal those of the last delivered track.
  bool _sameNowPlaying(const engine::Value& track) const;
  // "now_playing" to the target, or to every connected subscriber in connection order.
  void _deliverNowPlaying(const engine::Value& message, const ClientPtr& to);

 private:
  void startPollTimer();
  // The poll's work, with the busy flag already set.
  QCoro::Task<> queryAndDeliver(ClientPtr to, bool force);
  // Requests held back while a query ran; each gets a forced push of its own.
  QCoro::Task<> answerHeldRequests();
  void deliverToSubscribersExcept(const engine::Value& message, const ClientPtr& except);

  DesktopController& controller_;
  // Raised whenever the shared state is cleared because the last phone left:
  // a query that started before must not store what it read.
  std::uint64_t generation_ = 0;
  std::vector<QString> heldTargets_;
  bool heldBroadcast_ = false;
  bool answeringHeld_ = false;
};

}  // namespace glidex
