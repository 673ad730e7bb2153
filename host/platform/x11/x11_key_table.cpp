#include "host/platform/x11/x11_key_table.h"

#include <X11/keysym.h>
#include <array>
#include <utility>

namespace host::platform {
namespace {

// Virtual key codes as the host's key-name table gives them, with the keysym of
// the same key on a US layout; the command key is a Control key here.
constexpr std::array<std::pair<std::uint16_t, unsigned long>, 71> kKeys{{
    {0, XK_a},          {1, XK_s},           {2, XK_d},          {3, XK_f},           {4, XK_h},
    {5, XK_g},          {6, XK_z},           {7, XK_x},          {8, XK_c},           {9, XK_v},
    {11, XK_b},         {12, XK_q},          {13, XK_w},         {14, XK_e},          {15, XK_r},
    {16, XK_y},         {17, XK_t},          {18, XK_1},         {19, XK_2},          {20, XK_3},
    {21, XK_4},         {22, XK_6},          {23, XK_5},         {24, XK_equal},      {25, XK_9},
    {26, XK_7},         {27, XK_minus},      {28, XK_8},         {29, XK_0},          {30, XK_bracketright},
    {31, XK_o},         {32, XK_u},          {33, XK_bracketleft}, {34, XK_i},        {35, XK_p},
    {36, XK_Return},    {37, XK_l},          {38, XK_j},         {39, XK_apostrophe}, {40, XK_k},
    {41, XK_semicolon}, {42, XK_backslash},  {43, XK_comma},     {44, XK_slash},      {45, XK_n},
    {46, XK_m},         {47, XK_period},     {48, XK_Tab},       {49, XK_space},      {50, XK_grave},
    {51, XK_BackSpace}, {53, XK_Escape},     {55, XK_Control_R}, {56, XK_Shift_L},    {57, XK_Caps_Lock},
    {58, XK_Alt_L},     {59, XK_Control_L},  {96, XK_F5},        {97, XK_F6},         {98, XK_F7},
    {99, XK_F3},        {100, XK_F8},        {101, XK_F9},       {103, XK_F11},       {109, XK_F10},
    {111, XK_F12},      {115, XK_Home},      {116, XK_Prior},    {118, XK_F4},        {119, XK_End},
    {120, XK_F2},
}};

constexpr std::array<std::pair<std::uint16_t, unsigned long>, 7> kMoreKeys{{
    {121, XK_Next}, {122, XK_F1}, {123, XK_Left}, {124, XK_Right}, {125, XK_Down}, {126, XK_Up}, {117, XK_Delete},
}};

}  // namespace

std::optional<unsigned long> keysymForVirtualKey(std::uint16_t virtualKey) {
  for (const auto& [code, keysym] : kKeys) {
    if (code == virtualKey) return keysym;
  }
  for (const auto& [code, keysym] : kMoreKeys) {
    if (code == virtualKey) return keysym;
  }
  return std::nullopt;
}

unsigned long keysymForCodePoint(char32_t codePoint) {
  // Latin-1 keysyms are the code points themselves; the rest of Unicode lives
  // at 0x01000000 plus the code point.
  if ((codePoint >= 0x20 && codePoint <= 0x7e) || (codePoint >= 0xa0 && codePoint <= 0xff)) return codePoint;
  if (codePoint == U'\n' || codePoint == U'\r') return XK_Return;
  if (codePoint == U'\t') return XK_Tab;
  // Other control characters type nothing, and no keysym stands for a surrogate.
  if (codePoint < 0x100 || (codePoint >= 0xd800 && codePoint <= 0xdfff) || codePoint > 0x10ffff) return 0;
  return 0x01000000UL | codePoint;
}

}  // namespace host::platform
