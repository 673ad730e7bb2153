/*
 * Tests three parts of the state layer: Observable notification and subscription lifetime,
 * ServiceRegistry lifecycle hooks, and reporting of errors from tasks nobody awaits. The registry
 * is a process-wide singleton, so each registry test resets it before and after. Init-hook
 * ordering is made visible by a Gate that holds a coroutine suspended until the test resumes it.
 * Error tests install a hook that collects messages and drive the event loop until a report
 * arrives.
 */
#include <gtest/gtest.h>
#include <qcoro/qcorotimer.h>

#include <chrono>
#include <coroutine>
#include <optional>
#include <string>
#include <vector>

#include "engine/state/detached_task.h"
#include "engine/state/observable.h"
#include "engine/state/service_registry.h"
#include "engine/state/uncaught_errors.h"
#include "tests/support/event_loop.h"

namespace engine {
namespace {

using namespace std::chrono_literals;
using glidex::test::processEventsUntil;

TEST(ObservableTest, NotifiesOnlyOnChangeAndOncePerUpdate) {
  Observable<int> number{1};
  std::vector<int> seen;
  auto sub = number.watch([&](const int& v) { seen.push_back(v); });
  // 1 equals the starting value, so no notification; only the first set(2) changes anything.
  number.set(1);
  number.set(2);
  number.set(2);
  EXPECT_EQ(seen, (std::vector<int>{2}));

  Observable<std::vector<int>> list;
  int notifications = 0;
  auto listSub = list.watch([&](const std::vector<int>&) { ++notifications; });
  list.update([](auto& v) { v.insert(v.end(), {1, 2, 3}); });
  list.refresh();
  // Three inserts inside one update give one notification, and refresh notifies once more even
  // though nothing changed.
  EXPECT_EQ(notifications, 2);
  EXPECT_EQ(list().size(), 3u);
}

TEST(ObservableTest, WatchersMayUnsubscribeDuringNotification) {
  Observable<int> number;
  int first = 0;
  int second = 0;
  Subscription secondSub;
  Subscription firstSub = number.watch([&](const int&) {
    ++first;
    firstSub.reset();   // itself
    secondSub.reset();  // a later watcher: must not run any more
  });
  secondSub = number.watch([&](const int&) { ++second; });
  // The first watcher drops both subscriptions on its first call, so the second never runs and
  // set(2) reaches nobody.
  number.set(1);
  number.set(2);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
}

TEST(ObservableTest, SubscriptionMayOutliveTheObservable) {
  Subscription sub;
  {
    Observable<int> shortLived;
    sub = shortLived.watch([](const int&) {});
  }
  sub.reset();  // must not touch the destroyed observable
  SUCCEED();
}

// Suspends a coroutine until the test opens it. QCoro copies the awaiter it is
// given, so the waiting handle lives in the gate, not in the awaiter.
struct Gate {
  struct Awaiter {
    Gate* gate;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) { gate->waiting = h; }
    void await_resume() const noexcept {}
  };
  Awaiter wait() { return Awaiter{this}; }
  // The handle is cleared before it is resumed, so a coroutine that waits again during resume
  // stores a new one. open must follow a wait that has suspended, because waiting starts empty.
  void open() { std::exchange(waiting, {}).resume(); }

  std::coroutine_handle<> waiting;
};

class RecordingService : public Service {
 public:
  // log is held by reference and must outlive the service.
  RecordingService(std::vector<std::string>& log, std::string name, Gate* gate = nullptr)
      : log_(log), name_(std::move(name)), gate_(gate) {}

  QCoro::Task<> onInit() override {
    log_.push_back(name_ + ":init-start");
    if (gate_) co_await gate_->wait();
    log_.push_back(name_ + ":init-end");
  }
  void onClose() override { log_.push_back(name_ + ":close"); }

 private:
  std::vector<std::string>& log_;
  std::string name_;
  Gate* gate_;
};

// Distinct types matter because the registry keys its entries by type, as registrationOrder shows.
struct FirstService : RecordingService {
  using RecordingService::RecordingService;
};
struct SecondService : RecordingService {
  using RecordingService::RecordingService;
};
struct TransientService : RecordingService {
  using RecordingService::RecordingService;
};

class ServiceRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { ServiceRegistry::instance().resetForTests(); }
  void TearDown() override { ServiceRegistry::instance().resetForTests(); }
  ServiceRegistry& registry = ServiceRegistry::instance();
  std::vector<std::string> log;
};

