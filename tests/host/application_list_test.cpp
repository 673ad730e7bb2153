/*
 * Checks how ApplicationList merges installed bundles, running applications and Dock entries into
 * one sorted list, how AppIcon and ApplicationCatalog find a bundle by identifier, and how the
 * property list parser reads and refuses input. The ApplicationFolders fixture writes bundle
 * folders with real Info.plist files under a temporary root and a home folder. It then passes both
 * paths and a running-application list to SimulatedDesktop through configure. Lists, icon sources
 * and catalogs are built from that desktop afterwards, so each test writes its files and
 * configures the desktop first.
 */
#include "host/applications/application_list.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include "host/applications/app_icon.h"
#include "host/applications/application_catalog.h"
#include "host/platform/property_list.h"
#include "host/platform/simulated/simulated_desktop.h"
#include "tests/support/flat_png.h"

namespace host::testing {
namespace {

using engine::Value;

// A real folder tree: bundles with real Info.plist files under a root, a home
// with its own Applications folder and the Dock's preferences.
class ApplicationFolders : public ::testing::Test {
 protected:

  QString root() const { return dir.path(); }
  QString home() const { return dir.path() + "/Users/me"; }

  static void writeFile(const QString& path, const QByteArray& bytes) {
    // Missing parent folders are made first, so a deep path such as a bundle's Contents folder
    // needs one call; a failed open fails the test and returns from this helper.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }

  // A bundle folder; without an identifier its Info.plist declares none.
  void bundle(const QString& path, const QString& identifier = {}, const QString& iconFile = {}) {
    // Every bundle declares the same CFBundleName, so the names in the expected lists below must
    // come from elsewhere, such as the folder name or a Dock label.
    QByteArray plist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                       "<key>CFBundleName</key><string>x</string>";
    if (!identifier.isEmpty()) plist += "<key>CFBundleIdentifier</key><string>" + identifier.toUtf8() + "</string>";
    if (!iconFile.isEmpty()) plist += "<key>CFBundleIconFile</key><string>" + iconFile.toUtf8() + "</string>";
    plist += "</dict></plist>";
    writeFile(path + "/Contents/Info.plist", plist);
  }

  // The persistent-apps value goes in as raw text, so a test can place malformed entries in it.
  void dock(const QByteArray& persistentApps) {
    writeFile(home() + "/Library/Preferences/com.apple.dock.plist",
              "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>orientation</key><string>bottom</string>"
              "<key>persistent-apps</key>" +
                  persistentApps + "</dict></plist>");
  }

  static QByteArray tile(const QByteArray& tileData) {
    return "<dict><key>tile-type</key><string>file-tile</string><key>tile-data</key>" + tileData + "</dict>";
  }

  void configure(nlohmann::json running) {
    desktop.configure({{"runningApplications", running},
                       {"applications", {{"root", root().toStdString()}, {"home", home().toStdString()}}}});
  }
  ApplicationList list() { return ApplicationList(desktop.runningApplications(), desktop.applicationWorkspace()); }

  // Flattens each entry to name, bundleId and "running" or "-", so a whole list compares in one
  // EXPECT_EQ and a mismatch prints readably.
  static std::vector<std::string> rows(const Value& list) {
    std::vector<std::string> out;
    for (const auto& e : list) {
      out.push_back(e["name"].get<std::string>() + " | " + e["bundleId"].get<std::string>() + " | " +
                    (e["isRunning"].get<bool>() ? "running" : "-"));
    }
    return out;
  }

  QTemporaryDir dir;
  platform::SimulatedDesktop desktop;
};

TEST_F(ApplicationFolders, EarlierSourcesHideLaterOnesAndTheListIsSorted) {
  bundle(root() + "/Applications/Safari.app", "com.apple.Safari");
  bundle(root() + "/Applications/Runner.app", "com.run");
  bundle(root() + "/Applications/Docked.app", "com.dock");
  bundle(root() + "/Applications/Helper.app", "com.bg");
  // A bundle with no identifier is listed with its full folder path as bundleId.
  bundle(root() + "/Applications/NoId.app");
  bundle(root() + "/Applications/Foo.app.app", "com.foo");
  bundle(root() + "/Applications/Unlabelled.app", "com.nolabel");
  // A bundle in a subfolder of Applications is not listed, and neither is one whose suffix is
  // upper case, nor the plain text file.
  bundle(root() + "/Applications/Utilities/Terminal.app", "com.apple.Terminal");
  bundle(root() + "/Applications/lower.APP", "com.upper");
  writeFile(root() + "/Applications/readme.txt", "not a bundle");
  bundle(home() + "/Applications/Safari.app", "com.apple.Safari");
  bundle(home() + "/Applications/Mine.app", "com.mine");
  bundle(root() + "/System/Applications/Mine.app", "com.mine");
  bundle(root() + "/System/Applications/Calendar.app", "com.apple.iCal");
  // A Dock label renames its entry, and a tile without a label keeps the folder name. Tiles
  // without an identifier or without tile data add nothing.
  dock("<array>" + tile("<dict><key>bundle-identifier</key><string>com.dock</string>"
                        "<key>file-label</key><string>Dock Label</string></dict>") +
       tile("<dict><key>bundle-identifier</key><string>com.nolabel</string></dict>") +
       tile("<dict><key>bundle-identifier</key><string>com.run</string><key>file-label</key><string>X</string></dict>") +
       tile("<dict/>") + "<dict><key>no-tile</key><true/></dict></array>");
  // The running list gives com.run twice and the Dock labels it X, yet its row is named Runner,
  // the later running name, and is marked running. com.bg, running only as an accessory, keeps its
  // folder name Helper and is not marked running. Running entries lacking a bundle identifier or a
  // name are left out.
  configure(nlohmann::json::array({
      {{"bundleId", "com.run"}, {"name", "Old Runner"}},
      {{"bundleId", "com.bg"}, {"name", "Background"}, {"policy", "accessory"}},
      {{"name", "Nameless bundle"}},
      {{"bundleId", "com.noname"}},
      {{"bundleId", "com.run"}, {"name", "Runner"}},
  }));

  const std::string noId = (root() + "/Applications/NoId.app").toStdString();
  EXPECT_EQ(rows(list().listApps()), (std::vector<std::string>{
                            "Calendar | com.apple.iCal | -",
                            "Dock Label | com.dock | -",
                            "Foo.app | com.foo | -",
                            "Helper | com.bg | -",
                            "Mine | com.mine | -",
                            "NoId | " + noId + " | -",
                            "Runner | com.run | running",
                            "Safari | com.apple.Safari | -",
                            "Unlabelled | com.nolabel | -",
                        }));
}

TEST_F(ApplicationFolders, MissingSourcesLeaveTheOthersAlone) {
  bundle(root() + "/Applications/Safari.app", "com.apple.Safari");
  // With no home Applications folder, no Dock file and no running applications, the one root
  // bundle is still listed.
  configure(nlohmann::json::array());
  EXPECT_EQ(rows(list().listApps()),
            (std::vector<std::string>{"Safari | com.apple.Safari | -"}));

  // A Dock file that is not a property list, or whose list holds a non-dictionary, is skipped whole.
  writeFile(home() + "/Library/Preferences/com.apple.dock.plist", "bplist00garbage");
  EXPECT_EQ(list().listApps().size(), 1u);
  dock("<array>" + tile("<dict><key>bundle-identifier</key><string>com.a</string>"
                        "<key>file-label</key><string>A</string></dict>") +
       "<string>odd</string></array>");
  EXPECT_EQ(list().listApps().size(), 1u);
}

TEST(ApplicationSort, NamesCompareByScalarValuesAfterComposition) {
  const auto app = [](Value name) {
    Value e = Value::object();
    e["name"] = std::move(name);
    return e;
  };
  struct Case {
    Value a, b;
    bool before;
  };
  // In UTF-16 the emoji case starts with the unit 0xD83D, below 0xFFFD, so comparing code units
  // would reverse it; comparing scalar values puts U+FFFD first.
  const std::vector<Case> cases = {
      {app("Zoom"), app("calendar"), true},          // case-sensitive: upper case first
      {app("calendar"), app("Zoom"), false},
      {app(""), app("A"), true},                     // the empty name first
      {app(nullptr), app("A"), true},                // a name that is not text counts as ""
      {Value::object(), app(""), false},             // equal
      {app(5), app(""), false},
      {app("E\u0301mile"), app("\u00C9mile"), false},  // same after composition
      {app("\u00C9mile"), app("E\u0301mile"), false},
      {app("\u00C9mile"), app("F"), false},          // U+00C9 is above F
      {app("\uFFFD"), app("\U0001F600"), true},      // scalar values, not UTF-16 units
      {app("Safari"), app("Safari 2"), true},
  };
  // compareAppsByName is a strict less-than: equal names give false in either order, as the paired
  // cases check.
  for (const Case& c : cases) {
    EXPECT_EQ(ApplicationList::compareAppsByName(c.a, c.b), c.before) << c.a.dump() << " vs " << c.b.dump();
  }
}

// Only the last ".app" is cut: the inner one of "Foo.app.app" stays, and ".apple" in
// "My.apple.app" is not taken for the suffix.
TEST(ApplicationNames, OnlyTheFinalBundleSuffixIsRemoved) {
  EXPECT_EQ(ApplicationList::displayNameOfBundle("Safari.app"), "Safari");
  EXPECT_EQ(ApplicationList::displayNameOfBundle("Foo.app.app"), "Foo.app");
  EXPECT_EQ(ApplicationList::displayNameOfBundle("My.apple.app"), "My.apple");
}

QImage decodePng(const QString& base64) {
  QImage image;
  image.loadFromData(QByteArray::fromBase64(base64.toLatin1()), "PNG");
  return image;
}

TEST_F(ApplicationFolders, IconsComeFromTheRunningApplicationOrTheInstalledBundle) {
  // The plist names the icon "AppIcon" with no extension while the file in Contents/Resources is
  // AppIcon.png; the red 256 by 128 image must be found from that name.
  bundle(root() + "/Applications/Painted.app", "com.painted", "AppIcon");
  writeFile(root() + "/Applications/Painted.app/Contents/Resources/AppIcon.png",
            glidex::test::flatPng(256, 128, Qt::red, QImage::Format_ARGB32));
  bundle(root() + "/Applications/Quiet.app", "com.quiet");
  bundle(root() + "/Applications/NoId.app");
  configure(nlohmann::json::array({
      {{"bundleId", "com.blue"}, {"name", "Blue"}, {"icon", "#0000ff"}, {"policy", "accessory"}},
      {{"bundleId", "com.quiet"}, {"name", "Quiet"}},  // running without an icon
  }));
  const AppIcon icons(desktop.runningApplications(), desktop.applicationWorkspace());

  const QImage blue = decodePng(icons.appIconPngBase64("com.blue"));
  ASSERT_EQ(blue.size(), QSize(64, 64));
  EXPECT_EQ(blue.pixelColor(10, 50), QColor(Qt::blue));

  const QImage painted = decodePng(icons.appIconPngBase64("com.painted"));
  ASSERT_EQ(painted.size(), QSize(64, 64));
  // The source is twice as wide as it is tall, so fitting it inside the square with its ratio kept
  // would leave row 63 empty.
  EXPECT_EQ(painted.pixelColor(63, 63), QColor(Qt::red));  // the whole icon fills the square

  EXPECT_EQ(icons.appIconPngBase64("com.quiet"), "");  // running without an icon: the bundle is not asked
  EXPECT_EQ(icons.appIconPngBase64("com.unknown"), "");
  EXPECT_EQ(icons.appIconPngBase64(root() + "/Applications/NoId.app"), "");  // a path is not an identifier
  EXPECT_EQ(icons.appIconPngBase64("../../etc"), "");
}

TEST_F(ApplicationFolders, LaunchOpensOnlyAnApplicationFoundByItsIdentifier) {
  bundle(root() + "/Applications/Utilities/Terminal.app", "com.apple.Terminal");
  bundle(root() + "/Applications/NoId.app");
  configure(nlohmann::json::array());
  ApplicationCatalog catalog(desktop);

  // The bundle sits in a Utilities subfolder that the listing leaves out, yet launching by
  // identifier finds it.
  catalog.launchAppByBundleId("com.apple.Terminal");
  // Only the Utilities bundle is launched: the folder path of a bundle without an identifier, and
  // an unknown identifier, open nothing.
  catalog.launchAppByBundleId(root() + "/Applications/NoId.app");
  catalog.launchAppByBundleId("com.unknown");
  EXPECT_EQ(desktop.simulatedApplications().launchedPaths(), QStringList{root() + "/Applications/Utilities/Terminal.app"});
}

TEST(PropertyList, ReadsTheFormatsSubsetAndRefusesMalformedInput) {
  // The parser accepts a DOCTYPE, decodes entities such as &amp;, and reads signed integers, reals
  // and both booleans. It keeps data as its base64 text with the surrounding whitespace dropped.
  const auto list = platform::parsePropertyList(
      "<?xml version=\"1.0\"?><!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\"><plist version=\"1.0\"><dict>"
      "<key>s</key><string>a &amp; b</string><key>i</key><integer>-42</integer><key>r</key><real>2.5</real>"
      "<key>t</key><true/><key>f</key><false/><key>d</key><data>\n  AAEC\n</data>"
      "<key>a</key><array><string>x</string><dict/></array></dict></plist>");
  ASSERT_TRUE(list);
  // Keys come out in document order, not sorted, so the dump can be compared as text.
  EXPECT_EQ(list->dump(),
            R"({"s":"a & b","i":-42,"r":2.5,"t":true,"f":false,"d":"AAEC","a":["x",{}]})");

  // Refused inputs: empty text, a binary header, a value without a key, a key without a value, a
  // non-numeric integer, an unclosed string and a root element other than plist.
  for (const char* bad : {"", "bplist00\x01", "<plist><dict><string>no key</string></dict></plist>",
                          "<plist><dict><key>k</key></dict></plist>", "<plist><integer>x</integer></plist>",
                          "<plist><dict><key>k</key><string>open</dict></plist>", "<other/>"}) {
    EXPECT_FALSE(platform::parsePropertyList(bad)) << bad;
  }
  std::string deep = "<plist>";
  for (int i = 0; i < 200; ++i) deep += "<array>";
  EXPECT_FALSE(platform::parsePropertyList(QByteArray::fromStdString(deep)));
}

}  // namespace
}  // namespace host::testing
