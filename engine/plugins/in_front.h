#pragma once

class QDialog;

namespace engine {

// Opens a dialog of the program (an alert, a file dialog) without blocking the
// loop, above every window of the program and with the keyboard focus: raised
// after it is mapped, and activated. While a shown window of the program is kept
// on top (the file window is), a dialog stacked under it would wait unseen: the
// dialog is then kept on top as well, and otherwise not (other programs' windows
// are covered only by a window that asked for it).
void openInFront(QDialog& dialog);

}  // namespace engine
