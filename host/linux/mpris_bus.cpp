/*
 * Talks to MPRIS media players over one D-Bus connection: it lists bus names with the MPRIS
 * prefix, orders them by the supported-players list, reads player properties and calls player
 * methods. Each call takes a time limit and blocks the calling thread until a reply comes or the
 * limit passes. Property reads for several players are sent together through askEach and returned
 * in the order of the player list, with nullopt wherever a player gave an error, no reply or an
 * empty one. A method call that fails is logged as a warning and reported as false.
 */
#include "host/linux/mpris_bus.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <algorithm>

#include "host/host_console.h"
#include "host/linux/dbus_values.h"
#include "host/media/supported_players.h"

namespace host::linux_desktop {
namespace {

constexpr const char* kObjectPath = "/org/mpris/MediaPlayer2";
constexpr const char* kRootInterface = "org.mpris.MediaPlayer2";
constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";

// Qt's D-Bus calls take the timeout as an int number of milliseconds.
int milliseconds(std::chrono::milliseconds timeLimit) { return static_cast<int>(timeLimit.count()); }

std::optional<QDBusMessage> ask(const QDBusConnection& connection, const QDBusMessage& message,
                                std::chrono::milliseconds timeLimit) {
  const QDBusMessage reply = connection.call(message, QDBus::Block, milliseconds(timeLimit));
  // Errors, timeouts and replies without arguments all become nullopt, so callers need not tell
  // them apart.
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
  return reply;
}

// Sends every message at once, then collects the replies: each has its own time
// limit, all running together.
std::vector<std::optional<QDBusMessage>> askEach(const QDBusConnection& connection,
                                                 const std::vector<QDBusMessage>& messages,
                                                 std::chrono::milliseconds timeLimit) {
  std::vector<QDBusPendingCall> pending;
  pending.reserve(messages.size());
  // All calls are in flight before the first wait, so the whole wait is about one time limit
  // rather than one per player.
  for (const QDBusMessage& message : messages) pending.push_back(connection.asyncCall(message, milliseconds(timeLimit)));
  std::vector<std::optional<QDBusMessage>> replies;
  replies.reserve(pending.size());
  for (QDBusPendingCall& call : pending) {
    // Waiting blocks this thread; replies are collected in send order, so replies[i] answers
    // messages[i].
    call.waitForFinished();
    const QDBusMessage reply = call.reply();
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
      replies.emplace_back(reply);
    } else {
      replies.emplace_back(std::nullopt);
    }
  }
  return replies;
}

QDBusMessage getPropertyMessage(const QString& player, const char* interface, const QString& name) {
  QDBusMessage message = QDBusMessage::createMethodCall(player, QString::fromLatin1(kObjectPath),
                                                        QString::fromLatin1(kPropertiesInterface),
                                                        QStringLiteral("Get"));
  // Properties.Get takes the interface name, then the property name.
  message << QString::fromLatin1(interface) << name;
  return message;
}

QDBusMessage getAllPlayerPropertiesMessage(const QString& player) {
  QDBusMessage message = QDBusMessage::createMethodCall(player, QString::fromLatin1(kObjectPath),
                                                        QString::fromLatin1(kPropertiesInterface),
                                                        QStringLiteral("GetAll"));
  // GetAll takes only the interface name and answers with every Player property as a map.
  message << QString::fromLatin1(kPlayerInterface);
  return message;
}

std::optional<QVariant> propertyOf(const std::optional<QDBusMessage>& reply) {
  if (!reply) return std::nullopt;
  // A Get reply carries the value wrapped in a D-Bus variant; unwrapVariant removes that layer.
  return unwrapVariant(reply->arguments().constFirst());
}

std::optional<QVariantMap> propertiesOf(const std::optional<QDBusMessage>& reply) {
  if (!reply) return std::nullopt;
  QVariantMap properties = variantMapOf(reply->arguments().constFirst());
  // An empty map is treated like no reply.
  if (properties.isEmpty()) return std::nullopt;
  return properties;
}

std::optional<QVariant> getProperty(const QDBusConnection& connection, const QString& player, const char* interface,
                                    const QString& name, std::chrono::milliseconds timeLimit) {
  return propertyOf(ask(connection, getPropertyMessage(player, interface, name), timeLimit));
}

}  // namespace

