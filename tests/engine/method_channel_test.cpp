/*
 * Checks MethodChannel over a pair of BinaryMessengers: the library side stays on the test thread
 * and the host side, once startHostThread runs, on a second QThread. Each test registers host
 * handlers first, then invokes methods from the library side and pumps the test thread's event
 * loop until the replies arrive, since answers come back later through that loop rather than
 * inside invokeMethod. Together the tests pin down reply order, the thread replies run on, the
 * three response kinds, and the outcome for dropped, thrown, undecodable or unencodable calls and
 * for calls still waiting when the host messenger is destroyed.
 */
#include "engine/channels/method_channel.h"

#include <QThread>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <vector>

#include "tests/support/event_loop.h"

namespace engine {
namespace {

using glidex::test::drainEvents;
using glidex::test::processEventsUntil;

// The library's messenger on the test thread, the host's on a real second thread.
class MethodChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The host messenger is on the heap so it can be moved to its own thread, and one test can
    // destroy it mid-run; pair links the two so a send on one reaches handlers on the other.
    host_ = std::make_unique<BinaryMessenger>();
    BinaryMessenger::pair(library_, *host_);
  }

  // Tests that never call this keep both messengers on the test thread; those that do register
  // their handlers first, so handlers are not set on an object another thread already runs.
  void startHostThread() {
    host_->moveToThread(&hostThread_);
    hostThread_.start();
  }

  // Quitting and waiting before the reset keeps the host messenger from being destroyed while its
  // thread may still deliver events to it; for a thread that never started both calls return at
  // once.
  void TearDown() override {
    hostThread_.quit();
    hostThread_.wait();
    host_.reset();
  }

  // Returns an empty optional if no answer arrives before the helper's deadline, five seconds by
  // default.
  std::optional<MethodResponse> invokeAndWait(MethodChannel& channel, const std::string& method,
                                              const Value& args = nullptr) {
    std::optional<MethodResponse> response;
    channel.invokeMethod(method, args, [&](MethodResponse r) { response = std::move(r); });
    processEventsUntil([&] { return response.has_value(); });
    return response;
  }

  BinaryMessenger library_;
  std::unique_ptr<BinaryMessenger> host_;
  QThread hostThread_;
};

TEST_F(MethodChannelTest, AnswersCrossThreadsInOrderWithAllThreeKinds) {
  // Written on the host thread and read on the test thread, hence atomic.
  std::atomic<QThread*> handlerThread{nullptr};
  MethodChannel hostSide(*host_, "com.test/ch");
  hostSide.setMethodCallHandler([&](const MethodCall& call, MethodResult result) {
    handlerThread = QThread::currentThread();
    if (call.method == "echo") {
      result.success(call.arguments);
    } else if (call.method == "fail") {
      result.error("INVALID_ARGS", "no", Value{{"why", 1}});
    } else {
      result.notImplemented();
    }
  });
  startHostThread();

  MethodChannel channel(library_, "com.test/ch");
  std::vector<std::pair<MethodResponse, QThread*>> responses;
  // Fifty echoes of increasing integers make any reordering of replies visible in the index check
  // below.
  constexpr int kEchoes = 50;
  for (int i = 0; i < kEchoes; ++i) {
    channel.invokeMethod("echo", i, [&](MethodResponse r) { responses.emplace_back(std::move(r), QThread::currentThread()); });
  }
  channel.invokeMethod("fail", nullptr, [&](MethodResponse r) { responses.emplace_back(std::move(r), QThread::currentThread()); });
  channel.invokeMethod("other", nullptr, [&](MethodResponse r) { responses.emplace_back(std::move(r), QThread::currentThread()); });
  // Checked straight after the calls, before the loop runs, so any reply delivered synchronously
  // would show up here.
  EXPECT_TRUE(responses.empty()) << "an answer ran inside the call";

  ASSERT_TRUE(processEventsUntil([&] { return responses.size() == kEchoes + 2; }));
  EXPECT_EQ(handlerThread.load(), &hostThread_);
  for (int i = 0; i < kEchoes; ++i) {
    ASSERT_TRUE(responses[i].first.isSuccess());
    EXPECT_EQ(responses[i].first.value(), i) << "answers out of order";
  }
  // Every reply callback runs on the calling thread, even though the handler ran on the host
  // thread.
  for (const auto& [response, thread] : responses) EXPECT_EQ(thread, QThread::currentThread());
  const auto& failure = responses[kEchoes].first;
  ASSERT_EQ(failure.kind(), MethodResponse::Kind::Error);
  EXPECT_EQ(failure.error().code, "INVALID_ARGS");
  EXPECT_EQ(failure.error().details, (Value{{"why", 1}}));
  EXPECT_EQ(responses[kEchoes + 1].first.kind(), MethodResponse::Kind::NotImplemented);
}

