#include <gtest/gtest.h>

#include "tests/support/phone_client.h"
#include "tests/support/program_under_test.h"

namespace {

using glidex::test::PhoneClient;
using glidex::test::ProgramUnderTest;
using namespace std::chrono_literals;

// The real program, headless, on a simulated desktop of two displays.
class HostStartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(program.writeDesktop(R"({"displays": [
      {"id": 7, "name": "Studio", "frame": {"x": 0, "y": 0, "w": 2560, "h": 1440}, "scale": 2},
      {"name": "Projector", "frame": {"x": 2560, "y": 0, "w": 1280, "h": 720}, "scale": 1}]})"));
    ASSERT_TRUE(program.start());
  }

  ProgramUnderTest program;
};

TEST_F(HostStartupTest, StaysUpHeadlessAndServesTheSimulatedDisplays) {
  // Still running after start-up: no window is needed to keep it alive.
  QProcess& process = program.process();
  EXPECT_FALSE(process.waitForFinished(1500)) << process.readAllStandardOutput().toStdString();
  ASSERT_EQ(process.state(), QProcess::Running);

  // A refusal is a failure, not a reason to skip: the suite runs with a Secret
  // Service (scripts/with-test-session.sh), so the program must let the phone in.
  ASSERT_TRUE(program.waitForControlPort());
  PhoneClient phone;
  ASSERT_TRUE(phone.connectTo(program.controlPort(), 10s));
  ASSERT_TRUE(phone.handshake("Host Test", 10s));
  ASSERT_TRUE(phone.auth(std::nullopt, 15s)) << "the program refused the phone";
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
