#pragma once

class QDialog;

namespace engine {

// Opens a dialog of the program (an alert, a file dialog) without blocking the
// loop, above every window of the program and with the keyboard focus. The
// program's own window may be kept on top (the file window is), and a dialog
// stacked under it would wait unseen: the dialog is kept on top as well, raised
// after it is mapped, and activated.
void openInFront(QDialog& dialog);

}  // namespace engine
