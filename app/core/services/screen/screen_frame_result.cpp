/*
 * Parses the host's capture reply into one of the three result shapes, checked in order. A
 * non-empty error string wins, then unchanged, then JPEG bytes with a positive size; anything else
 * is captureFailed. Sizes are read before the unchanged check, so a malformed size throws even for
 * an unchanged reply.
 */
#include "app/core/services/screen/screen_frame_result.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace glidex {
namespace {

// Absent or null is 0; a number gives its integer part; anything else fails.
int sizeField(const engine::Value& reply, const char* key) {
  const auto it = reply.find(key);
  if (it == reply.end() || it->is_null()) return 0;
  if (!it->is_number()) throw std::runtime_error(std::string("capture reply: \"") + key + "\" is not a number");
  // Truncation comes before the range check: 1919.7 gives 1919, -3.9 gives -3, and infinity or 3e9
  // throws.
  const double cut = std::trunc(it->get<double>());
  if (!std::isfinite(cut) || std::fabs(cut) > std::numeric_limits<int>::max()) {
    throw std::runtime_error(std::string("capture reply: \"") + key + "\" is out of range");
  }
  return static_cast<int>(cut);
}

}  // namespace

// Leaves unchanged false and the bytes empty, so hasFrame is false.
ScreenFrameResult ScreenFrameResult::error(QString text) {
  ScreenFrameResult result;
  result.error_ = std::move(text);
  return result;
}

ScreenFrameResult ScreenFrameResult::unchangedFrame(int w, int h) {
  ScreenFrameResult result;
  result.unchanged_ = true;
  result.w_ = w;
  result.h_ = h;
  return result;
}

ScreenFrameResult ScreenFrameResult::frame(QByteArray jpeg, int w, int h) {
  ScreenFrameResult result;
  result.jpeg_ = std::move(jpeg);
  result.w_ = w;
  result.h_ = h;
  return result;
}

const ScreenFrameResult& ScreenFrameResult::captureFailed() {
  // One shared instance, built on first use.
  static const ScreenFrameResult failed = error(QStringLiteral("capture_failed"));
  return failed;
}

ScreenFrameResult ScreenFrameResult::fromChannel(const engine::Value& reply) {
  // A reply that is not an object, null included, cannot be read and maps to the shared failure.
  if (!reply.is_object()) return captureFailed();
  // An empty error string is passed over, so parsing goes on to the size and frame fields.
  if (const auto it = reply.find("error"); it != reply.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
    return error(QString::fromStdString(it->get_ref<const std::string&>()));
  }
  const int w = sizeField(reply, "w");
  const int h = sizeField(reply, "h");
  // Unchanged keeps whatever sizes came, 0 included, since it carries no bytes.
  if (const auto it = reply.find("unchanged"); it != reply.end() && it->is_boolean() && it->get<bool>()) {
    return unchangedFrame(w, h);
  }
  // JPEG bytes with a zero or negative w or h are not a frame; the reply falls through to the
  // failure.
  if (const auto it = reply.find("jpeg"); it != reply.end() && it->is_binary() && !it->get_binary().empty() && w > 0 &&
                                          h > 0) {
    const auto& bytes = it->get_binary();
    return frame(QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())), w, h);
  }
  return captureFailed();
}

}  // namespace glidex
