// The Linux desktop's applications as a phone's launcher asks for them: the
// list, then every listed entry's icon, over a folder of desktop entries that
// each have their own icon in the icon theme. Prints the time of the list, of
// all the icons and of one icon (median and slowest) for each round, and, as
// the floor under the icons, the time of encoding as many PNGs alone.
//
//   app_icons_bench [entries=200] [rounds=3]
#include <QApplication>
#include <QColor>
#include <QIcon>
#include <QImage>
#include <chrono>
#include <cstdio>
#include <vector>

#include "benchmarks/bench_support.h"
#include "host/applications/app_icon.h"
#include "host/linux/desktop_entry_applications.h"
#include "tests/support/desktop_entry_folder.h"

namespace {

using Clock = std::chrono::steady_clock;

double millisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  bench::preferOffscreenPlatform();
  const int entries = bench::argOr(argc, argv, 1, 200);
  const int rounds = bench::argOr(argc, argv, 2, 3);

  // GIO reads the XDG folders named when it is first asked: they are set first.
  glidex::test::DesktopEntryFolder folder;
  qputenv("XDG_DATA_HOME", folder.dataPath().toLocal8Bit());
  qputenv("XDG_DATA_DIRS", folder.emptyDataDirs().toLocal8Bit());
  QApplication app(argc, argv);
  QIcon::setThemeSearchPaths({folder.dataPath() + QStringLiteral("/icons")});
  QIcon::setThemeName(QStringLiteral("hicolor"));
  for (int i = 0; i < entries; ++i) {
    const QString name = QStringLiteral("glidex-bench-%1").arg(i);
    if (!folder.writeThemedIcon(name, QColor::fromHsv(i % 360, 200, 200)) ||
        !folder.writeEntry(name + QStringLiteral(".desktop"),
                           QStringLiteral("Name=Bench %1\nIcon=%2\nExec=/bin/true\n").arg(i).arg(name))) {
      std::fprintf(stderr, "the desktop entries could not be written\n");
      return 1;
    }
  }

  host::linux_desktop::DesktopEntryApplications apps(nullptr);
  std::printf("%d desktop entries, each with an icon\n%-7s %10s %12s %14s %14s %7s %12s\n", entries, "round", "list ms",
              "icons ms", "icon p50 ms", "icon max ms", "icons", "PNGs ms");
  for (int round = 1; round <= rounds; ++round) {
    const auto listStart = Clock::now();
    const engine::Value list = apps.listApps();
    const double listMs = millisSince(listStart);

    std::vector<double> each;
    int served = 0;
    const auto iconsStart = Clock::now();
    for (const auto& entry : list) {
      const auto start = Clock::now();
      if (!apps.appIconPngBase64(QString::fromStdString(entry.at("bundleId").get<std::string>())).isEmpty()) ++served;
      each.push_back(millisSince(start));
    }
    const double iconsMs = millisSince(iconsStart);

    QImage square(48, 48, QImage::Format_ARGB32);
    square.fill(QColor(0, 120, 200));
    const auto encodeStart = Clock::now();
    for (int i = 0; i < served; ++i) host::AppIcon::encodeIcon(square);
    const double encodeMs = millisSince(encodeStart);
    std::printf("%-7d %10.1f %12.1f %14.2f %14.2f %7d %12.1f\n", round, listMs, iconsMs, bench::percentile(each, 0.5),
                bench::percentile(each, 1.0), served, encodeMs);
  }
  return 0;
}
