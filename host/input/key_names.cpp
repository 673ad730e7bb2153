#include "host/input/key_names.h"

#include <QHash>
#include <array>
#include <utility>

namespace host {
namespace {

struct KeyName {
  const char* name;
  std::uint16_t code;
};

// macOS virtual key codes. "enter" is the main Return key, "delete" and
// "backspace" the backward delete; there is no forward delete.
constexpr std::array<KeyName, 87> kKeyTable{{
    {"a", 0},         {"b", 11},         {"c", 8},          {"d", 2},        {"e", 14},      {"f", 3},
    {"g", 5},         {"h", 4},          {"i", 34},         {"j", 38},       {"k", 40},      {"l", 37},
    {"m", 46},        {"n", 45},         {"o", 31},         {"p", 35},       {"q", 12},      {"r", 15},
    {"s", 1},         {"t", 17},         {"u", 32},         {"v", 9},        {"w", 13},      {"x", 7},
    {"y", 16},        {"z", 6},          {"0", 29},         {"1", 18},       {"2", 19},      {"3", 20},
    {"4", 21},        {"5", 23},         {"6", 22},         {"7", 26},       {"8", 28},      {"9", 25},
    {"space", 49},    {"return", 36},    {"enter", 36},     {"tab", 48},     {"delete", 51}, {"backspace", 51},
    {"escape", 53},   {"esc", 53},       {"left", 123},     {"right", 124},  {"down", 125},  {"up", 126},
    {"arrowleft", 123}, {"arrowright", 124}, {"arrowdown", 125}, {"arrowup", 126},
    {"f1", 122},      {"f2", 120},       {"f3", 99},        {"f4", 118},     {"f5", 96},     {"f6", 97},
    {"f7", 98},       {"f8", 100},       {"f9", 101},       {"f10", 109},    {"f11", 103},   {"f12", 111},
    {"shift", 56},    {"control", 59},   {"option", 58},    {"command", 55},
    {"ctrl", 59},     {"alt", 58},       {"cmd", 55},
    {"home", 115},    {"end", 119},      {"pageup", 116},   {"pagedown", 121}, {"capslock", 57},
    {"-", 27},        {"=", 24},         {"[", 33},         {"]", 30},       {"\\", 42},     {";", 41},
    {"'", 39},        {",", 43},         {".", 47},         {"/", 44},       {"`", 50},
}};

const QHash<QString, std::uint16_t>& keyCodes() {
  static const QHash<QString, std::uint16_t> codes = [] {
    QHash<QString, std::uint16_t> map;
    map.reserve(static_cast<qsizetype>(kKeyTable.size()));
    for (const KeyName& key : kKeyTable) map.insert(QString::fromLatin1(key.name), key.code);
    return map;
  }();
  return codes;
}

}  // namespace

std::uint16_t keyCodeForName(const QString& name) { return keyCodes().value(name.toLower(), kNoKeyCode); }

std::optional<std::uint64_t> modifierFlagForName(const QString& name) {
  using namespace modifier_flags;
  static const std::array<std::pair<const char*, std::uint64_t>, 9> kModifiers{{
      {"shift", kShift},
      {"control", kControl},
      {"ctrl", kControl},
      {"option", kAlternate},
      {"alt", kAlternate},
      {"command", kCommand},
      {"cmd", kCommand},
      {"win", kCommand},
      {"capslock", kAlphaShift},
  }};
  const QString lower = name.toLower();
  for (const auto& [modifier, flag] : kModifiers) {
    if (lower == QLatin1String(modifier)) return flag;
  }
  return std::nullopt;
}

}  // namespace host
