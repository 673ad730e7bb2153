#pragma once

#include <QString>
#include <deque>
#include <map>
#include <vector>

namespace glidex {

// What each phone holds down (mouse buttons or modifier keys), by slot: the thing
// held on the desktop ("ctrl" and "control" both hold the one control modifier).
// The desktop has one of each slot, so a release by any phone ends everyone's hold
// on it. Releasing at a disconnect is desktop-wide and not decided here; this
// remembers which phones have left, so their late commands can be dropped.
class HeldInputs {
 public:
  // Records that the client holds the slot.
  void hold(const QString& clientId, const QString& slot);

  // The slot went up on the desktop: no client holds it any more.
  void releaseEverywhere(const QString& slot);

  bool isHeld(const QString& slot) const;

  // The client has left: forgets what it holds and remembers that it left.
  void forgetClient(const QString& clientId);

  // Whether the client left recently. Lets a command that was already on its
  // way when its phone left be dropped instead of holding something nobody
  // will let go.
  bool wasReleased(const QString& clientId) const;

 private:
  // Late commands trail a disconnect by moments, so a short memory suffices.
  static constexpr std::size_t kReleasedMemory = 64;

  std::map<QString, std::vector<QString>> byClient_;
  std::deque<QString> released_;
};

}  // namespace glidex
