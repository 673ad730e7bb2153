/*
 * Tests PreferencesStore, a JSON file of typed values stored under a key prefix, by writing
 * through one store and reading through a fresh one on the same path, or by planting raw file
 * contents and reading them back. The fixture puts the file in a subfolder of a temporary
 * directory, which the store has to create, and offers raw read and write helpers so tests can see
 * and set exact bytes. Cases cover type round trips, strict type checks, keeping foreign keys,
 * unreadable, overly deep and oversized files, failed writes and the default location.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>

#include "engine/plugins/preferences_store.h"
#include "tests/support/scoped_env.h"

namespace engine {
namespace {

class PreferencesStoreTest : public ::testing::Test {
 protected:
  // The nested folder makes the first write create a directory.
  QString path() const { return dir.filePath(QStringLiteral("nested/preferences.json")); }

  void writeRaw(const QByteArray& content) {
    // Writing one key makes the store create the folder; the truncating write that follows
    // replaces that key with the given content.
    PreferencesStore(path()).setBool(QStringLiteral("create"), true);  // makes the folder
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
  }

  // EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning void.
  nlohmann::json readRaw() const {
    QFile file(path());
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return nlohmann::json::parse(file.readAll().toStdString());
  }

  QTemporaryDir dir;
};

TEST_F(PreferencesStoreTest, ValuesKeepTheirTypesAcrossARestart) {
  {
    // The inner scope ends this store before the file is reopened, so the reopened store reads
    // only what the file holds.
    PreferencesStore store(path());
    EXPECT_EQ(store.getBool(QStringLiteral("startOnLogin")), std::nullopt);
    store.setBool(QStringLiteral("startOnLogin"), true);
    store.setDouble(QStringLiteral("mouseSensitivity"), 3.0);
    store.setInt(QStringLiteral("count"), 7);
    store.setString(QStringLiteral("name"), QStringLiteral("Zoë"));
    store.setStringList(QStringLiteral("screenConsentedIps"), {QStringLiteral("10.0.0.2"), QStringLiteral("10.0.0.1")});
    store.setStringList(QStringLiteral("empty"), {});
  }
  PreferencesStore reopened(path());
  EXPECT_EQ(reopened.getBool(QStringLiteral("startOnLogin")), true);
  EXPECT_EQ(reopened.getDouble(QStringLiteral("mouseSensitivity")), 3.0);  // a whole double stays a double
  EXPECT_EQ(reopened.getInt(QStringLiteral("count")), 7);
  EXPECT_EQ(reopened.getString(QStringLiteral("name")), QStringLiteral("Zoë"));
  EXPECT_EQ(reopened.getStringList(QStringLiteral("screenConsentedIps")),
            QStringList({QStringLiteral("10.0.0.2"), QStringLiteral("10.0.0.1")}));
  EXPECT_EQ(reopened.getStringList(QStringLiteral("empty")), QStringList());

  reopened.remove(QStringLiteral("startOnLogin"));
  EXPECT_FALSE(PreferencesStore(path()).contains(QStringLiteral("startOnLogin")));
}

TEST_F(PreferencesStoreTest, KeysAreStoredBehindTheNamespacePrefix) {
  // The raw tests below plant keys such as library.flag, which fit this eight-character prefix.
  EXPECT_EQ(std::string(PreferencesStore::kKeyPrefix).size(), 8u);
  PreferencesStore store(path());
  store.setBool(QStringLiteral("minimizeToTray"), false);
  const auto raw = readRaw();
  EXPECT_TRUE(raw.contains(std::string(PreferencesStore::kKeyPrefix) + "minimizeToTray")) << raw.dump();
  EXPECT_FALSE(raw.contains("minimizeToTray"));
}

TEST_F(PreferencesStoreTest, AValueOfAnotherTypeIsAnErrorNotAConversion) {
  // Each key holds a value whose type differs from what its reader below expects.
  writeRaw(R"({"library.flag": "true", "library.number": 2, "library.text": ["a"],
               "library.list": ["a", 1], "library.nothing": null, "library.real": 1.5})");
  PreferencesStore store(path());
  struct Case {
    const char* what;
    std::function<void()> read;
  };
  const std::vector<Case> cases = {
      {"text read as bool", [&] { store.getBool(QStringLiteral("flag")); }},
      {"integer read as double", [&] { store.getDouble(QStringLiteral("number")); }},
      {"double read as integer", [&] { store.getInt(QStringLiteral("real")); }},
      {"list read as text", [&] { store.getString(QStringLiteral("text")); }},
      {"mixed list read as list of texts", [&] { store.getStringList(QStringLiteral("list")); }},
      {"null read as bool", [&] { store.getBool(QStringLiteral("nothing")); }},
  };
  // Each read throws PreferenceTypeError instead of converting or returning nullopt; a null value
  // is not treated as missing.
  for (const auto& c : cases) EXPECT_THROW(c.read(), PreferenceTypeError) << c.what;
  // Read back from the file, a whole number is an integer and a fraction a double.
  EXPECT_EQ(store.getInt(QStringLiteral("number")), 2);
  EXPECT_EQ(store.getDouble(QStringLiteral("real")), 1.5);
}

TEST_F(PreferencesStoreTest, WritingOneKeyKeepsValuesItDoesNotUnderstand) {
  // Keys outside the prefix and values the store has no getter for must survive a write of another
  // key.
  writeRaw(R"({"library.odd": {"nested": [1, 2]}, "other.tool": null, "library.keep": "yes"})");
  PreferencesStore(path()).setBool(QStringLiteral("flag"), true);
  const auto raw = readRaw();
  EXPECT_EQ(raw["library.odd"], nlohmann::json::parse(R"({"nested": [1, 2]})"));
  EXPECT_TRUE(raw.contains("other.tool"));
  EXPECT_EQ(raw["library.keep"], "yes");
  EXPECT_EQ(raw["library.flag"], true);
}

TEST_F(PreferencesStoreTest, AnUnreadableFileReadsAsDefaultsAndIsReplacedByTheNextWrite) {
  // A malformed file marks the store unreadable and every get returns nullopt; the next set
  // rewrites the file and makes it readable again.
  writeRaw("{ this is not json");
  PreferencesStore store(path());
  EXPECT_FALSE(store.readable());
  EXPECT_EQ(store.getBool(QStringLiteral("startOnLogin")), std::nullopt);

  store.setBool(QStringLiteral("startOnLogin"), true);
  EXPECT_TRUE(store.readable());
  EXPECT_EQ(PreferencesStore(path()).getBool(QStringLiteral("startOnLogin")), true);
}

// A value nested 50,000 deep used to crash the program at every start. It is now
// unreadable on its own (a type error, so its reader logs it and uses its
// default); the other keys read as stored.
TEST_F(PreferencesStoreTest, AValueNestedTooDeeplyIsUnreadableAndTheRestStaysReadable) {
  // Fifty thousand opening brackets followed by as many closing ones.
  const QByteArray deep = QByteArray(50000, '[') + QByteArray(50000, ']');
  writeRaw(R"({"library.startOnLogin": true, "library.junk": )" + deep + R"(, "library.name": "[[{{\"[[["})");
  PreferencesStore store(path());
  EXPECT_TRUE(store.readable());
  EXPECT_EQ(store.getBool(QStringLiteral("startOnLogin")), true);
  // Brackets and braces inside a string value do not count as nesting.
  EXPECT_EQ(store.getString(QStringLiteral("name")), QStringLiteral("[[{{\"[[["));
  try {
    store.getStringList(QStringLiteral("junk"));
    ADD_FAILURE() << "a value nested too deeply was read";
  } catch (const PreferenceTypeError& error) {
    EXPECT_NE(std::string(error.what()).find("nested too deeply"), std::string::npos) << error.what();
  }

  // Writing another key keeps the file readable; sixty levels are still read.
  store.setBool(QStringLiteral("startOnLogin"), false);
  EXPECT_EQ(PreferencesStore(path()).getBool(QStringLiteral("startOnLogin")), false);
  // Sixty levels parse, so the read fails as an unsupported value rather than a depth error.
  writeRaw(R"({"library.deep": )" + QByteArray(60, '[') + QByteArray(60, ']') + "}");
  try {
    PreferencesStore(path()).getStringList(QStringLiteral("deep"));
    ADD_FAILURE() << "nested lists are not a list of texts";
  } catch (const PreferenceTypeError& error) {
    EXPECT_NE(std::string(error.what()).find("unsupported value"), std::string::npos) << error.what();
  }
}

// A 300-MB file used to be read whole at every start. An oversized one is ignored
// (its values are not read: the defaults apply) and, at the next write, kept under
// a new name instead of being replaced; an earlier file kept aside is not replaced either.
TEST_F(PreferencesStoreTest, AnOversizedFileIsIgnoredAndKeptAsideBeforeTheNextWrite) {
  // The padding alone is kMaxFileBytes long, so the whole document is well over the bound.
  const auto oversized = [](const char* marker) {
    QByteArray json = R"({"library.startOnLogin": true, "library.padding": ")";
    json += QByteArray(PreferencesStore::kMaxFileBytes, 'x') + "\", \"library.marker\": \"" + marker + "\"}";
    return json;
  };
  // The first oversized file is kept at this name, a later one at this name plus "-2".
  const QString aside = path() + QStringLiteral(".too-large");
  const QByteArray first = oversized("first");
  writeRaw(first);
  {
    PreferencesStore store(path());
    EXPECT_FALSE(store.readable());
    EXPECT_EQ(store.getBool(QStringLiteral("startOnLogin")), std::nullopt) << "defaults, not the file's values";
    store.setBool(QStringLiteral("minimizeToTray"), false);
  }
  QFile kept(aside);
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly)) << "the oversized file was not kept";
  EXPECT_EQ(kept.readAll(), first);
  // After the write the file holds only the new key; nothing from the ignored file is carried
  // over.
  EXPECT_EQ(readRaw(), nlohmann::json({{"library.minimizeToTray", false}}));

  const QByteArray second = oversized("second");
  writeRaw(second);
  PreferencesStore(path()).setBool(QStringLiteral("minimizeToTray"), true);
  kept.seek(0);
  EXPECT_EQ(kept.readAll(), first) << "an earlier file kept aside was overwritten";
  QFile keptAgain(aside + QStringLiteral("-2"));
  ASSERT_TRUE(keptAgain.open(QIODevice::ReadOnly));
  EXPECT_EQ(keptAgain.readAll(), second);
  EXPECT_EQ(PreferencesStore(path()).getBool(QStringLiteral("minimizeToTray")), true);

  // At the bound itself the file is still read.
  QByteArray atBound = R"({"library.startOnLogin": true, "library.padding": ")";
  // Trace: prefix length + (kMaxFileBytes − prefix length − 2) + 2 for the closing quote and brace
  // = exactly kMaxFileBytes.
  atBound += QByteArray(PreferencesStore::kMaxFileBytes - atBound.size() - 2, 'x') + "\"}";
  ASSERT_EQ(atBound.size(), PreferencesStore::kMaxFileBytes);
  writeRaw(atBound);
  EXPECT_EQ(PreferencesStore(path()).getBool(QStringLiteral("startOnLogin")), true);
}

TEST_F(PreferencesStoreTest, AFailedWriteIsReported) {
  // A plain file where the folder should be makes creating the store's directory fail, and setBool
  // throws PreferencesWriteError.
  QFile blocker(dir.filePath(QStringLiteral("not-a-folder")));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  PreferencesStore store(dir.filePath(QStringLiteral("not-a-folder/preferences.json")));
  EXPECT_THROW(store.setBool(QStringLiteral("startOnLogin"), true), PreferencesWriteError);
}

TEST_F(PreferencesStoreTest, TheDefaultFileLivesInTheUsersConfigDirectory) {
  const QString defaultPath = [&] {
    // The default path is taken while XDG_CONFIG_HOME points at the temporary directory, and is
    // expected to sit inside it.
    const glidex::test::ScopedEnv configHome("XDG_CONFIG_HOME", dir.path().toUtf8());
    return PreferencesStore::defaultFilePath();
  }();
  EXPECT_EQ(defaultPath, dir.filePath(QStringLiteral("glidex/preferences.json")));
}

}  // namespace
}  // namespace engine