TEST_F(MethodChannelTest, SameThreadAnswerStillArrivesLater) {
  bool answered = false;
  // The optional tells apart a handler that never ran from one that ran and saw no reply yet.
  std::optional<bool> answeredInsideHandler;
  // No host thread here: both sides share the test thread, and the reply must still wait for the
  // event loop.
  MethodChannel hostSide(*host_, "ch");
  hostSide.setMethodCallHandler([&](const MethodCall&, MethodResult result) {
    result.success(true);
    answeredInsideHandler = answered;
  });
  MethodChannel channel(library_, "ch");
  channel.invokeMethod("x", nullptr, [&](MethodResponse) { answered = true; });
  EXPECT_FALSE(answered);
  ASSERT_TRUE(processEventsUntil([&] { return answered; }));
  EXPECT_EQ(answeredInsideHandler, false);
}

TEST_F(MethodChannelTest, UnansweredOrUnhandledCallsAreNotImplemented) {
  MethodChannel dropping(*host_, "drops");
  // A handler that lets its result go unanswered yields NotImplemented, like a channel with no
  // handler or a messenger with no peer; a thrown exception becomes an Error carrying the
  // exception's message.
  dropping.setMethodCallHandler([](const MethodCall&, MethodResult) {});
  MethodChannel throwing(*host_, "throws");
  throwing.setMethodCallHandler([](const MethodCall&, MethodResult) -> void { throw std::runtime_error("boom"); });
  startHostThread();

  MethodChannel noHandler(library_, "nobody");
  EXPECT_EQ(invokeAndWait(noHandler, "m")->kind(), MethodResponse::Kind::NotImplemented);
  MethodChannel drops(library_, "drops");
  EXPECT_EQ(invokeAndWait(drops, "m")->kind(), MethodResponse::Kind::NotImplemented);
  MethodChannel throws(library_, "throws");
  const auto thrown = invokeAndWait(throws, "m");
  ASSERT_EQ(thrown->kind(), MethodResponse::Kind::Error);
  EXPECT_EQ(thrown->error().message, "boom");

  BinaryMessenger lonely;
  MethodChannel unpaired(lonely, "ch");
  EXPECT_EQ(invokeAndWait(unpaired, "m")->kind(), MethodResponse::Kind::NotImplemented);
}

TEST_F(MethodChannelTest, HandlerMayAnswerFromAPoolThreadOnce) {
  std::atomic<QThread*> answeringThread{nullptr};
  MethodChannel hostSide(*host_, "pool");
  hostSide.setMethodCallHandler([&](const MethodCall& call, MethodResult result) {
    // The result handle is copied into the pool task along with the arguments; the second success
    // on the same result is ignored, as the unchanged count after draining shows.
    QThreadPool::globalInstance()->start([&, result, value = call.arguments]() mutable {
      answeringThread = QThread::currentThread();
      result.success(value);
      result.success("second answer is ignored");
    });
  });
  startHostThread();

  MethodChannel channel(library_, "pool");
  std::vector<MethodResponse> responses;
  for (int i = 0; i < 5; ++i) channel.invokeMethod("slow", i, [&](MethodResponse r) { responses.push_back(std::move(r)); });
  ASSERT_TRUE(processEventsUntil([&] { return responses.size() == 5; }));
  // Gives any stray second answer a chance to arrive before the count is checked again.
  drainEvents();
  EXPECT_EQ(responses.size(), 5u);
  for (const auto& r : responses) EXPECT_TRUE(r.isSuccess());
  EXPECT_NE(answeringThread.load(), &hostThread_);
  EXPECT_NE(answeringThread.load(), QThread::currentThread());
  // The pool tasks capture locals by reference, so they must finish before the test returns.
  QThreadPool::globalInstance()->waitForDone();
}

