#pragma once

#include <QString>
#include <QtGlobal>
#include <map>
#include <optional>

namespace glidex {

// What every connection holds of messages still arriving: the part of a frame
// waiting unread in its socket and the frames of a message not yet whole. One
// connection may hold a large message; together they are held to one bound.
class UnfinishedMessages {
 public:
  explicit UnfinishedMessages(qint64 bound) : bound_(bound) {}

  // What the connection holds now (0 forgets it).
  void set(const QString& connection, qint64 bytes);
  void forget(const QString& connection) { set(connection, 0); }
  qint64 total() const { return total_; }
  // Past the bound: the connection holding the most.
  std::optional<QString> largestPastBound() const;

 private:
  qint64 bound_;
  qint64 total_ = 0;
  std::map<QString, qint64> held_;
};

}  // namespace glidex
