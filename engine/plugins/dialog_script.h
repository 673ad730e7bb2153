#pragma once

namespace engine {

class Alerts;
class FileDialogs;

// Lets a test answer the running program's alerts and file dialogs without a person.
//   GLIDEX_DIALOG_SCRIPT  a JSON file {"alerts": ["yes", "no", ...], "files": ["/path", null, ...]};
//                         the n-th alert (file dialog) gets the n-th answer of its list, null
//                         cancelling a file dialog. The file is read again at every dialog, so a
//                         test may extend the lists while the program runs; a dialog without an
//                         answer yet stays open.
//   GLIDEX_DIALOG_RECORD  a file that gets one JSON line per dialog shown:
//                         {"kind":"alert","title","text"} or {"kind":"save"|"open","title","proposedName"}.
// Without GLIDEX_DIALOG_SCRIPT the dialogs are real windows and nothing is recorded.
void applyDialogScriptFromEnvironment(Alerts& alerts, FileDialogs& fileDialogs);

}  // namespace engine
