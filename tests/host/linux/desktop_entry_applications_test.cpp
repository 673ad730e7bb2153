#include "host/linux/desktop_entry_applications.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QIcon>
#include <QImage>

#include "tests/support/desktop_entry_folder.h"
#include "tests/support/phone_client.h"

namespace host::linux_desktop {
namespace {

using glidex::test::DesktopEntryFolder;
using glidex::test::waitUntil;
using namespace std::chrono_literals;

// GIO reads the entries of the XDG folders named when it is first asked; every
// test runs in a process of its own, so each points them at its own folder.
class DesktopEntryApplicationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder.isValid());
    qputenv("XDG_DATA_HOME", folder.dataPath().toLocal8Bit());
    qputenv("XDG_DATA_DIRS", folder.emptyDataDirs().toLocal8Bit());
    // What a desktop's platform theme gives (the offscreen platform names no theme).
    QIcon::setThemeSearchPaths({folder.dataPath() + QStringLiteral("/icons")});
    QIcon::setThemeName(QStringLiteral("hicolor"));
    ASSERT_TRUE(folder.writeThemedIcon(QStringLiteral("glidex-zeta"), QColor(0, 160, 0)));
    const auto touch = [&](const char* marker) {
      return QStringLiteral("Exec=/usr/bin/touch ") + folder.markerPath(QString::fromLatin1(marker)) +
             QLatin1Char('\n');
    };
    ASSERT_TRUE(folder.writeEntry(QStringLiteral("org.example.Zeta.desktop"),
                                  QStringLiteral("Name=Zeta Editor\nIcon=glidex-zeta\n") + touch("zeta-ran")));
    ASSERT_TRUE(folder.writeEntry(QStringLiteral("alpha-viewer.desktop"),
                                  QStringLiteral("Name=alpha viewer\n") + touch("alpha-ran")));
    ASSERT_TRUE(folder.writeEntry(QStringLiteral("quiet-helper.desktop"),
                                  QStringLiteral("Name=Quiet Helper\nNoDisplay=true\n") + touch("quiet-ran")));
    ASSERT_TRUE(folder.writeEntry(QStringLiteral("removed-tool.desktop"),
                                  QStringLiteral("Name=Removed Tool\nHidden=true\n") + touch("removed-ran")));
  }

  DesktopEntryFolder folder;
  DesktopEntryApplications apps{nullptr};
};

TEST_F(DesktopEntryApplicationsTest, ListsTheShownEntriesByNameWithTheirDesktopIds) {
  const engine::Value expected = engine::Value::parse(R"([
    {"bundleId": "org.example.Zeta.desktop", "name": "Zeta Editor", "isRunning": false},
    {"bundleId": "alpha-viewer.desktop", "name": "alpha viewer", "isRunning": false}
  ])");
  EXPECT_EQ(apps.listApps(), expected);
}

TEST_F(DesktopEntryApplicationsTest, GivesTheThemedIconAsA64PixelPng) {
  const QString icon = apps.appIconPngBase64(QStringLiteral("org.example.Zeta.desktop"));
  const QImage image = QImage::fromData(QByteArray::fromBase64(icon.toLatin1()), "PNG");
  ASSERT_FALSE(image.isNull()) << "icon: " << icon.left(40).toStdString();
  EXPECT_EQ(image.size(), QSize(64, 64));
  EXPECT_EQ(image.pixelColor(32, 32), QColor(0, 160, 0));

  // No icon, an entry not shown, an unknown id: "".
  EXPECT_EQ(apps.appIconPngBase64(QStringLiteral("alpha-viewer.desktop")), QString());
  EXPECT_EQ(apps.appIconPngBase64(QStringLiteral("quiet-helper.desktop")), QString());
  EXPECT_EQ(apps.appIconPngBase64(QStringLiteral("org.example.Zeta")), QString());
}

// The middle pixel of the icon served for that id; invalid when none is served.
QColor iconColour(DesktopEntryApplications& apps, const QString& desktopId) {
  const QString icon = apps.appIconPngBase64(desktopId);
  const QImage image = QImage::fromData(QByteArray::fromBase64(icon.toLatin1()), "PNG");
  return image.isNull() ? QColor() : image.pixelColor(32, 32);
}

TEST_F(DesktopEntryApplicationsTest, AnEntryChangedOrAddedAfterAListIsSeenInTheNextListAndIcons) {
  ASSERT_EQ(apps.listApps().size(), 2u);
  ASSERT_EQ(iconColour(apps, QStringLiteral("org.example.Zeta.desktop")), QColor(0, 160, 0));

  ASSERT_TRUE(folder.writeThemedIcon(QStringLiteral("glidex-zeta-new"), QColor(200, 0, 0)));
  ASSERT_TRUE(folder.writeEntry(QStringLiteral("org.example.Zeta.desktop"),
                                QStringLiteral("Name=Zeta Writer\nIcon=glidex-zeta-new\nExec=/bin/true\n")));
  ASSERT_TRUE(folder.writeEntry(QStringLiteral("beta.desktop"),
                                QStringLiteral("Name=Beta\nIcon=glidex-zeta\nExec=/bin/true\n")));
  const engine::Value expected = engine::Value::parse(R"([
    {"bundleId": "beta.desktop", "name": "Beta", "isRunning": false},
    {"bundleId": "org.example.Zeta.desktop", "name": "Zeta Writer", "isRunning": false},
    {"bundleId": "alpha-viewer.desktop", "name": "alpha viewer", "isRunning": false}
  ])");
  EXPECT_TRUE(waitUntil([&] { return apps.listApps() == expected; }, 10s)) << apps.listApps().dump();
  EXPECT_EQ(iconColour(apps, QStringLiteral("org.example.Zeta.desktop")), QColor(200, 0, 0));
  EXPECT_EQ(iconColour(apps, QStringLiteral("beta.desktop")), QColor(0, 160, 0));
}

