/*
 * Parses a request head from the bytes buffered so far into a method and a list of name/value
 * pairs with lower-cased names, then answers questions about it. header joins repeated fields.
 * isWebSocketUpgrade checks the method and the Upgrade and Connection tokens. hasOrigin checks
 * only that the field is present. The caller's head is written only on Complete and is left
 * untouched on Incomplete or Malformed.
 */
#include "app/core/services/desktop/http_request_head.h"

#include <algorithm>

namespace glidex {
namespace {

// Whether a comma-separated field value holds the token, without regard to case.
bool hasToken(const QByteArray& value, QByteArrayView token) {
  for (const QByteArray& part : value.split(',')) {
    if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}

bool isTokenChar(char c) {
  return c > 0x20 && c < 0x7f && c != ':' && c != '(' && c != ')' && c != ',' && c != '/' && c != ';' &&
         c != '<' && c != '>' && c != '=' && c != '?' && c != '@' && c != '[' && c != ']' && c != '\\' &&
         c != '{' && c != '}' && c != '"';
}

}  // namespace

HttpRequestHead::Parse HttpRequestHead::parse(QByteArrayView received, HttpRequestHead& head) {
  const qsizetype end = received.indexOf(QByteArrayView("\r\n\r\n"));
  // With no blank line yet, more than 16 KiB buffered can never become an acceptable head, so it
  // is refused instead of waited on.
  if (end < 0) return received.size() > kMaxHeadBytes ? Parse::Malformed : Parse::Incomplete;
  if (end > kMaxHeadBytes) return Parse::Malformed;

  // Split on LF alone. Each line's trailing CR is stripped below (trimmed for the request line),
  // so bare-LF heads parse too.
  const QList<QByteArray> lines = received.first(end).toByteArray().split('\n');
  const QList<QByteArray> requestLine = lines.front().trimmed().split(' ');
  if (requestLine.size() != 3 || requestLine[0].isEmpty() || !requestLine[2].startsWith("HTTP/1.")) {
    return Parse::Malformed;
  }
  HttpRequestHead parsed;
  parsed.method_ = requestLine[0];
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
    const qsizetype colon = line.indexOf(':');
    // colon <= 0 rejects a line with no colon and one that starts with it, meaning an empty name.
    // A blank line inside the head is therefore Malformed.
    if (colon <= 0) return Parse::Malformed;
    const QByteArray name = line.first(colon);
    for (char c : name) {
      if (!isTokenChar(c)) return Parse::Malformed;
    }
    parsed.fields_.append({name.toLower(), line.sliced(colon + 1).trimmed()});
  }
  head = std::move(parsed);
  return Parse::Complete;
}

std::optional<QByteArray> HttpRequestHead::header(QByteArrayView name) const {
  const QByteArray wanted = name.toByteArray().toLower();
  std::optional<QByteArray> value;
  for (const auto& [fieldName, fieldValue] : fields_) {
    if (fieldName != wanted) continue;
    // Example: "X-A: 1" and "x-a: 2" give "1, 2", in the order received.
    value = value ? *value + ", " + fieldValue : fieldValue;
  }
  return value;
}

bool HttpRequestHead::isWebSocketUpgrade() const {
  const auto upgrade = header("upgrade");
  const auto connection = header("connection");
  return method_ == "GET" && upgrade && hasToken(*upgrade, "websocket") && connection &&
         hasToken(*connection, "upgrade");
}

bool HttpRequestHead::hasOrigin() const {
  return std::any_of(fields_.begin(), fields_.end(), [](const auto& field) { return field.first == "origin"; });
}

}  // namespace glidex
