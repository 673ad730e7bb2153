#include "host/scripting/interpreter_path.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <optional>

#include "tests/host/host_fixture.h"
#include "tests/host/scripting/script_test_support.h"

namespace host::testing {
namespace {

using glidex::test::ScopedEnv;

// An interpreter of the test's own: it answers every script with its own name.
class ConfiguredInterpreter {
 public:
  ConfiguredInterpreter() {
    QFile file(path());
    if (file.open(QIODevice::WriteOnly)) file.write("#!/bin/sh\nprintf 'configured interpreter %s\\n' \"$1\"\n");
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }
  QString path() const { return dir_.filePath(QStringLiteral("interpreter")); }

 private:
  QTemporaryDir dir_;
};

QString standInFolder() { return QFileInfo(standInInterpreter()).absolutePath(); }

// Without the variable (or with it empty) the system's interpreter is used when
// the system has one, else the stand-in next to the program.
TEST(ScriptInterpreterPath, TheVariableNamesTheInterpreterElseTheDefaultsApply) {
  ConfiguredInterpreter configured;
  const QString system = QString::fromUtf8(scripting::kSystemInterpreter);
  const QString fallback = QFileInfo(system).isExecutable() ? system : standInInterpreter();
  struct Case {
    std::optional<QByteArray> variable;
    QString expected;
  };
  for (const Case& c : {Case{configured.path().toUtf8(), configured.path()}, Case{QByteArray(), fallback},
                        Case{std::nullopt, fallback}}) {
    const ScopedEnv env(scripting::kInterpreterVariable, c.variable.value_or(QByteArray()));
    if (!c.variable) qunsetenv(scripting::kInterpreterVariable);
    EXPECT_EQ(scripting::scriptInterpreterPath(standInFolder()), c.expected)
        << "variable: " << (c.variable ? c.variable->toStdString() : "(unset)");
  }
}

// The host as it is wired at start-up runs its scripts through the interpreter the
// variable names.
TEST(ScriptInterpreterPath, TheHostRunsItsScriptsThroughTheConfiguredInterpreter) {
  ConfiguredInterpreter configured;
  const ScopedEnv env(scripting::kInterpreterVariable, configured.path().toUtf8());
  HostFixture host;
  EXPECT_EQ(host.window->scriptRunner()->runOsascript(QStringLiteral("return 1"), 5.0, false),
            QStringLiteral("configured interpreter -e"));
}

}  // namespace
}  // namespace host::testing
