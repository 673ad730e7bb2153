#include "host/channel_arguments.h"

#include <cmath>
#include <limits>

namespace host {

const engine::Value* argumentValue(std::string_view key, const engine::Value& arguments) {
  if (!arguments.is_object()) return nullptr;
  const auto it = arguments.find(key);
  if (it == arguments.end() || it->is_null()) return nullptr;
  return &*it;
}

std::optional<QString> environmentValue(const QString& name, const std::map<QString, QString>& environment) {
  const auto it = environment.find(name);
  if (it == environment.end()) return std::nullopt;
  return it->second;
}

engine::MethodResponse invalidArgumentsError(std::string code, std::optional<std::string> message,
                                             engine::Value details) {
  return engine::MethodResponse::error(std::move(code), std::move(message).value_or(std::string()), std::move(details));
}

std::optional<QString> ChannelArguments::text(std::string_view key) const {
  const engine::Value* v = argumentValue(key, arguments_);
  if (!v || !v->is_string()) return std::nullopt;
  return QString::fromStdString(v->get_ref<const std::string&>());
}

std::optional<double> ChannelArguments::real(std::string_view key) const {
  const engine::Value* v = argumentValue(key, arguments_);
  if (!v) return std::nullopt;
  if (v->is_number_float()) {
    const double d = v->get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    return d;
  }
  if (v->is_number_unsigned()) return static_cast<double>(v->get<std::uint64_t>());
  if (v->is_number_integer()) return static_cast<double>(v->get<std::int64_t>());
  return std::nullopt;
}

std::optional<std::int64_t> ChannelArguments::integer(std::string_view key) const {
  const engine::Value* v = argumentValue(key, arguments_);
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) {
    const std::uint64_t u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  return std::nullopt;
}

std::optional<bool> ChannelArguments::boolean(std::string_view key) const {
  const engine::Value* v = argumentValue(key, arguments_);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

}  // namespace host
