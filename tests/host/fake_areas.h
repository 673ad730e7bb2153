/*
 * Stands in for every host area with a fake that records each call instead of acting on the
 * desktop. Each fake formats its method name and arguments into one line and appends it to a
 * CallLog it holds by reference, so the log must outlive the installed fakes. The log locks a
 * mutex around every access, so calls made on worker threads and reads from the test thread can
 * interleave. Fakes that must return data return fixed values whatever the arguments.
 * installFakeAreas wires one log into all areas, and FakeNowPlaying adds thread tracking and a way
 * to hold queries open.
 */
#pragma once

#include <QSemaphore>
#include <QThread>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/areas/host_areas.h"

namespace host::testing {

// Every area call as one line, e.g. "moveMouseTo(0.5,1,none)".
class CallLog {
 public:
  void add(std::string line) {
    const std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  // Returns a copy taken under the lock, so a test can inspect it while other threads keep adding
  // lines.
  std::vector<std::string> lines() const {
    const std::lock_guard lock(mutex_);
    return lines_;
  }
  void clear() {
    const std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  // Mutable so the const lines() can still take the lock.
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// std::to_string always writes six decimals; trailing zeros are cut, then a bare dot. For example,
// 0.5 gives "0.500000", then "0.5"; 1.0 gives "1.000000", then "1.", then "1". Integer zeros
// survive because the dot stops the cut: 10.0 becomes "10". Values finer than six decimals are
// rounded by to_string.
inline std::string num(double v) {
  std::string s = std::to_string(v);
  s.erase(s.find_last_not_of('0') + 1);
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}
inline std::string str(const QString& s) { return s.toStdString(); }
// An absent display id logs as "none", as in "moveMouseTo(0.5,1,none)".
inline std::string opt(const std::optional<QString>& s) { return s ? s->toStdString() : "none"; }

class FakePointer final : public PointerInjection {
 public:
  explicit FakePointer(CallLog& log) : log_(log) {}
  // Integer scroll amounts below use plain std::to_string, but doubles go through num so logged
  // lines stay short.
  void moveMouseBy(double dx, double dy) override { log_.add("moveMouseBy(" + num(dx) + "," + num(dy) + ")"); }
  void moveMouseTo(double x, double y, const std::optional<QString>& d) override {
    log_.add("moveMouseTo(" + num(x) + "," + num(y) + "," + opt(d) + ")");
  }
  void clickButton(const QString& b) override { log_.add("clickButton(" + str(b) + ")"); }
  void doubleClickAtCursor() override { log_.add("doubleClickAtCursor()"); }
  void pressMouseButton(const QString& b) override { log_.add("pressMouseButton(" + str(b) + ")"); }
  void releaseMouseButton(const QString& b) override { log_.add("releaseMouseButton(" + str(b) + ")"); }
  void postVerticalScroll(std::int64_t a, std::int64_t d) override {
    log_.add("postVerticalScroll(" + std::to_string(a) + "," + std::to_string(d) + ")");
  }
  void postHorizontalScroll(std::int64_t a, std::int64_t d) override {
    log_.add("postHorizontalScroll(" + std::to_string(a) + "," + std::to_string(d) + ")");
  }

 private:
  CallLog& log_;
};

class FakeKeyboard final : public KeyboardInjection {
 public:
  explicit FakeKeyboard(CallLog& log) : log_(log) {}
  void tapKey(const QString& n) override { log_.add("tapKey(" + str(n) + ")"); }
  void pressKey(const QString& n) override { log_.add("pressKey(" + str(n) + ")"); }
  void releaseKey(const QString& n) override { log_.add("releaseKey(" + str(n) + ")"); }
  void typeUnicodeText(const QString& t) override { log_.add("typeUnicodeText(" + str(t) + ")"); }

 private:
  CallLog& log_;
};

class FakeCapture final : public ScreenCapture {
 public:
  explicit FakeCapture(CallLog& log) : log_(log) {}
  engine::Value captureDisplayFrame(const std::optional<QString>& d, std::int64_t w, std::int64_t q, bool f) override {
    log_.add("captureDisplayFrame(" + opt(d) + "," + std::to_string(w) + "," + std::to_string(q) + "," +
             (f ? "true" : "false") + ")");
    // A fixed "unchanged" reply of 2 x 1, whatever display, width, quality or flag was asked for.
    return {{"unchanged", true}, {"w", 2}, {"h", 1}};
  }
  void resetFrameCache() override { log_.add("resetFrameCache()"); }

 private:
  CallLog& log_;
};

class FakeLaser final : public LaserOverlay {
 public:
  explicit FakeLaser(CallLog& log) : log_(log) {}
  void showLaserOverlay() override { log_.add("showLaserOverlay()"); }
  void hideLaserOverlay() override { log_.add("hideLaserOverlay()"); }

 private:
  CallLog& log_;
};

class FakeWindowMover final : public WindowMover {
 public:
  explicit FakeWindowMover(CallLog& log) : log_(log) {}
  void moveFrontWindowToDisplay(const QString& d) override { log_.add("moveFrontWindowToDisplay(" + str(d) + ")"); }

 private:
  CallLog& log_;
};

class FakeApplications final : public Applications {
 public:
  explicit FakeApplications(CallLog& log) : log_(log) {}
  engine::Value listApps() override {
    log_.add("listApps()");
    // One fixed running app, so tests can check how the list is passed on.
    return engine::Value::array({{{"bundleId", "com.example.a"}, {"name", "A"}, {"isRunning", true}}});
  }
  QString appIconPngBase64(const QString& b) override {
    log_.add("appIconPngBase64(" + str(b) + ")");
    return QStringLiteral("iVBORw0KGgo=");
  }
  void launchAppByBundleId(const QString& b) override { log_.add("launchAppByBundleId(" + str(b) + ")"); }

 private:
  CallLog& log_;
};

class FakeSystem final : public SystemActions {
 public:
  explicit FakeSystem(CallLog& log) : log_(log) {}
  std::int64_t readOutputVolume() override {
    log_.add("readOutputVolume()");
    // Fixed volume, so a test can recognise it in the reply.
    return 37;
  }
  void volumeUp() override { log_.add("volumeUp()"); }
  void volumeDown() override { log_.add("volumeDown()"); }
  void volumeMute() override { log_.add("volumeMute()"); }
  void lockScreen() override { log_.add("lockScreen()"); }
  void sleepSystem() override { log_.add("sleepSystem()"); }
  void shutdownSystem() override { log_.add("shutdownSystem()"); }
  void restartSystem() override { log_.add("restartSystem()"); }

 private:
  CallLog& log_;
};

class FakeMedia final : public MediaPlayers {
 public:
  explicit FakeMedia(CallLog& log) : log_(log) {}
  void togglePlayback() override { log_.add("togglePlayback()"); }
  void skipToNextTrack() override { log_.add("skipToNextTrack()"); }
  void skipToPreviousTrack() override { log_.add("skipToPreviousTrack()"); }

 private:
  CallLog& log_;
};

// Records the thread each query ran on; while blockNext is above zero, each
// query takes one from it and waits for a release of the gate, so tests can
// hold pieces of background work open.
class FakeNowPlaying final : public NowPlaying {
 public:
  explicit FakeNowPlaying(CallLog& log) : log_(log) {}
  // Records the thread that destroyed the fake when a test has set destroyedOn; the shared pointer
  // lets the test read it after the fake is gone.
  ~FakeNowPlaying() override {
    if (destroyedOn) *destroyedOn = QThread::currentThread();
  }
  engine::Value findNowPlaying(bool includeArt) override {
    workerThread = QThread::currentThread();
    log_.add(std::string("findNowPlaying(") + (includeArt ? "true" : "false") + ")");
    // Claims one block only while the count is above zero. A failed compare_exchange_weak reloads
    // blocks with the current value, so two queries racing for the last block cannot both take it,
    // and the loop ends at zero or on a successful decrement.
    int blocks = blockNext.load();
    while (blocks > 0 && !blockNext.compare_exchange_weak(blocks, blocks - 1)) {
    }
    // Only a query that claimed a block waits; it stays open until the test releases the gate
    // once.
    if (blocks > 0) gate.acquire();
    return {{"title", "Song"}, {"playing", true}};
  }
  void seekActivePlayer(double position) override {
    workerThread = QThread::currentThread();
    log_.add("seekActivePlayer(" + num(position) + ")");
  }

  // Atomic because queries write it on a worker thread while the test reads it.
  std::atomic<QThread*> workerThread{nullptr};
  std::atomic<int> blockNext{0};
  QSemaphore gate;
  std::shared_ptr<std::atomic<QThread*>> destroyedOn;

 private:
  CallLog& log_;
};

// Installs a recording fake for every area of the window.
inline void installFakeAreas(HostAreas& areas, CallLog& log) {
  areas.pointer = std::make_unique<FakePointer>(log);
  areas.keyboard = std::make_unique<FakeKeyboard>(log);
  areas.capture = std::make_unique<FakeCapture>(log);
  areas.laser = std::make_unique<FakeLaser>(log);
  areas.windowMover = std::make_unique<FakeWindowMover>(log);
  areas.applications = std::make_unique<FakeApplications>(log);
  areas.system = std::make_unique<FakeSystem>(log);
  areas.media = std::make_unique<FakeMedia>(log);
  // Unlike the other areas, this slot takes a shared pointer, so the fake may live on with whoever
  // else holds it.
  areas.nowPlaying = std::make_shared<FakeNowPlaying>(log);
}

}  // namespace host::testing