QString MprisBus::shortName(const QString& busName) {
  // Removes the prefix and keeps the text up to the first dot; for a name made of the prefix
  // followed by "vlc.instance42", the result is "vlc".
  return busName.mid(static_cast<qsizetype>(qstrlen(kNamePrefix))).section(QLatin1Char('.'), 0, 0);
}

QStringList MprisBus::orderPlayers(QStringList busNames) {
  const QStringList& known = media::supportedMediaPlayers();
  // The rank is the position in the supported list, compared without regard to case; unknown
  // players all rank just after the known ones, at the list's size.
  const auto rank = [&](const QString& busName) {
    const QString name = shortName(busName);
    for (qsizetype i = 0; i < known.size(); ++i) {
      if (name.compare(known[i], Qt::CaseInsensitive) == 0) return i;
    }
    return known.size();
  };
  std::stable_sort(busNames.begin(), busNames.end(), [&](const QString& a, const QString& b) {
    const qsizetype ra = rank(a);
    const qsizetype rb = rank(b);
    // Equal ranks fall back to plain string order. With a known list of spotify then vlc, players
    // with short names vlc, foo and spotify come out as spotify, vlc, foo.
    return ra != rb ? ra < rb : a < b;
  });
  return busNames;
}

QStringList MprisBus::players(std::chrono::milliseconds timeLimit) const {
  // Without a connection nothing is asked and no player is listed.
  if (!connection_.isConnected()) return {};
  const QDBusMessage message =
      QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                     QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListNames"));
  const auto reply = ask(connection_, message, timeLimit);
  if (!reply) return {};
  QStringList found;
  for (const QString& name : reply->arguments().constFirst().toStringList()) {
    // The length check drops a name that is the bare prefix with nothing after it.
    if (name.startsWith(QLatin1String(kNamePrefix)) && name.size() > static_cast<qsizetype>(qstrlen(kNamePrefix))) {
      found << name;
    }
  }
  return orderPlayers(found);
}

std::vector<std::optional<QVariant>> MprisBus::playerPropertyOfEach(const QStringList& players, const QString& name,
                                                                    std::chrono::milliseconds timeLimit) const {
  std::vector<QDBusMessage> messages;
  for (const QString& player : players) messages.push_back(getPropertyMessage(player, kPlayerInterface, name));
  std::vector<std::optional<QVariant>> values;
  // values[i] belongs to players[i], because askEach keeps the order of the messages.
  for (const auto& reply : askEach(connection_, messages, timeLimit)) values.push_back(propertyOf(reply));
  return values;
}

std::vector<std::optional<QVariantMap>> MprisBus::playerPropertiesOfEach(const QStringList& players,
                                                                         std::chrono::milliseconds timeLimit) const {
  std::vector<QDBusMessage> messages;
  for (const QString& player : players) messages.push_back(getAllPlayerPropertiesMessage(player));
  std::vector<std::optional<QVariantMap>> maps;
  for (const auto& reply : askEach(connection_, messages, timeLimit)) maps.push_back(propertiesOf(reply));
  return maps;
}

std::optional<QString> MprisBus::identity(const QString& player, std::chrono::milliseconds timeLimit) const {
  const auto value = getProperty(connection_, player, kRootInterface, QStringLiteral("Identity"), timeLimit);
  // Only a string Identity is accepted; any other type counts as no answer.
  if (!value || value->typeId() != QMetaType::QString) return std::nullopt;
  return value->toString();
}

bool MprisBus::callPlayer(const QString& player, const QString& method, const QVariantList& arguments,
                          std::chrono::milliseconds timeLimit) const {
  QDBusMessage message = QDBusMessage::createMethodCall(player, QString::fromLatin1(kObjectPath),
                                                        QString::fromLatin1(kPlayerInterface), method);
  message.setArguments(arguments);
  const QDBusMessage reply = connection_.call(message, QDBus::Block, milliseconds(timeLimit));
  // Any reply message counts as success, even one without arguments, unlike property reads.
  if (reply.type() == QDBusMessage::ReplyMessage) return true;
  console::warning(QStringLiteral("The player ") + player + QStringLiteral(" did not take ") + method +
                   QStringLiteral(": ") + reply.errorName() + QLatin1Char(' ') + reply.errorMessage());
  return false;
}

}  // namespace host::linux_desktop
