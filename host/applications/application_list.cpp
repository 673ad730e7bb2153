#include "host/applications/application_list.h"

#include <QDir>
#include <algorithm>
#include <map>

#include "host/platform/property_list.h"

namespace host {
namespace {

using engine::Value;
using MergeMap = std::map<std::string, Value>;

constexpr QLatin1StringView kBundleSuffix{".app"};

Value entry(const std::string& bundleId, const std::string& name, bool isRunning) {
  Value e = Value::object();
  e["bundleId"] = bundleId;
  e["name"] = name;
  e["isRunning"] = isRunning;
  return e;
}

void addRunningApplications(const platform::RunningApplications& running, MergeMap& merged) {
  for (const auto& app : running.runningApplications()) {
    if (app.activationPolicy != platform::ActivationPolicy::Regular) continue;
    if (!app.bundleIdentifier || !app.localizedName) continue;
    const std::string id = app.bundleIdentifier->toStdString();
    merged[id] = entry(id, app.localizedName->toStdString(), true);  // a later one replaces an earlier one
  }
}

const std::string* textAt(const Value& dictionary, const char* key) {
  const auto it = dictionary.find(key);
  return it != dictionary.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

void addDockEntries(const QString& home, MergeMap& merged) {
  const auto dock = platform::readPropertyListFile(home + QStringLiteral("/Library/Preferences/com.apple.dock.plist"));
  if (!dock || !dock->is_object()) return;
  const auto apps = dock->find("persistent-apps");
  if (apps == dock->end() || !apps->is_array()) return;
  if (!std::all_of(apps->begin(), apps->end(), [](const Value& item) { return item.is_object(); })) return;
  for (const Value& item : *apps) {
    const auto tile = item.find("tile-data");
    if (tile == item.end() || !tile->is_object() || tile->empty()) continue;
    const std::string* id = textAt(*tile, "bundle-identifier");
    const std::string* label = textAt(*tile, "file-label");
    if (!id || !label) continue;
    if (!merged.contains(*id)) merged[*id] = entry(*id, *label, false);
  }
}

void addBundlesIn(const QString& folder, MergeMap& merged) {
  const QDir dir(folder);
  if (!dir.exists()) return;
  const QStringList names = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  for (const QString& name : names) {
    if (!name.endsWith(kBundleSuffix, Qt::CaseSensitive)) continue;
    const QString path = folder + QLatin1Char('/') + name;
    const std::string key = platform::bundleIdentifierAt(path).value_or(path).toStdString();
    if (merged.contains(key)) continue;
    merged[key] = entry(key, ApplicationList::displayNameOfBundle(name).toStdString(), false);
  }
}

QString nameOf(const Value& app) {
  if (!app.is_object()) return {};
  const auto it = app.find("name");
  return it != app.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

}  // namespace

QString ApplicationList::displayNameOfBundle(const QString& fileName) {
  return fileName.endsWith(kBundleSuffix) ? fileName.chopped(kBundleSuffix.size()) : fileName;
}

bool ApplicationList::compareAppsByName(const Value& a, const Value& b) {
  const QList<uint> left = nameOf(a).normalized(QString::NormalizationForm_C).toUcs4();
  const QList<uint> right = nameOf(b).normalized(QString::NormalizationForm_C).toUcs4();
  return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end());
}

Value ApplicationList::listApps() const {
  MergeMap merged;
  addRunningApplications(running_, merged);
  const QString home = workspace_.homeDirectory();
  const QString root = workspace_.systemRoot();
  addDockEntries(home, merged);
  addBundlesIn(root + QStringLiteral("/Applications"), merged);
  addBundlesIn(home + QStringLiteral("/Applications"), merged);
  addBundlesIn(root + QStringLiteral("/System/Applications"), merged);

  std::vector<Value> apps;
  apps.reserve(merged.size());
  for (auto& [key, app] : merged) apps.push_back(std::move(app));
  std::stable_sort(apps.begin(), apps.end(), &ApplicationList::compareAppsByName);
  Value list = Value::array();
  for (auto& app : apps) list.push_back(std::move(app));
  return list;
}

}  // namespace host
