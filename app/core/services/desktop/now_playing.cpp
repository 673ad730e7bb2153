/*
 * Polls the host's system-control service for the current track and sends "now_playing" messages
 * either to one phone that asked or to every subscribed phone. _setNowPlayingSubscribed adds a
 * subscriber, pushes to it at once and starts the shared poll timer, whose ticks call
 * _pushNowPlaying with no target. _pushNowPlaying runs one query at a time through the
 * controller's busy flag; requests that arrive meanwhile are kept in heldTargets_ and
 * heldBroadcast_ and replayed by answerHeldRequests. queryAndDeliver compares each result with the
 * controller's last track and fetches artwork only when the track id changes. generation_ lets a
 * query that outlived the last subscriber skip storing what it read.
 */
#include "app/core/services/desktop/now_playing.h"

#include <QTimer>
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "app/core/services/desktop/message_dispatcher.h"
#include "app/core/services/desktop_controller.h"
#include "app/core/services/system_control_service.h"
#include "engine/state/detached_task.h"
#include "engine/state/service_registry.h"

namespace glidex {
namespace {

using engine::Value;

// A function-local static, so tests can set it before any timer exists; setInterval reads it only
// when a timer is created, so timers already running keep their old interval.
std::chrono::milliseconds& pollInterval() {
  static std::chrono::milliseconds interval{1000};
  return interval;
}

// The keys a phone shows; "position", "trackId" and "active" are not compared.
constexpr const char* kComparedKeys[] = {"title", "artist", "album", "playing", "duration", "canSeek", "app"};

// The "nothing playing" message carries only "active": false, with no other key.
Value nothingPlaying() {
  Value message = Value::object();
  message["active"] = false;
  return message;
}

// A missing key reads as null, so a key absent on one side and null on the other compares equal in
// _sameNowPlaying.
Value valueOrNull(const Value& map, const char* key) {
  const auto it = map.find(key);
  return it == map.end() ? Value() : *it;
}

// A key that must be text when present; absent or null reads as none.
std::optional<std::string> textField(const Value& map, const char* key) {
  const auto it = map.find(key);
  if (it == map.end() || it->is_null()) return std::nullopt;
  // The throw leaves queryAndDeliver; _pushNowPlaying logs it, and that query delivers nothing.
  if (!it->is_string()) throw std::runtime_error(std::string("\"") + key + "\" is not text");
  return it->get<std::string>();
}

std::string artistOf(const Value& map) {
  const auto it = map.find("artist");
  if (it == map.end() || it->is_null()) return {};
  // A non-text artist is used through its JSON dump, so an artist of 42 becomes "42" in the
  // fallback track id.
  return it->is_string() ? it->get<std::string>() : it->dump();
}

std::optional<QString> artOf(const std::optional<Value>& reply) {
  if (!reply) return std::nullopt;
  const auto it = reply->find("art");
  // An empty "art" string counts as no artwork.
  if (it == reply->end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
  return QString::fromStdString(it->get<std::string>());
}

}  // namespace

void NowPlaying::setPollIntervalForTests(std::chrono::milliseconds interval) { pollInterval() = interval; }

void NowPlaying::_setNowPlayingSubscribed(const ClientPtr& client, bool enabled) {
  if (!controller_.nowPlayingSupported || !client) return;
  if (!enabled) {
    endSubscriptionOf(client->id);
    return;
  }
  // insert reports false for a phone already subscribed, so a repeated subscribe causes neither a
  // second push nor a second timer.
  if (!controller_.nowPlayingSubscribers.insert(client->id).second) return;
  // The push is forced so the new subscriber sees the current state even when nothing has changed.
  engine::startDetached(_pushNowPlaying(client, true));
  if (!controller_.nowPlayingTimer) startPollTimer();
}

void NowPlaying::endSubscriptionOf(const QString& clientId) {
  // Unsubscribing a phone that was not subscribed changes nothing. When the last subscriber
  // leaves, destroying the timer stops polling, the cleared state makes the next subscriber start
  // fresh, and bumping generation_ marks any running query as stale.
  if (controller_.nowPlayingSubscribers.erase(clientId) == 0) return;
  if (!controller_.nowPlayingSubscribers.empty()) return;
  controller_.nowPlayingTimer.reset();
  controller_.lastNowPlaying.reset();
  controller_.lastTrackId.reset();
  ++generation_;
}

void NowPlaying::startPollTimer() {
  auto timer = std::make_unique<QTimer>();
  timer->setInterval(pollInterval());
  // The timer is the connection's context, so the connection goes away with the timer. Ticks push
  // with no target and no force.
  QObject::connect(timer.get(), &QTimer::timeout, timer.get(), [this] { engine::startDetached(_pushNowPlaying()); });
  timer->start();
  controller_.nowPlayingTimer = std::move(timer);
}

QCoro::Task<> NowPlaying::_pushNowPlaying(ClientPtr to, bool force) {
  if (!controller_.nowPlayingSupported) co_return;
  if (controller_.nowPlayingBusy) {
    // Answered when the running query ends; a poll tick needs no answer.
    if (to) {
      // A phone that is already held is queued only once.
      if (std::find(heldTargets_.begin(), heldTargets_.end(), to->id) == heldTargets_.end()) {
        heldTargets_.push_back(to->id);
      }
    } else if (force) {
      // A forced broadcast, such as the one after a seek, is held as a single flag, so several of
      // them collapse into one.
      heldBroadcast_ = true;
    }
    co_return;
  }
  // A tick that fires after the last subscriber left does nothing.
  if (!to && controller_.nowPlayingSubscribers.empty()) co_return;

  controller_.nowPlayingBusy = true;
  // Catching the exception means a failed query still clears the busy flag below.
  try {
    co_await queryAndDeliver(to, force);
  } catch (const std::exception& error) {
    controller_.log.error(QStringLiteral("Now Playing poll failed: ") + QString::fromUtf8(error.what()));
  }
  controller_.nowPlayingBusy = false;
  // Held requests run only once the flag is clear; otherwise they would just be held again.
  co_await answerHeldRequests();
}

QCoro::Task<> NowPlaying::answerHeldRequests() {
  if (answeringHeld_) co_return;  // the outer loop takes what comes in meanwhile
  answeringHeld_ = true;
  // Targets are answered in arrival order before the one held broadcast. A nested push finds
  // answeringHeld_ set and returns, leaving anything new to this loop.
  while (!controller_.nowPlayingBusy && (!heldTargets_.empty() || heldBroadcast_)) {
    if (!heldTargets_.empty()) {
      const QString id = heldTargets_.front();
      heldTargets_.erase(heldTargets_.begin());
      // A phone that disconnected while held is no longer found and is skipped.
      const ClientPtr client = controller_.findClient(id);
      if (client) co_await _pushNowPlaying(client, true);
    } else {
      heldBroadcast_ = false;
      co_await _pushNowPlaying(nullptr, true);
    }
  }
  answeringHeld_ = false;
}

QCoro::Task<> NowPlaying::queryAndDeliver(ClientPtr to, bool force) {
  // Snapshot taken before the first co_await, because endSubscriptionOf can raise generation_
  // while the host is being queried.
  const std::uint64_t generation = generation_;
  // The last phone left while the host was asked: what was read is not stored
  // and the subscribers (none, or new ones with answers of their own) get nothing.
  const auto stale = [this, generation] { return generation != generation_; };
  const auto os = engine::ServiceRegistry::instance().findShared<SystemControlService>();

  // The first query asks without artwork; the second query, which asks for artwork, is made only
  // on a track change.
  const std::optional<Value> info = co_await os->getNowPlaying(false);
  const std::optional<std::string> title = info ? textField(*info, "title") : std::nullopt;
  // A missing or empty title means nothing is playing.
  if (!title || title->empty()) {
    const bool hadTrack = controller_.lastNowPlaying.has_value();
    if (!stale()) {
      controller_.lastNowPlaying.reset();
      controller_.lastTrackId.reset();
      controller_.lastArt.reset();
    }
    // Without a previous track or a force, a poll stays silent, so "active": false goes out once
    // when a track ends, not on every tick.
    if (!hadTrack && !force) co_return;
    const Value message = nothingPlaying();
    if (to) {
      _deliverNowPlaying(message, to);
      // When a track has just ended, the other subscribers are told too, because the state they
      // are compared against was just cleared.
      if (hadTrack && !stale()) deliverToSubscribersExcept(message, to);
    } else if (!stale()) {
      _deliverNowPlaying(message, nullptr);
    }
    co_return;
  }

  Value track = Value::object();
  track["active"] = true;
  for (const auto& [key, value] : info->items()) {
    // Every host key is copied except "art", which is added per message further down.
    if (key != "art") track[key] = value;
  }
  const std::optional<std::string> hostTrackId = textField(*info, "trackId");
  // Example: title "Song" and artist "Band" give "Song|Band"; a non-empty host "trackId" replaces
  // it.
  std::string trackId = *title + "|" + artistOf(*info);
  if (hostTrackId && !hostTrackId->empty()) trackId = *hostTrackId;
  track["trackId"] = trackId;
  const QString id = QString::fromStdString(trackId);

  // A stale query counts as a change, so artwork is fetched again.
  const bool changed = stale() || controller_.lastTrackId != id;
  const auto playingIt = track.find("playing");
  const bool playing = playingIt != track.end() && playingIt->is_boolean() && playingIt->get<bool>();
  const bool sameAsLast = _sameNowPlaying(track);
  // A poll is skipped only while paused, on the same track and with all seven shown keys equal;
  // while playing, every poll sends, so the position keeps moving on the phones.
  if (!force && !playing && !changed && sameAsLast) co_return;

  std::optional<QString> art = controller_.lastArt;
  if (changed) {
    const std::optional<Value> withArt = co_await os->getNowPlaying(true);
    art = artOf(withArt);
    if (!stale()) {
      controller_.lastArt = art;
      controller_.lastTrackId = id;
    }
  }

  Value message = track;
  // Artwork goes out on a track change or to a phone that asked, so polls of an unchanged track do
  // not resend it.
  if ((changed || to) && art) message["art"] = art->toStdString();
  // Stored without "art", which is why _sameNowPlaying never compares artwork.
  if (!stale()) controller_.lastNowPlaying = track;

  if (!to) {
    if (!stale()) _deliverNowPlaying(message, nullptr);
    co_return;
  }
  _deliverNowPlaying(message, to);
  // A change seen by one phone's request reaches the subscribers too: the
  // state they are compared against now holds it.
  if (!stale() && (changed || !sameAsLast)) {
    // Other subscribers get artwork only on a track change, since they already hold the artwork of
    // the current track.
    Value forSubscribers = track;
    if (changed && art) forSubscribers["art"] = art->toStdString();
    deliverToSubscribersExcept(forSubscribers, to);
  }
}

QCoro::Task<> NowPlaying::seek(double positionSeconds) {
  // NaN, infinite and negative positions are dropped before anything reaches the host.
  if (!std::isfinite(positionSeconds) || positionSeconds < 0) co_return;
  const auto os = engine::ServiceRegistry::instance().findShared<SystemControlService>();
  co_await os->mediaSeek(positionSeconds);
  // Forced so subscribers see the new position; if a query is running, this push is held as a
  // broadcast.
  co_await _pushNowPlaying(nullptr, true);
}

bool NowPlaying::_sameNowPlaying(const Value& track) const {
  // With no stored track, no track counts as the same.
  if (!controller_.lastNowPlaying) return false;
  return std::all_of(std::begin(kComparedKeys), std::end(kComparedKeys), [&](const char* key) {
    return valueOrNull(*controller_.lastNowPlaying, key) == valueOrNull(track, key);
  });
}

void NowPlaying::_deliverNowPlaying(const Value& message, const ClientPtr& to) {
  if (to) {
    controller_.dispatcher()._sendToClient(*to, QStringLiteral("now_playing"), message);
    return;
  }
  deliverToSubscribersExcept(message, nullptr);
}

void NowPlaying::deliverToSubscribersExcept(const Value& message, const ClientPtr& except) {
  // The loop runs over a copy of the connected list, in connection order.
  const std::vector<ClientPtr> clients = controller_.connectedClients.value();
  for (const ClientPtr& client : clients) {
    // Phones are matched by id, not by pointer.
    if (except && client->id == except->id) continue;
    if (!controller_.nowPlayingSubscribers.contains(client->id)) continue;
    controller_.dispatcher()._sendToClient(*client, QStringLiteral("now_playing"), message);
  }
}

}  // namespace glidex
