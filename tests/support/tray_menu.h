#pragma once

#include <gtest/gtest.h>

#include <QString>

namespace glidex::test {

// Presses the program's tray icon on an X display (a tray running there, as
// XServerSession starts one), then "Quit", the menu's last entry, as a user
// would through XTest. Succeeds once the press on Quit is made.
::testing::AssertionResult chooseQuitFromTrayMenu(const QString& display);

}  // namespace glidex::test