TEST_F(ServiceRegistryTest, StartsInitHooksWithoutAwaitingThemAndKeepsOrder) {
  Gate gate;
  // The second argument true marks an entry permanent: remove refuses it in the next test.
  registry.put<FirstService>(std::make_shared<FirstService>(log, "first", &gate), true);
  registry.put<SecondService>(std::make_shared<SecondService>(log, "second"), true);
  // The first hook is still waiting while the second registration has run to its end.
  EXPECT_EQ(log, (std::vector<std::string>{"first:init-start", "second:init-start", "second:init-end"}));
  gate.open();
  // Resuming the gate runs the rest of the first hook synchronously, inside open.
  EXPECT_EQ(log.back(), "first:init-end");
  EXPECT_EQ(registry.registrationOrder(),
            (std::vector<std::type_index>{typeid(FirstService), typeid(SecondService)}));
}

TEST_F(ServiceRegistryTest, PermanentEntriesStayAndRemovalRunsTheCloseHook) {
  registry.put<FirstService>(std::make_shared<FirstService>(log, "first"), true);
  registry.put<TransientService>(std::make_shared<TransientService>(log, "transient"));
  EXPECT_FALSE(registry.remove<FirstService>());
  EXPECT_TRUE(registry.isRegistered<FirstService>());
  EXPECT_TRUE(registry.remove<TransientService>());
  EXPECT_FALSE(registry.isRegistered<TransientService>());
  EXPECT_EQ(log.back(), "transient:close");
  EXPECT_FALSE(registry.remove<TransientService>());
  EXPECT_THROW(registry.find<TransientService>(), ServiceNotFound);
}

TEST_F(ServiceRegistryTest, SecondRegistrationKeepsTheFirstInstance) {
  auto& first = registry.put<FirstService>(std::make_shared<FirstService>(log, "a"), true);
  // The second put returns the first instance, and the hooks of "b" never run.
  auto& again = registry.put<FirstService>(std::make_shared<FirstService>(log, "b"), true);
  EXPECT_EQ(&again, &first);
  EXPECT_EQ(&registry.find<FirstService>(), &first);
  EXPECT_EQ(log, (std::vector<std::string>{"a:init-start", "a:init-end"}));
}

class UncaughtErrorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setUncaughtErrorHook([this](std::exception_ptr e) { reported.push_back(describeException(e)); });
  }
  void TearDown() override { setUncaughtErrorHook({}); }
  std::vector<std::string> reported;
};

TEST_F(UncaughtErrorsTest, DetachedTaskRunsOnAndReportsALateFailure) {
  bool resumed = false;
  auto failingLater = [&]() -> QCoro::Task<> {
    co_await QCoro::sleepFor(1ms);
    resumed = true;
    throw std::runtime_error("stored list unreadable");
  };
  startDetached(failingLater());  // nobody keeps the task
  // sleepFor suspends the task on the timer, so nothing past it has run yet.
  EXPECT_FALSE(resumed);
  ASSERT_TRUE(processEventsUntil([&] { return !reported.empty(); }));
  EXPECT_TRUE(resumed);
  EXPECT_EQ(reported, (std::vector<std::string>{"stored list unreadable"}));
}

TEST_F(UncaughtErrorsTest, FailingInitHookReachesTheHook) {
  struct Failing : Service {
    QCoro::Task<> onInit() override {
      co_await QCoro::sleepFor(1ms);
      throw std::runtime_error("init failed");
    }
  };
  ServiceRegistry::instance().resetForTests();
  ServiceRegistry::instance().put<Failing>(std::make_shared<Failing>(), true);
  ASSERT_TRUE(processEventsUntil([&] { return !reported.empty(); }));
  EXPECT_EQ(reported.front(), "init failed");
  // A failing init hook is reported but leaves its service registered.
  EXPECT_TRUE(ServiceRegistry::instance().isRegistered<Failing>());
  ServiceRegistry::instance().resetForTests();
}

TEST_F(UncaughtErrorsTest, ImmediateFailureIsReportedToo) {
  auto failingAtOnce = []() -> QCoro::Task<> {
    throw std::logic_error("at once");
    // co_return makes the lambda a coroutine, so the throw becomes the task's error. It is
    // reported during startDetached itself, with no event processing.
    co_return;
  };
  startDetached(failingAtOnce());
  EXPECT_EQ(reported, (std::vector<std::string>{"at once"}));
}

}  // namespace
}  // namespace engine
