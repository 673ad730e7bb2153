/*
 * Turns method calls and their answers into messenger bytes and back. An installed handler decodes
 * each incoming message into a MethodCall and gives it a MethodResult that wraps the messenger's
 * reply slot; decode failures and escaping exceptions become error answers. invokeMethod encodes
 * the call, sends it, and decodes the reply bytes into a MethodResponse before calling back. call
 * wraps that callback path in an awaiter so that a coroutine resumes with the response. Codec
 * failures on either side reach the caller as error responses.
 */
#include "engine/channels/method_channel.h"

#include <QMetaObject>
#include <QPointer>
#include <coroutine>
#include <optional>

namespace engine {
namespace {

// A value the codec rejects, such as an unsigned integer above the int64 range or nesting past 64
// levels, is replaced by a BAD_RESULT error that carries the codec's message.
QByteArray encodeOrFallback(const MethodResponse& response) {
  try {
    return StandardMethodCodec::encodeResponse(response);
  } catch (const CodecError& e) {
    return StandardMethodCodec::encodeResponse(MethodResponse::error("BAD_RESULT", e.what()));
  }
}

// Reply bytes that do not parse become a BAD_REPLY response, so onResponse callbacks receive a
// MethodResponse in place of a CodecError.
MethodResponse decodeReply(const QByteArray& bytes) {
  try {
    return StandardMethodCodec::decodeResponse(bytes);
  } catch (const CodecError& e) {
    return MethodResponse::error("BAD_REPLY", e.what());
  }
}

// Resumes the awaiting coroutine when the channel's answer arrives. The answer
// comes through the event loop, so await_suspend never resumes synchronously.
class ResponseAwaiter {
 public:
  ResponseAwaiter(MethodChannel& channel, std::string method, Value arguments)
      : channel_(channel), method_(std::move(method)), arguments_(std::move(arguments)) {}

  bool await_ready() const noexcept { return false; }

  // Capturing this works because the awaiter stays in the suspended coroutine frame until
  // await_resume runs. The callback stores response_ before resuming, so await_resume finds a
  // value.
  void await_suspend(std::coroutine_handle<> awaiting) {
    channel_.invokeMethod(method_, arguments_, [this, awaiting](MethodResponse response) {
      response_ = std::move(response);
      awaiting.resume();
    });
  }

  MethodResponse await_resume() { return std::move(*response_); }

 private:
  MethodChannel& channel_;
  std::string method_;
  Value arguments_;
  std::optional<MethodResponse> response_;
};

}  // namespace

MethodResult::MethodResult(BinaryReply reply) : reply_(std::move(reply)) {}

void MethodResult::success(Value value) {
  respond(MethodResponse::success(std::move(value)));
}

void MethodResult::error(std::string code, std::string message, Value details) {
  respond(MethodResponse::error(std::move(code), std::move(message), std::move(details)));
}

void MethodResult::notImplemented() {
  // Empty bytes are the not-implemented signal; decodeResponse maps them back to
  // Kind::NotImplemented.
  reply_(QByteArray());
}

void MethodResult::respond(const MethodResponse& response) {
  reply_(encodeOrFallback(response));
}

MethodChannel::MethodChannel(BinaryMessenger& messenger, QString name)
    : messenger_(&messenger), name_(std::move(name)) {}

void MethodChannel::setMethodCallHandler(Handler handler) {
  if (!handler) {
    messenger_->setMessageHandler(name_, {});
    return;
  }
  // The closure captures only the handler, not the channel, so the handler stays installed on the
  // messenger independently of this object.
  messenger_->setMessageHandler(name_, [handler = std::move(handler)](const QByteArray& message, BinaryReply reply) {
    MethodResult result(reply);
    MethodCall call;
    try {
      call = StandardMethodCodec::decodeMethodCall(message);
    } catch (const CodecError& e) {
      // A malformed call is answered here and never reaches the user handler.
      result.error("BAD_CALL", e.what());
      return;
    }
    try {
      handler(call, result);
    } catch (const std::exception& e) {
      result.error("error", e.what());  // ignored when the handler already answered
    } catch (...) {
      result.error("error", "unknown error");
    }
  });
}

void MethodChannel::invokeMethod(const std::string& method, const Value& arguments,
                                 std::function<void(MethodResponse)> onResponse) {
  QByteArray message;
  try {
    message = StandardMethodCodec::encodeMethodCall(MethodCall{method, arguments});
  } catch (const CodecError& e) {
    // The failure is queued on the messenger so that the callback runs later on its thread, as a
    // real reply would. With no callback, the encode failure is dropped.
    if (onResponse) {
      QMetaObject::invokeMethod(
          messenger_,
          [onResponse = std::move(onResponse), text = std::string(e.what())] {
            onResponse(MethodResponse::error("BAD_ARGS", text));
          },
          Qt::QueuedConnection);
    }
    return;
  }
  // No ReplyHandler is given, so nothing on this side waits for or decodes an answer.
  if (!onResponse) {
    messenger_->send(name_, message);
    return;
  }
  messenger_->send(name_, message,
                   [onResponse = std::move(onResponse)](const QByteArray& reply) { onResponse(decodeReply(reply)); });
}

void MethodChannel::invokeMethod(const std::string& method, const Value& arguments) {
  invokeMethod(method, arguments, std::function<void(MethodResponse)>{});
}

// The awaiter copies method and arguments; invokeMethod runs once, from await_suspend.
QCoro::Task<MethodResponse> MethodChannel::call(const std::string& method, const Value& arguments) {
  co_return co_await ResponseAwaiter(*this, method, arguments);
}

}  // namespace engine
