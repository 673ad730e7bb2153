/*
 * Reads typed fields from the "data" of a phone message. Each getter walks its keys in order and
 * asks present() for the first key that exists and is not null. It then checks that value's JSON
 * type and converts it, so later keys only act as fallbacks. The required forms reuse the one-key
 * getters and also throw when the result is absent.
 */
#include "app/core/services/desktop/message_data.h"

#include <string>

namespace glidex {
namespace {
[[noreturn]] void wrongType(const char* key, const char* expected) {
  throw MessageDataError(std::string("\"") + key + "\" must be " + expected);
}
}  // namespace

const engine::Value* MessageData::present(const char* key) const {
  if (!data_.is_object()) return nullptr;
  const auto it = data_.find(key);
  if (it == data_.end() || it->is_null()) return nullptr;
  return &*it;
}

std::optional<double> MessageData::number(std::initializer_list<const char*> keys) const {
  for (const char* key : keys) {
    if (const auto* value = present(key)) {
      // A present key of the wrong type throws instead of falling through to the next key: with
      // keys {"dx","x"} and dx holding "5", x is never read.
      if (!value->is_number()) wrongType(key, "a number");
      return value->get<double>();
    }
  }
  return std::nullopt;
}

std::optional<QString> MessageData::text(std::initializer_list<const char*> keys) const {
  for (const char* key : keys) {
    if (const auto* value = present(key)) {
      if (!value->is_string()) wrongType(key, "text");
      return QString::fromStdString(value->get_ref<const std::string&>());
    }
  }
  return std::nullopt;
}

std::optional<bool> MessageData::boolean(std::initializer_list<const char*> keys) const {
  for (const char* key : keys) {
    if (const auto* value = present(key)) {
      if (!value->is_boolean()) wrongType(key, "a boolean");
      return value->get<bool>();
    }
  }
  return std::nullopt;
}

double MessageData::requiredNumber(const char* key) const {
  const auto value = number({key});
  if (!value) throw MessageDataError(std::string("\"") + key + "\" is required");
  return *value;
}

QString MessageData::requiredText(const char* key) const {
  auto value = text({key});
  if (!value) throw MessageDataError(std::string("\"") + key + "\" is required");
  return *value;
}

}  // namespace glidex
