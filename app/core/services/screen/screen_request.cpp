/*
 * Reads a screen message's display id and its three numeric settings, cutting each number to an
 * integer toward zero. Numbers too large to hold exactly are rejected.
 */
#include "app/core/services/screen/screen_request.h"

#include <cmath>
#include <string>

#include "app/core/services/desktop/message_data.h"

namespace glidex {
namespace {

std::optional<std::int64_t> wholeNumber(const MessageData& data, const char* key) {
  const auto value = data.number({key});
  if (!value) return std::nullopt;
  const double cut = std::trunc(*value);
  // The bound stays just under 2^53, so every integer it lets through is exact in a double and
  // fits std::int64_t. Infinities and NaN throw as well.
  if (!std::isfinite(cut) || std::fabs(cut) > 9.0e15) {
    throw MessageDataError(std::string("\"") + key + "\" is out of range");
  }
  return static_cast<std::int64_t>(cut);
}

}  // namespace

ScreenRequest ScreenRequest::read(const MessageData& data, bool withDisplay) {
  ScreenRequest request;
  // Data that is not an object gives a request with every field absent, rather than throwing.
  if (!data.isObject()) return request;
  if (withDisplay) request.display = data.text({"display"});
  request.maxWidth = wholeNumber(data, "maxWidth");
  request.fps = wholeNumber(data, "fps");
  request.quality = wholeNumber(data, "quality");
  return request;
}

}  // namespace glidex
