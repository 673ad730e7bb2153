/*
 * Implements a fake system control service for tests: every override records its method name and
 * an argument object, then either returns at once or plays the next queued behaviour for that
 * method. record is the one path all calls take. answerAfter wraps record for queries, so the
 * canned answer is returned only after the recorded call has passed its gate and has not failed.
 * The answer is read from a public field when the override is called. holdNext and failNext append
 * to a per-method first-in, first-out queue, and record consumes one entry per call. finishTask
 * and callArgs are helpers for tests that drive commands against this fake.
 */
#include "tests/support/fake_system_control.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <qcoro/qcorosignal.h>
#include <stdexcept>

namespace glidex {
namespace {
// Converts to a UTF-8 std::string held in an engine value.
engine::Value text(const QString& s) { return s.toStdString(); }
// An absent optional becomes a null value, so the key still appears in the argument object, e.g.
// display: null.
engine::Value textOrNull(const std::optional<QString>& s) { return s ? text(*s) : engine::Value(nullptr); }
}  // namespace

// The answer is passed by value when the override is called, so changing the field after a held
// call has started does not change what that call returns. If record throws, the exception
// propagates and no answer is returned.
template <class T>
QCoro::Task<T> FakeSystemControl::answerAfter(const char* method, T answer) {
  co_await record(method);
  co_return answer;
}

// Same as the overload above, for methods whose call also records arguments.
template <class T>
QCoro::Task<T> FakeSystemControl::answerAfter(const char* method, engine::Value args, T answer) {
  co_await record(method, std::move(args));
  co_return answer;
}

// Opening is idempotent: opened is emitted only on the first call, so a waiting call is resumed
// once. Calls that reach record after this see isOpen and do not wait.
void CallGate::open() {
  if (open_) return;
  open_ = true;
  emit opened();
}

// Built afresh from calls_ each time, with one entry per recorded call and repeated names kept.
QStringList FakeSystemControl::methods() const {
  QStringList names;
  for (const auto& call : calls_) names << call.method;
  return names;
}

// Each call appends to the method's queue, so two holdNext calls for one method hold its next two
// calls in order. The queued entry shares the gate with the caller, so the gate stays alive until
// it is used.
std::shared_ptr<CallGate> FakeSystemControl::holdNext(const QString& method, std::optional<QString> errorAfterOpen) {
  auto gate = std::make_shared<CallGate>();
  behaviours_[method].push_back({gate, std::move(errorAfterOpen)});
  return gate;
}

// A null gate makes record skip waiting and throw right away.
void FakeSystemControl::failNext(const QString& method, const QString& error) {
  behaviours_[method].push_back({nullptr, error});
}

// The call is appended before any waiting, so a held call is already visible in calls(). With no
// queued behaviour the task finishes without suspending.
QCoro::Task<> FakeSystemControl::record(const char* method, engine::Value args) {
  const QString name = QString::fromLatin1(method);
  calls_.push_back({name, std::move(args)});
  auto queued = behaviours_.find(name);
  if (queued == behaviours_.end() || queued->second.empty()) co_return;
  // Copied before pop_front, which destroys the queue's element.
  const Behaviour behaviour = queued->second.front();
  queued->second.pop_front();
  // An already opened gate is not waited on, because its opened signal was emitted before this
  // call could connect to it.
  if (behaviour.gate && !behaviour.gate->isOpen()) co_await qCoro(behaviour.gate.get(), &CallGate::opened);
  // Thrown inside the coroutine, so it surfaces to whoever awaits the task rather than to the
  // caller of the override.
  if (behaviour.error) throw std::runtime_error(behaviour.error->toStdString());
}

// Action methods return record's task directly. Argument keys match the parameter names, except
// typeText and setClipboard, which use text, and moveWindowToDisplay, which uses display.
QCoro::Task<> FakeSystemControl::moveMouse(double dx, double dy) { return record("moveMouse", callArgs({{"dx", dx}, {"dy", dy}})); }
QCoro::Task<> FakeSystemControl::moveMouseAbs(double x, double y, std::optional<QString> display) { return record("moveMouseAbs", callArgs({{"x", x}, {"y", y}, {"display", textOrNull(display)}})); }
QCoro::Task<> FakeSystemControl::click(const QString& button) { return record("click", callArgs({{"button", text(button)}})); }
QCoro::Task<> FakeSystemControl::doubleClick() { return record("doubleClick"); }
QCoro::Task<> FakeSystemControl::mouseDown(const QString& button) { return record("mouseDown", callArgs({{"button", text(button)}})); }
QCoro::Task<> FakeSystemControl::mouseUp(const QString& button) { return record("mouseUp", callArgs({{"button", text(button)}})); }
QCoro::Task<> FakeSystemControl::scroll(double v) { return record("scroll", callArgs({{"v", v}})); }
QCoro::Task<> FakeSystemControl::scrollHorizontal(double v) { return record("scrollHorizontal", callArgs({{"v", v}})); }
QCoro::Task<> FakeSystemControl::keyPress(const QString& key) { return record("keyPress", callArgs({{"key", text(key)}})); }
QCoro::Task<> FakeSystemControl::keyDown(const QString& key) { return record("keyDown", callArgs({{"key", text(key)}})); }
QCoro::Task<> FakeSystemControl::keyUp(const QString& key) { return record("keyUp", callArgs({{"key", text(key)}})); }
QCoro::Task<> FakeSystemControl::typeText(const QString& t) { return record("typeText", callArgs({{"text", text(t)}})); }
QCoro::Task<> FakeSystemControl::showCursor() { return record("showCursor"); }
QCoro::Task<> FakeSystemControl::showLaser() { return record("showLaser"); }
QCoro::Task<> FakeSystemControl::hideLaser() { return record("hideLaser"); }
// Query methods go through answerAfter with the current value of their field.
QCoro::Task<QString> FakeSystemControl::getClipboard() {
  return answerAfter("getClipboard", clipboardText);
}
QCoro::Task<> FakeSystemControl::setClipboard(const QString& t) { return record("setClipboard", callArgs({{"text", text(t)}})); }
QCoro::Task<> FakeSystemControl::mediaPlayPause() { return record("mediaPlayPause"); }
QCoro::Task<> FakeSystemControl::mediaNext() { return record("mediaNext"); }
QCoro::Task<> FakeSystemControl::mediaPrevious() { return record("mediaPrevious"); }
QCoro::Task<> FakeSystemControl::volumeUp() { return record("volumeUp"); }
QCoro::Task<> FakeSystemControl::volumeDown() { return record("volumeDown"); }
QCoro::Task<> FakeSystemControl::volumeMute() { return record("volumeMute"); }
QCoro::Task<std::optional<ValueMap>> FakeSystemControl::getNowPlaying(bool includeArt) {
  return answerAfter("getNowPlaying", callArgs({{"includeArt", includeArt}}), nowPlaying);
}
QCoro::Task<> FakeSystemControl::mediaSeek(double position) { return record("mediaSeek", callArgs({{"position", position}})); }
QCoro::Task<> FakeSystemControl::lockScreen() { return record("lockScreen"); }
QCoro::Task<> FakeSystemControl::sleepSystem() { return record("sleepSystem"); }
QCoro::Task<> FakeSystemControl::shutdownSystem() { return record("shutdownSystem"); }
QCoro::Task<> FakeSystemControl::restartSystem() { return record("restartSystem"); }
QCoro::Task<ValueList> FakeSystemControl::getRunningApps() {
  return answerAfter("getRunningApps", runningApps);
}
QCoro::Task<QString> FakeSystemControl::getAppIcon(const QString& bundleId) {
  return answerAfter("getAppIcon", callArgs({{"bundleId", text(bundleId)}}), appIcon);
}
QCoro::Task<> FakeSystemControl::launchApp(const QString& bundleId) { return record("launchApp", callArgs({{"bundleId", text(bundleId)}})); }
QCoro::Task<> FakeSystemControl::moveWindowToDisplay(const QString& displayId) { return record("moveWindowToDisplay", callArgs({{"display", text(displayId)}})); }
QCoro::Task<ValueList> FakeSystemControl::getDisplays() {
  return answerAfter("getDisplays", displays);
}
QCoro::Task<bool> FakeSystemControl::isAccessibilityTrusted() {
  return answerAfter("isAccessibilityTrusted", accessibilityTrusted);
}
QCoro::Task<bool> FakeSystemControl::requestAccessibilityPermission() {
  return answerAfter("requestAccessibilityPermission", accessibilityRequestAnswer);
}
QCoro::Task<> FakeSystemControl::openAccessibilitySettings() { return record("openAccessibilitySettings"); }
QCoro::Task<bool> FakeSystemControl::screenPermissionGranted() {
  return answerAfter("screenPermissionGranted", screenPermission);
}
QCoro::Task<bool> FakeSystemControl::requestScreenPermission() {
  return answerAfter("requestScreenPermission", screenPermission);
}
QCoro::Task<> FakeSystemControl::openScreenRecordingSettings() { return record("openScreenRecordingSettings"); }
QCoro::Task<bool> FakeSystemControl::supportsWindowMove() {
  return answerAfter("supportsWindowMove", windowMove);
}
QCoro::Task<bool> FakeSystemControl::supportsNowPlaying() {
  return answerAfter("supportsNowPlaying", nowPlayingSupport);
}
// Shares nowPlayingSupport with supportsNowPlaying, just as requestScreenPermission shares
// screenPermission with screenPermissionGranted.
QCoro::Task<bool> FakeSystemControl::supportsMediaSeek() {
  return answerAfter("supportsMediaSeek", nowPlayingSupport);
}
// Pops queued replies first; once the queue is empty, every capture gets captureReply. Example:
// with two queued replies, the third and later captures all receive captureReply.
engine::Value FakeSystemControl::nextCaptureReply() {
  if (captureReplies.empty()) return captureReply;
  engine::Value next = std::move(captureReplies.front());
  captureReplies.pop_front();
  return next;
}
// nextCaptureReply runs when the override is called, so a held capture has already consumed its
// queued reply.
QCoro::Task<engine::Value> FakeSystemControl::captureScreen(std::optional<QString> display, bool force,
                                                            std::int64_t maxWidth, std::int64_t quality) {
  return answerAfter("captureScreen", callArgs({{"display", textOrNull(display)},
                                             {"maxWidth", maxWidth},
                                             {"quality", quality},
                                             {"force", force}}), nextCaptureReply());
}
QCoro::Task<engine::Value> FakeSystemControl::screenCursor(std::optional<QString> display) {
  return answerAfter("screenCursor", callArgs({{"display", textOrNull(display)}}), cursorReply);
}
QCoro::Task<> FakeSystemControl::resetScreenCapture() { return record("resetScreenCapture"); }
QCoro::Task<> FakeSystemControl::toggleFullscreen() { return record("toggleFullscreen"); }
QCoro::Task<> FakeSystemControl::minimizeForegroundWindow() { return record("minimizeForegroundWindow"); }

namespace {
// Shared between finishTask and the runner coroutine; done is set once the awaited task ends,
// whether it succeeded or failed.
struct TaskOutcome {
  bool done = false;
  std::optional<std::string> error;
};

// Holds the outcome by shared pointer: it outlives a caller that gave up waiting.
QCoro::Task<> finishInto(QCoro::Task<> task, std::shared_ptr<TaskOutcome> outcome) {
  try {
    co_await std::move(task);
  } catch (const std::exception& e) {
    outcome->error = e.what();
  } catch (...) {
    outcome->error = "unknown error";
  }
  outcome->done = true;
}
}  // namespace

// Pumps the event loop in slices of up to 20 ms until the runner reports done or 5000 ms pass, so
// a task that never ends yields an error text instead of hanging. Returns no value when the task
// succeeded.
std::optional<std::string> finishTask(QCoro::Task<> task) {
  auto outcome = std::make_shared<TaskOutcome>();
  auto runner = finishInto(std::move(task), outcome);
  QElapsedTimer clock;
  clock.start();
  while (!outcome->done && clock.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  // Checked before reading error, so a timeout is reported even though error is still empty.
  if (!outcome->done) return std::string("task did not finish");
  return outcome->error;
}

// Starts from an empty object, so callArgs({}) yields {} rather than null. A repeated key keeps
// its last value.
engine::Value callArgs(std::initializer_list<std::pair<const char*, engine::Value>> entries) {
  engine::Value object = engine::Value::object();
  for (const auto& [key, value] : entries) object[key] = value;
  return object;
}

}  // namespace glidex