// As the desktop looks an icon name up: the current theme (hicolor here), then
// the other installed themes by name, found under XDG_DATA_DIRS as the
// platform names its icon folders.
TEST_F(DesktopEntryApplicationsTest, AnIconTheCurrentThemeLacksComesFromAnotherInstalledTheme) {
  QIcon::setThemeSearchPaths(
      {folder.dataPath() + QStringLiteral("/icons"), folder.emptyDataDirs() + QStringLiteral("/icons")});
  const QColor blue(0, 0, 200), red(200, 0, 0), yellow(200, 200, 0);
  ASSERT_TRUE(folder.writeIconInOtherTheme(QStringLiteral("Adwaita"), QStringLiteral("accessories-text-editor"), blue));
  ASSERT_TRUE(folder.writeIconInOtherTheme(QStringLiteral("Aardvark"), QStringLiteral("glidex-zeta"), red));
  ASSERT_TRUE(folder.writeIconInOtherTheme(QStringLiteral("Aardvark"), QStringLiteral("glidex-twice"), red));
  ASSERT_TRUE(folder.writeIconInOtherTheme(QStringLiteral("Zephyr"), QStringLiteral("glidex-twice"), yellow));
  struct Case {
    const char* icon;
    QColor colour;  // invalid: no icon
  };
  const std::vector<Case> cases = {
      {"accessories-text-editor", blue},   // only in another theme
      {"glidex-zeta", QColor(0, 160, 0)},  // the current theme's before another's
      {"glidex-twice", red},               // other themes by name
      {"glidex-nowhere", QColor()},
  };
  for (const Case& c : cases) {
    const QString name = QString::fromLatin1(c.icon);
    ASSERT_TRUE(folder.writeEntry(name + QStringLiteral(".desktop"),
                                  QStringLiteral("Name=%1\nIcon=%1\nExec=/bin/true\n").arg(name)));
  }
  for (const Case& c : cases) {
    EXPECT_EQ(iconColour(apps, QString::fromLatin1(c.icon) + QStringLiteral(".desktop")), c.colour) << c.icon;
  }
}

TEST_F(DesktopEntryApplicationsTest, LaunchesOnlyListedEntriesThroughTheirOwnCommand) {
  // Entries that are not listed, a path and a name that is no entry start nothing.
  for (const char* id : {"quiet-helper.desktop", "removed-tool.desktop", "nothing.desktop", "/usr/bin/touch", ""}) {
    apps.launchAppByBundleId(QString::fromLatin1(id));
  }
  apps.launchAppByBundleId(QStringLiteral("alpha-viewer.desktop"));
  ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(folder.markerPath(QStringLiteral("alpha-ran"))); }, 10s));
  EXPECT_FALSE(QFileInfo::exists(folder.markerPath(QStringLiteral("quiet-ran"))));
  EXPECT_FALSE(QFileInfo::exists(folder.markerPath(QStringLiteral("removed-ran"))));
  EXPECT_FALSE(QFileInfo::exists(folder.markerPath(QStringLiteral("zeta-ran"))));
}

TEST(DesktopEntryWindows, AWindowBelongsToTheEntryItsClassOrProgramNames) {
  using Entry = DesktopEntryApplications::EntryIdentity;
  using Window = DesktopEntryApplications::ClientWindow;
  struct Case {
    Entry entry;
    Window window;
    bool belongs;
  };
  const Entry editor{QStringLiteral("org.example.Editor.desktop"), {}, QStringLiteral("example-editor")};
  const Entry browser{QStringLiteral("org.mozilla.browser.desktop"), QStringLiteral("firefox-esr"),
                      QStringLiteral("firefox-esr")};
  const std::vector<Case> cases = {
      {editor, {QStringLiteral("org.example.editor"), QStringLiteral("Org.example.Editor"), {}}, true},
      {editor, {QStringLiteral("editor"), QStringLiteral("Editor"), {}}, true},  // the last dotted part
      {editor, {QStringLiteral("other"), QStringLiteral("Other"), QStringLiteral("example-editor")}, true},
      {editor, {QStringLiteral("other"), QStringLiteral("Other"), QStringLiteral("python3")}, false},
      {editor, {{}, {}, {}}, false},
      {browser, {QStringLiteral("Navigator"), QStringLiteral("firefox-esr"), {}}, true},  // StartupWMClass
      {browser, {QStringLiteral("Navigator"), QStringLiteral("Firefox"), {}}, false},
      {Entry{QStringLiteral("tool.desktop"), {}, {}}, {QStringLiteral("x"), QStringLiteral("X"), {}}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DesktopEntryApplications::windowBelongsTo(c.entry, c.window), c.belongs)
        << c.entry.desktopId.toStdString() << " / " << c.window.instanceName.toStdString() << " "
        << c.window.className.toStdString() << " " << c.window.executable.toStdString();
  }
}

}  // namespace
}  // namespace host::linux_desktop