TEST_F(MethodChannelTest, UndecodableBytesBecomeBadCallAndBadReply) {
  MethodChannel hostSide(*host_, "strict");
  bool handlerRan = false;
  hostSide.setMethodCallHandler([&](const MethodCall&, MethodResult result) {
    handlerRan = true;
    result.success();
  });
  // A raw handler bypasses the method codec and replies with bytes that do not decode as a
  // response.
  host_->setMessageHandler("garbage", [](const QByteArray&, BinaryReply reply) { reply(QByteArray("\x07\x09", 2)); });
  startHostThread();

  std::optional<MethodResponse> badCall;
  // Raw bytes sent past the codec are rejected by the host with an encoded BAD_CALL error, and the
  // handler never runs.
  library_.send("strict", QByteArray("\x0f", 1), [&](const QByteArray& bytes) {
    badCall = StandardMethodCodec::decodeResponse(bytes);
  });
  ASSERT_TRUE(processEventsUntil([&] { return badCall.has_value(); }));
  EXPECT_EQ(badCall->error().code, "BAD_CALL");
  EXPECT_FALSE(handlerRan);

  MethodChannel garbage(library_, "garbage");
  EXPECT_EQ(invokeAndWait(garbage, "m")->error().code, "BAD_REPLY");
}

TEST_F(MethodChannelTest, UnencodableValuesBecomeErrorsNotExceptions) {
  // The largest unsigned 64-bit value is one the codec refuses: as arguments it fails on the
  // library side as BAD_ARGS, and as a handler result on the host side as BAD_RESULT.
  const Value tooBig = std::numeric_limits<std::uint64_t>::max();
  MethodChannel hostSide(*host_, "ch");
  hostSide.setMethodCallHandler([&](const MethodCall&, MethodResult result) { result.success(tooBig); });
  startHostThread();

  MethodChannel channel(library_, "ch");
  EXPECT_EQ(invokeAndWait(channel, "m", tooBig)->error().code, "BAD_ARGS");
  EXPECT_EQ(invokeAndWait(channel, "m")->error().code, "BAD_RESULT");
}

TEST_F(MethodChannelTest, CallCanBeAwaited) {
  MethodChannel hostSide(*host_, "ch");
  hostSide.setMethodCallHandler([](const MethodCall& call, MethodResult result) {
    result.success(call.arguments["n"].get<int>() * 2);
  });
  startHostThread();

  MethodChannel channel(library_, "ch");
  std::optional<MethodResponse> response;
  const Value args{{"n", 21}};  // GCC 12 rejects braced lists inside a coroutine body
  // A named lambda: a coroutine's captures live in the closure, which must outlive it.
  auto awaitDouble = [&]() -> QCoro::Task<> { response = co_await channel.call("double", args); };
  // The task is kept alive until the reply arrives; the awaited call sets response when it
  // completes.
  auto task = awaitDouble();
  ASSERT_TRUE(processEventsUntil([&] { return response.has_value(); }));
  EXPECT_EQ(response->value(), 42);
}

TEST_F(MethodChannelTest, FireAndForgetReachesTheHandler) {
  std::atomic<int> calls{0};
  MethodChannel hostSide(*host_, "ch");
  hostSide.setMethodCallHandler([&](const MethodCall& call, MethodResult) {
    if (call.method == "displaysChanged") ++calls;
  });
  startHostThread();
  MethodChannel channel(library_, "ch");
  // Calls without a callback still reach the handler, with or without arguments.
  channel.invokeMethod("displaysChanged", Value::array());
  channel.invokeMethod("displaysChanged");
  EXPECT_TRUE(processEventsUntil([&] { return calls == 2; }));
}

TEST_F(MethodChannelTest, CallsQueuedBehindOneThatEndsTheHostAreNotImplemented) {
  std::vector<std::string> handled;
  // No host thread here, so the handler destroys the host messenger on the thread that owns it,
  // while "after" is still queued.
  auto hostSide = std::make_unique<MethodChannel>(*host_, "ch");
  hostSide->setMethodCallHandler([&](const MethodCall& call, MethodResult result) {
    handled.push_back(call.method);
    result.success(true);
    if (call.method == "end") host_.reset();  // the host side goes away while calls still wait
  });
  MethodChannel channel(library_, "ch");
  std::vector<MethodResponse::Kind> kinds;
  for (const char* method : {"first", "end", "after"}) {
    channel.invokeMethod(method, nullptr, [&](MethodResponse r) { kinds.push_back(r.kind()); });
  }
  ASSERT_TRUE(processEventsUntil([&] { return kinds.size() == 3; }));
  // "after" is never handled; its caller still gets an answer, NotImplemented, so no callback is
  // left waiting.
  EXPECT_EQ(handled, (std::vector<std::string>{"first", "end"}));
  EXPECT_EQ(kinds, (std::vector<MethodResponse::Kind>{MethodResponse::Kind::Success, MethodResponse::Kind::Success,
                                                      MethodResponse::Kind::NotImplemented}));
}

}  // namespace
}  // namespace engine
