#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

#include "engine/channels/binary_messenger.h"
#include "engine/channels/standard_codec.h"

namespace engine {

// The answer slot of a method handler: exactly one of success, error or
// notImplemented, once, from any thread. Copies share the slot (the first answer
// wins); when the last copy is dropped unanswered the caller gets "not implemented".
// A value the codec cannot carry is answered with the error "BAD_RESULT".
class MethodResult {
 public:
  explicit MethodResult(BinaryReply reply);

  void success(Value value = nullptr);
  void error(std::string code, std::string message, Value details = nullptr);
  void notImplemented();
  void respond(const MethodResponse& response);

 private:
  BinaryReply reply_;
};

// A named method channel on one side of the messenger.
class MethodChannel {
 public:
  using Handler = std::function<void(const MethodCall& call, MethodResult result)>;

  MethodChannel(BinaryMessenger& messenger, QString name);

  const QString& name() const { return name_; }

  // Installs the handler for calls from the other side (empty removes it).
  // Bytes that do not decode as a call are answered with the error "BAD_CALL"; an
  // exception escaping the handler before it answered becomes the error "error".
  void setMethodCallHandler(Handler handler);

  // Calls a method on the other side; the response arrives later on this side's
  // thread, never inside this call. A reply that does not decode becomes the error
  // "BAD_REPLY"; arguments the codec cannot carry give the error "BAD_ARGS".
  void invokeMethod(const std::string& method, const Value& arguments,
                    std::function<void(MethodResponse)> onResponse);
  // Fire and forget: no answer is requested.
  void invokeMethod(const std::string& method, const Value& arguments = nullptr);
  // The same, awaited.
  QCoro::Task<MethodResponse> call(const std::string& method, const Value& arguments = nullptr);

 private:
  BinaryMessenger* messenger_;
  QString name_;
};

}  // namespace engine
