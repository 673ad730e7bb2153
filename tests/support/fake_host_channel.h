#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/channels/binary_messenger.h"
#include "engine/channels/method_channel.h"
#include "engine/channels/standard_codec.h"

namespace glidex {

// A scripted host on a messenger paired with the library's. Every call crosses
// as encoded bytes, as with the real host; the fake records each call with its
// arguments and answers per method: a value, an error, "not implemented", or a
// hold until the test releases it. A method with no script answers null.
class FakeHostChannel {
 public:
  struct Call {
    std::string method;
    engine::Value arguments;  // null when the call carried none
  };
  using Responder = std::function<engine::MethodResponse(const engine::Value& arguments)>;

  explicit FakeHostChannel(QString channelName = QStringLiteral("com.glidex/control"));
  ~FakeHostChannel();
  FakeHostChannel(const FakeHostChannel&) = delete;
  FakeHostChannel& operator=(const FakeHostChannel&) = delete;

  // Where the library side (the code under test) sends its calls.
  engine::BinaryMessenger& libraryMessenger() { return *library_; }

  void answer(const std::string& method, engine::Value value);
  void answerError(const std::string& method, std::string code = "ERROR", std::string message = "host failed");
  void answerNotImplemented(const std::string& method);
  void answerWith(const std::string& method, Responder responder);
  // Calls of the method wait until released.
  void hold(const std::string& method);
  // Back to answering null.
  void unscript(const std::string& method);

  const std::vector<Call>& calls() const { return calls_; }
  std::vector<Call> callsTo(const std::string& method) const;
  std::vector<std::string> methods() const;
  void clearCalls() { calls_.clear(); }

  int heldCount() const { return static_cast<int>(held_.size()); }
  // Answers the oldest held call; false when none is held.
  bool releaseHeld(const engine::MethodResponse& response = engine::MethodResponse::success());
  void releaseAllHeld();

  // The host's call the other way, awaited (the library's answer).
  QCoro::Task<engine::MethodResponse> callLibrary(std::string method, engine::Value arguments);

  // Runs the event loop until that many calls were recorded; false on timeout.
  bool waitForCalls(std::size_t count, int timeoutMs = 3000);

 private:
  void handle(const engine::MethodCall& call, engine::MethodResult result);

  std::unique_ptr<engine::BinaryMessenger> library_;
  std::unique_ptr<engine::BinaryMessenger> host_;
  std::unique_ptr<engine::MethodChannel> hostChannel_;
  std::map<std::string, Responder> responders_;
  std::map<std::string, bool> holding_;
  std::vector<Call> calls_;
  std::deque<engine::MethodResult> held_;
};

}  // namespace glidex
