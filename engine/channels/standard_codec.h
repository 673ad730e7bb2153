#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <stdexcept>
#include <string>

#include "engine/channels/value.h"

namespace engine {

// Malformed bytes: a truncated value, an unknown type tag, a length past the end,
// trailing garbage, a map key that is not text, invalid UTF-8 in a string.
class CodecError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The engine's standard binary message codec. Integers that fit in 32 bits are
// written as int32, others as int64; unsigned values above the int64 range are a
// CodecError. Decoding never reads past the input, never allocates more than the
// input can hold and stops at 64 levels of nesting. Typed number lists from other
// senders decode as plain lists; empty input decodes as null.
namespace StandardCodec {
QByteArray encode(const Value& value);
Value decode(QByteArrayView bytes);  // throws CodecError
}  // namespace StandardCodec

struct MethodCall {
  std::string method;
  Value arguments;  // null when the call carries none
};

struct MethodError {
  std::string code;
  std::string message;
  Value details;
};

// What a method call came back with: a value, an error, or "not implemented".
class MethodResponse {
 public:
  enum class Kind { Success, Error, NotImplemented };

  static MethodResponse success(Value value = nullptr);
  static MethodResponse error(std::string code, std::string message, Value details = nullptr);
  static MethodResponse notImplemented();

  Kind kind() const { return kind_; }
  bool isSuccess() const { return kind_ == Kind::Success; }
  const Value& value() const { return value_; }
  const MethodError& error() const { return error_; }

  // A one-line description of a failure, for log lines.
  std::string describe() const;

 private:
  Kind kind_ = Kind::NotImplemented;
  Value value_;
  MethodError error_;
};

// The method codec: a call is [method name, arguments]; an answer envelope is
// [0, value] for success or [1, code, message, details] for an error; an empty
// envelope means the method is not implemented.
namespace StandardMethodCodec {
QByteArray encodeMethodCall(const MethodCall& call);
MethodCall decodeMethodCall(QByteArrayView bytes);  // throws CodecError
QByteArray encodeResponse(const MethodResponse& response);
MethodResponse decodeResponse(QByteArrayView bytes);  // throws CodecError
}  // namespace StandardMethodCodec

}  // namespace engine
