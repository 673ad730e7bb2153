#pragma once

#include <QTemporaryDir>
#include <memory>
#include <optional>
#include <vector>

#include "engine/channels/binary_messenger.h"
#include "engine/channels/method_channel.h"
#include "host/main_host_window.h"
#include "host/platform/simulated/simulated_desktop.h"
#include "tests/support/event_loop.h"
#include "tests/support/scoped_env.h"

namespace host::testing {

using glidex::test::drainEvents;
using glidex::test::processEventsUntil;
using glidex::test::ScopedEnv;

// The library's side and the host's side of a messenger pair on the test's
// thread, a simulated desktop and a main window wired as at start-up. The
// library's control channel records every displaysChanged it receives.
class HostFixture {
 public:
  HostFixture()
      : configHome_(),
        configEnv_("XDG_CONFIG_HOME", configHome_.path().toUtf8()),
        desktop(std::make_shared<platform::SimulatedDesktop>()),
        control(library, QString::fromUtf8(MainHostWindow::kControlChannel)),
        autostart(library, QStringLiteral("autostart")) {
    engine::BinaryMessenger::pair(library, hostSide);
    window = std::make_unique<MainHostWindow>(desktop);
    window->awakeFromNib(hostSide,
                         XdgAutostartEntry(QStringLiteral("VantorHost"), QStringLiteral("/opt/vantor/VantorHost")));
    control.setMethodCallHandler([this](const engine::MethodCall& call, engine::MethodResult result) {
      if (call.method == "displaysChanged") displaysChanged.push_back(call.arguments);
      result.success(nullptr);
    });
  }

  // Calls a method the way the library does and waits for the answer.
  engine::MethodResponse call(engine::MethodChannel& channel, const std::string& method,
                              const engine::Value& arguments = nullptr) {
    std::optional<engine::MethodResponse> response;
    channel.invokeMethod(method, arguments, [&](engine::MethodResponse r) { response = std::move(r); });
    processEventsUntil([&] { return response.has_value(); });
    if (!response) return engine::MethodResponse::error("TEST_TIMEOUT", method);
    return std::move(*response);
  }
  engine::MethodResponse call(const std::string& method, const engine::Value& arguments = nullptr) {
    return call(control, method, arguments);
  }

  QString configHome() const { return configHome_.path(); }

 private:
  QTemporaryDir configHome_;
  ScopedEnv configEnv_;

 public:
  engine::BinaryMessenger library;
  engine::BinaryMessenger hostSide;
  std::shared_ptr<platform::SimulatedDesktop> desktop;
  std::unique_ptr<MainHostWindow> window;
  engine::MethodChannel control;
  engine::MethodChannel autostart;
  std::vector<engine::Value> displaysChanged;
};

}  // namespace host::testing
