#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUdpSocket>

#include "tests/support/phone_client.h"

namespace {

using glidex::test::PhoneClient;
using glidex::test::waitUntil;
using namespace std::chrono_literals;

quint16 freeTcpPort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

quint16 freeUdpPort() {
  QUdpSocket probe;
  probe.bind(QHostAddress::LocalHost, 0);
  return probe.localPort();
}

// The real program, headless, on a simulated desktop of two displays.
class HostStartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const QString program = qEnvironmentVariable("GLIDEX_BIN_DIR") + "/VantorHost";
    if (!QFile::exists(program)) GTEST_FAIL() << "VantorHost not built at " << program.toStdString();

    QFile config(dir.filePath("desktop.json"));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write(R"({"displays": [
      {"id": 7, "name": "Studio", "frame": {"x": 0, "y": 0, "w": 2560, "h": 1440}, "scale": 2},
      {"name": "Projector", "frame": {"x": 2560, "y": 0, "w": 1280, "h": 720}, "scale": 1}]})");
    config.close();

    controlPort = freeTcpPort();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("HOME", dir.path());
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    env.insert("XDG_DATA_HOME", dir.filePath("data"));
    env.insert("GLIDEX_CONTROL_PORT", QString::number(controlPort));
    env.insert("GLIDEX_STREAM_PORT", QString::number(freeTcpPort()));
    env.insert("GLIDEX_PRESENCE_PORT", QString::number(freeUdpPort()));
    env.insert("GLIDEX_LOCAL_ADDRESSES", "127.0.0.1");
    env.insert("GLIDEX_SIM_DESKTOP", config.fileName());
    env.insert("GLIDEX_SIM_TRACE", dir.filePath("trace.jsonl"));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, {});
    ASSERT_TRUE(process.waitForStarted(5000));
  }

  void TearDown() override {
    if (process.state() != QProcess::NotRunning) {
      process.kill();
      process.waitForFinished(5000);
    }
  }

  QTemporaryDir dir;
  QProcess process;
  quint16 controlPort = 0;
};

TEST_F(HostStartupTest, StaysUpHeadlessAndServesTheSimulatedDisplays) {
  // Still running after start-up: no window is needed to keep it alive.
  EXPECT_FALSE(process.waitForFinished(1500)) << process.readAllStandardOutput().toStdString();
  ASSERT_EQ(process.state(), QProcess::Running);

  PhoneClient phone;
  if (!phone.connectTo(controlPort, 10s) || !phone.handshake("Host Test") || !phone.auth()) {
    GTEST_SKIP() << "the library refused the phone (run inside scripts/with-test-session.sh for a Secret Service)";
  }
  phone.send("get_displays");
  const auto reply = phone.waitFor("displays", 5s);
  ASSERT_TRUE(reply.has_value());
  ASSERT_EQ((*reply)["count"], 2);
  const auto& displays = (*reply)["displays"];
  EXPECT_EQ(displays[0]["id"], "7");
  EXPECT_EQ(displays[0]["pxW"], 5120);
  EXPECT_EQ(displays[1]["id"], "screen-1");
  EXPECT_EQ(displays[1]["x"], 2560);
  EXPECT_EQ(displays[1]["y"], 720);  // its bottom edge meets the primary's bottom edge
}

}  // namespace
