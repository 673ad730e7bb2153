#pragma once

#include <QString>
#include <initializer_list>
#include <optional>
#include <stdexcept>

#include "engine/channels/value.h"

namespace glidex {

// A key of a phone message that holds a value of the wrong JSON type.
class MessageDataError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads the "data" of a phone message with exact JSON types. Keys are read only
// when the data is an object; an absent or null value counts as absent. Given
// several keys, the first one present wins and the rest are fallbacks. A present
// value of another type throws MessageDataError naming the key (never its value).
class MessageData {
 public:
  explicit MessageData(const engine::Value& data) : data_(data) {}

  bool isObject() const { return data_.is_object(); }
  const engine::Value& raw() const { return data_; }

  std::optional<double> number(std::initializer_list<const char*> keys) const;
  std::optional<QString> text(std::initializer_list<const char*> keys) const;
  std::optional<bool> boolean(std::initializer_list<const char*> keys) const;

  // Like the above, but an absent value throws too.
  double requiredNumber(const char* key) const;
  QString requiredText(const char* key) const;

 private:
  const engine::Value* present(const char* key) const;

  const engine::Value& data_;
};

}  // namespace glidex
