#pragma once

#include <QString>
#include <deque>
#include <map>
#include <vector>

namespace glidex {

// What each phone holds down (mouse buttons or modifier keys), so that a phone
// that goes away releases only its own share. Each hold has a slot, the thing
// held on the desktop, and the name the phone used for it: "ctrl" and "control"
// both hold the one control modifier. The desktop has one of each slot, so a
// release by any phone ends everyone's hold on it.
class HeldInputs {
 public:
  struct Hold {
    QString slot;
    QString name;
  };

  // Records that the client holds the slot; a repeated hold keeps the first name.
  void hold(const QString& clientId, const QString& slot, const QString& name);

  // The slot went up on the desktop: no client holds it any more.
  void releaseEverywhere(const QString& slot);

  bool isHeld(const QString& slot) const;

  // Forgets everything the client holds and returns, in the order they were
  // taken, the holds no other client shares: those are the ones to let go.
  // A second call for the same client returns nothing.
  std::vector<Hold> releaseClient(const QString& clientId);

  // Whether the client was released recently. Lets a command that was already
  // on its way when its phone left be dropped instead of holding something
  // nobody will let go.
  bool wasReleased(const QString& clientId) const;

 private:
  // Late commands trail a disconnect by moments, so a short memory suffices.
  static constexpr std::size_t kReleasedMemory = 64;

  std::map<QString, std::vector<Hold>> byClient_;
  std::deque<QString> released_;
};

}  // namespace glidex
