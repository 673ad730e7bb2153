#pragma once

#include <QDBusConnection>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <chrono>
#include <optional>
#include <vector>

namespace host::linux_desktop {

// The media players on a D-Bus connection (the session bus) that speak MPRIS,
// each asked with a time limit. Usable from any thread, several calls at a time.
class MprisBus {
 public:
  static constexpr const char* kNamePrefix = "org.mpris.MediaPlayer2.";

  explicit MprisBus(QDBusConnection connection) : connection_(std::move(connection)) {}

  // Whether the bus is there at all.
  bool isConnected() const { return connection_.isConnected(); }

  // The bus names of the players present, in the order they are asked (see orderPlayers).
  QStringList players(std::chrono::milliseconds timeLimit) const;
  // One property, or all properties, of the player interface of each player, in
  // the players' order. Asked all at once: together they take at most one time
  // limit, however many players do not answer.
  std::vector<std::optional<QVariant>> playerPropertyOfEach(const QStringList& players, const QString& name,
                                                            std::chrono::milliseconds timeLimit) const;
  std::vector<std::optional<QVariantMap>> playerPropertiesOfEach(const QStringList& players,
                                                                 std::chrono::milliseconds timeLimit) const;
  // The name the player gives itself; none when it does not answer.
  std::optional<QString> identity(const QString& player, std::chrono::milliseconds timeLimit) const;
  // Calls a method of the player interface; a refusal or no answer in time is
  // logged and gives false.
  bool callPlayer(const QString& player, const QString& method, const QVariantList& arguments,
                  std::chrono::milliseconds timeLimit) const;

  // The players of the known player list first, in the list's order (a bus
  // name's first part after the prefix, in any case, names the player), then
  // the others by bus name.
  static QStringList orderPlayers(QStringList busNames);
  // The bus name's first part after the prefix ("vlc" for ...MediaPlayer2.vlc.instance42).
  static QString shortName(const QString& busName);

 private:
  QDBusConnection connection_;
};

}  // namespace host::linux_desktop
