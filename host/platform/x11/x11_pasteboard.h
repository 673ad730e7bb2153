#pragma once

#include "host/platform/pasteboard.h"

namespace host::platform {

// The X clipboard (text), through Qt's clipboard on the GUI thread, which owns
// the selection and answers other clients' requests for it. Called from the
// host thread, each access waits for the GUI thread, but not once its loop has
// ended (the program ends): the clipboard then reads as empty and takes nothing.
class X11Pasteboard final : public Pasteboard {
 public:
  std::optional<QString> plainText() const override;
  void clearContents() override;
  bool setPlainText(const QString& text) override;
};

}  // namespace host::platform
