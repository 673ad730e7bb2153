#pragma once

#include <gtest/gtest.h>

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <chrono>
#include <optional>

namespace glidex::test {

// Waits until the process `pid` owns org.freedesktop.secrets on the bus (the
// session bus when `busAddress` is empty). A test that starts its own keyring
// daemon waits for this before anything asks for the Secret Service: a bus that
// can start services would otherwise start another keyring daemon of its own.
::testing::AssertionResult waitForSecretServiceOwner(qint64 pid, std::chrono::milliseconds timeout,
                                                     const QString& busAddress = {});

// A D-Bus session bus of the test's own, with a real keyring daemon on it that
// can be started late, stopped, hung and resumed: the keyring as a program sees
// it when it is not running yet, locked up or back again. Give the program the
// bus through ProgramUnderTest::setEnvironment("DBUS_SESSION_BUS_ADDRESS", busAddress()).
class PrivateKeyring {
 public:
  // The account the program's secure store uses.
  static constexpr const char* kProgramAccount = "default";

  PrivateKeyring();
  ~PrivateKeyring();
  PrivateKeyring(const PrivateKeyring&) = delete;
  PrivateKeyring& operator=(const PrivateKeyring&) = delete;

  // Before startBus: the bus starts the desktop's unlock prompter (gcr-prompter) on
  // this X display when the keyring asks for a prompt, as a desktop session's bus
  // does; nobody answers it unless the test does.
  void setPromptDisplay(const QString& display) { promptDisplay_ = display; }
  static bool prompterInstalled();
  // Whether the keyring's unlock prompt is on that display now (xwininfo).
  bool promptOnScreen() const;

  // The bus alone: no Secret Service answers on it yet.
  ::testing::AssertionResult startBus();
  // The password of the private login keyring.
  static constexpr const char* kKeyringPassword = "private-keyring-test";

  // The keyring daemon on the bus, unlocked; its items survive a stop and a start.
  ::testing::AssertionResult startKeyring();
  // The daemon again on a keyring that an earlier startKeyring created, without its
  // password: the keyring is locked, as after an automatic log-in.
  ::testing::AssertionResult startLockedKeyring();
  // Unlocks the running daemon's keyring with its password, as a person answering
  // the unlock prompt would (glidex_keyring_tool unlock).
  ::testing::AssertionResult unlock();
  void stopKeyring();
  // False once the daemon has ended (gnome-keyring aborts on some misuse of its prompts).
  bool keyringRunning() const { return keyring_.state() == QProcess::Running; }
  // The daemon stays on the bus but answers nothing (SIGSTOP), until resume.
  void hang();
  void resume();

  // Writes or reads a value as the program's secure store would (glidex_keyring_tool).
  ::testing::AssertionResult write(const QString& key, const QString& value);
  std::optional<QString> read(const QString& key);

  QString busAddress() const { return busAddress_; }

 private:
  QProcessEnvironment environment() const;
  ::testing::AssertionResult startDaemon(bool unlocked);

  QTemporaryDir dir_;
  QProcess bus_;
  QProcess keyring_;
  QString busAddress_;
  QString promptDisplay_;
  bool hung_ = false;
};

}  // namespace glidex::test
