/*
 * Implements the scripted host: two messengers are paired, and a method channel on the host side
 * routes every incoming call through handle. handle records the call first, then either parks its
 * result in a FIFO queue (held methods) or answers from the per-method responder. For each method,
 * hold and answerWith clear each other's entry, so the last script set wins.
 */
#include "tests/support/fake_host_channel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

namespace glidex {

FakeHostChannel::FakeHostChannel(QString channelName)
    : library_(std::make_unique<engine::BinaryMessenger>()), host_(std::make_unique<engine::BinaryMessenger>()) {
  engine::BinaryMessenger::pair(*library_, *host_);
  hostChannel_ = std::make_unique<engine::MethodChannel>(*host_, std::move(channelName));
  hostChannel_->setMethodCallHandler(
      [this](const engine::MethodCall& call, engine::MethodResult result) { handle(call, std::move(result)); });
}

FakeHostChannel::~FakeHostChannel() {
  // Detaches the handler first so no call reaches the fake during destruction, then drops held
  // results without answering them here.
  hostChannel_->setMethodCallHandler({});
  held_.clear();
}

void FakeHostChannel::answer(const std::string& method, engine::Value value) {
  answerWith(method,
             [value = std::move(value)](const engine::Value&) { return engine::MethodResponse::success(value); });
}

void FakeHostChannel::answerError(const std::string& method, std::string code, std::string message) {
  answerWith(method, [code = std::move(code), message = std::move(message)](const engine::Value&) {
    return engine::MethodResponse::error(code, message);
  });
}

void FakeHostChannel::answerNotImplemented(const std::string& method) {
  answerWith(method, [](const engine::Value&) { return engine::MethodResponse::notImplemented(); });
}

void FakeHostChannel::answerWith(const std::string& method, Responder responder) {
  holding_.erase(method);
  responders_[method] = std::move(responder);
}

void FakeHostChannel::hold(const std::string& method) {
  responders_.erase(method);
  holding_[method] = true;
}

void FakeHostChannel::unscript(const std::string& method) {
  responders_.erase(method);
  holding_.erase(method);
}

std::vector<FakeHostChannel::Call> FakeHostChannel::callsTo(const std::string& method) const {
  std::vector<Call> matching;
  for (const auto& call : calls_) {
    if (call.method == method) matching.push_back(call);
  }
  return matching;
}

std::vector<std::string> FakeHostChannel::methods() const {
  std::vector<std::string> names;
  for (const auto& call : calls_) names.push_back(call.method);
  return names;
}

bool FakeHostChannel::releaseHeld(const engine::MethodResponse& response) {
  if (held_.empty()) return false;
  // Oldest first: calls are released in the order handle queued them.
  auto result = std::move(held_.front());
  held_.pop_front();
  result.respond(response);
  return true;
}

void FakeHostChannel::releaseAllHeld() {
  while (releaseHeld()) {
  }
}

QCoro::Task<engine::MethodResponse> FakeHostChannel::callLibrary(std::string method, engine::Value arguments) {
  co_return co_await hostChannel_->call(method, arguments);
}

bool FakeHostChannel::waitForCalls(std::size_t count, int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  // calls_ only grows while events are processed, so the loop pumps the event loop in 10 ms slices
  // until the count is reached or timeoutMs has passed.
  while (calls_.size() < count) {
    if (clock.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

void FakeHostChannel::handle(const engine::MethodCall& call, engine::MethodResult result) {
  // Recording comes before the hold check, so held calls already appear in calls() and count
  // toward waitForCalls.
  calls_.push_back({call.method, call.arguments});
  if (holding_.count(call.method)) {
    held_.push_back(std::move(result));
    return;
  }
  const auto responder = responders_.find(call.method);
  // An unscripted method gets success() with no value, which the header describes as answering
  // null.
  result.respond(responder == responders_.end() ? engine::MethodResponse::success()
                                                : responder->second(call.arguments));
}

}  // namespace glidex
