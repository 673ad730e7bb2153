/*
 * Tests the autostart methods reached through HostFixture's call on host.autostart, which add or
 * remove a desktop entry under the fixture's config home. It also tests XdgAutostartEntry's
 * quoting of the Exec value and its choice of file path. Enabled state is read from the entry each
 * time, so a test can edit the file and expect the answer to follow.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "host/xdg_autostart_entry.h"
#include "tests/host/host_fixture.h"

namespace host::testing {
namespace {

using engine::Value;

class AutostartTest : public ::testing::Test {
 protected:
  QString entryPath() const { return host.configHome() + "/autostart/VantorHost.desktop"; }
  engine::MethodResponse call(const std::string& method, const Value& arguments = nullptr) {
    return host.call(host.autostart, method, arguments);
  }
  bool enabled() { return call("autostartIsEnabled").value().get<bool>(); }

  HostFixture host;
};

TEST_F(AutostartTest, SetEnabledWritesAndRemovesTheEntry) {
  EXPECT_FALSE(enabled());
  // A successful set answers null.
  EXPECT_EQ(call("autostartSetEnabled", {{"setEnabledValue", true}}).value(), nullptr);
  EXPECT_TRUE(QFile::exists(entryPath()));
  EXPECT_TRUE(enabled());
  EXPECT_EQ(call("autostartSetEnabled", {{"setEnabledValue", false}}).value(), nullptr);
  EXPECT_FALSE(QFile::exists(entryPath()));
  EXPECT_FALSE(enabled());
}

TEST_F(AutostartTest, CallsWithoutABooleanChangeNothing) {
  call("autostartSetEnabled", {{"setEnabledValue", true}});
  // Only a real boolean under setEnabledValue counts: a string, a number, null, a missing key, no
  // arguments or an array each answer success with null and leave the entry enabled.
  const std::vector<Value> bad = {nullptr,
                                  Value::object(),
                                  {{"setEnabledValue", "false"}},
                                  {{"setEnabledValue", 0}},
                                  {{"setEnabledValue", nullptr}},
                                  Value::array({false})};
  for (const Value& arguments : bad) {
    const auto response = call("autostartSetEnabled", arguments);
    EXPECT_TRUE(response.isSuccess()) << arguments.dump();
    EXPECT_EQ(response.value(), nullptr) << arguments.dump();
    EXPECT_TRUE(enabled()) << arguments.dump();
  }
}

TEST_F(AutostartTest, OtherNamesAreNotImplemented) {
  // Names match exactly, so a change of case or an added suffix gives not implemented, as does a
  // name from another channel.
  for (const char* name : {"AutostartIsEnabled", "autostartisenabled", "autostartSetEnabled2", "getDisplays"}) {
    EXPECT_EQ(call(name).kind(), engine::MethodResponse::Kind::NotImplemented) << name;
  }
}

TEST_F(AutostartTest, StateIsReadAnewFromTheEntry) {
  call("autostartSetEnabled", {{"setEnabledValue", true}});
  QFile file(entryPath());
  ASSERT_TRUE(file.open(QIODevice::Append));
  file.write("Hidden=true\n");
  file.close();
  EXPECT_FALSE(enabled());  // the user disabled it in the desktop's settings
  QFile::remove(entryPath());
  EXPECT_FALSE(enabled());
}

TEST_F(AutostartTest, ExecLineQuotesThePathPerTheDesktopEntryRules) {
  struct Case {
    QString path;
    QString exec;
  };
  // Inside the quotes, a double quote, dollar, backquote and backslash each get a backslash, and
  // the file format then doubles every backslash, giving two per escape and four for a literal
  // backslash. A percent sign is doubled so it is not read as a field code, and a newline is
  // written as backslash and n.
  const std::vector<Case> cases = {
      {"/opt/vantor/VantorHost", R"("/opt/vantor/VantorHost")"},
      {"/home/a b/Vantor Host", R"("/home/a b/Vantor Host")"},
      {R"(/x/"q"/$HOME/`id`)", R"("/x/\\"q\\"/\\$HOME/\\`id\\`")"},
      {R"(/x/back\slash)", R"("/x/back\\\\slash")"},
      {"/x/100%/%f", R"("/x/100%%/%%f")"},
      {"/x/line\nExec=evil", R"("/x/line\nExec=evil")"},
  };
  for (const auto& c : cases) EXPECT_EQ(XdgAutostartEntry::execValueFor(c.path), c.exec) << c.path.toStdString();

  const QString contents = QString::fromUtf8(XdgAutostartEntry("VantorHost", "/x/line\nHidden=true").contents());
  EXPECT_EQ(contents.count('\n'), 6);  // a path cannot add lines of its own
  EXPECT_TRUE(contents.startsWith("[Desktop Entry]\nType=Application\n"));
}

TEST_F(AutostartTest, RelativeConfigHomeFallsBackToTheHomeFolder) {
  // A relative XDG_CONFIG_HOME is not valid under the XDG base directory rules, so the entry goes
  // under .config in the home folder.
  ScopedEnv relative("XDG_CONFIG_HOME", "relative/config");
  EXPECT_EQ(XdgAutostartEntry("VantorHost", "/x").filePath(),
            QDir::homePath() + "/.config/autostart/VantorHost.desktop");
}

}  // namespace
}  // namespace host::testing
