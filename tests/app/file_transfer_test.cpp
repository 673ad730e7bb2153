/*
 * Tests moving files between the desktop controller and simulated phones over the loopback control
 * service, in both directions, and the helpers that clean an offered name and format its size.
 * Outgoing tests start DesktopController::sendFileToMobile through startSending, play the phone's
 * part with PhoneClient messages, then decrypt the phone's binary frames and compare them with the
 * bytes written to disk. Incoming tests first queue answers in alertAnswers and saveAnswers, which
 * the scripted alert and save-dialog plugins take in order. The phone then sends an offer,
 * encrypted chunks and an end, and the test checks the folder, the saved bytes and the
 * notifications gathered in notified. Some tests raise RuntimeConfig's timeScale so that timeouts
 * arrive within a test run.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QWebSocket>
#include <memory>
#include <sys/stat.h>
#include <optional>
#include <vector>

#include "app/core/services/desktop/file_offer.h"
#include "app/core/services/desktop/file_transfer.h"
#include "engine/engine.h"
#include "engine/plugins/alerts.h"
#include "engine/plugins/file_dialogs.h"
#include "engine/plugins/notifications.h"
#include "engine/plugins/window_manager.h"
#include "tests/app/main_road_fixture.h"
#include "tests/support/fake_notification_server.h"

namespace glidex {
namespace {

using namespace std::chrono_literals;
using Outcome = FileSendResult::Outcome;
using test::PhoneClient;
using test::waitUntil;

// Draws each byte from 0 to 255, so sent files hold every byte value and not only text;
// Qt::Uninitialized skips zeroing because every byte is overwritten.
QByteArray randomBytes(qsizetype size) {
  QByteArray bytes(size, Qt::Uninitialized);
  auto* generator = QRandomGenerator::global();
  for (qsizetype i = 0; i < size; ++i) bytes[i] = static_cast<char>(generator->bounded(256));
  return bytes;
}

// Builds the object a phone sends with file_transfer_request. size is an engine::Value rather than
// an integer so tests can offer negative, fractional, string, null, huge or array sizes.
engine::Value offer(const QString& name, engine::Value size) {
  engine::Value data = engine::Value::object();
  data["name"] = name.toStdString();
  data["size"] = std::move(size);
  return data;
}

// The control service on loopback with scripted alerts and save dialogs, and a
// folder for the files that go out and come in.
class FileTransferTest : public test::MainRoadFixture {
 protected:
  // Plugins are added only after the base SetUp. Each scripted answerer takes the front of its
  // queue when an alert or save dialog opens, and an empty queue leaves that request open for a
  // test to answer later with answerOpen.
  void SetUp() override {
    MainRoadFixture::SetUp();
    alerts = &engine.addPlugin<engine::Alerts>(std::make_shared<engine::Alerts>());
    dialogs = &engine.addPlugin<engine::FileDialogs>(std::make_shared<engine::FileDialogs>());
    notifications = &engine.addPlugin<engine::Notifications>(std::make_shared<engine::Notifications>());
    notifications->setServiceForTests(notificationServer.serviceName());
    engine.addPlugin<engine::WindowManager>(std::make_shared<engine::WindowManager>());
    alerts->setScriptedAnswerer([this](const engine::AlertRequest&) { return nextAlert(); });
    dialogs->setScriptedAnswerer([this](const engine::FileDialogRequest&) { return nextSave(); });
    // The connection's context object is the plugin itself, so the slot goes away with it; only
    // the body and payload are kept for the checks.
    QObject::connect(notifications, &engine::Notifications::shown, notifications,
            [this](int, const QString&, const QString& body, const QString& payload) {
              notified.push_back({body, payload});
            });
  }

  void TearDown() override {
    // Dismisses every alert and cancels every save dialog still open, looping until answerOpen
    // finds none, so no request is left waiting when the base TearDown runs.
    while (alerts->answerOpen(engine::AlertButton::Dismissed)) {
    }
    while (dialogs->answerOpen(std::nullopt)) {
    }
    MainRoadFixture::TearDown();
  }

  // Pops the oldest queued answer; returning nullopt on an empty queue is what keeps an alert
  // open.
  std::optional<engine::AlertButton> nextAlert() {
    if (alertAnswers.empty()) return std::nullopt;
    const auto answer = alertAnswers.front();
    alertAnswers.erase(alertAnswers.begin());
    return answer;
  }
  // An outer nullopt leaves the dialog open, while a queued std::nullopt answer cancels it, as the
  // rejected-offer test relies on.
  std::optional<engine::FileDialogs::Answer> nextSave() {
    if (saveAnswers.empty()) return std::nullopt;
    const auto answer = saveAnswers.front();
    saveAnswers.erase(saveAnswers.begin());
    return answer;
  }

  // WriteOnly truncates, so rewriting a name replaces the old content. A failed open is recorded
  // as a non-fatal failure and the path is still returned; the file closes at the end of scope, so
  // its bytes are on disk before the caller sends it.
  QString writeFile(const QString& name, const QByteArray& bytes) {
    const QString path = folder.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
  }
  static QByteArray readFile(const QString& path) {
    QFile file(path);
    // Gives an empty array both for a missing file and for an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  QStringList folderEntries() const {
    // Hidden is included so that the file being written during a receive is counted even if its
    // name starts with a dot.
    return QDir(folder.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
  }

  // Starts sending and keeps the result and the progress reports.
  struct Sending {
    // Stays empty until the send coroutine has finished.
    std::optional<FileSendResult> result;
    // Every fraction reported, in the order it was reported.
    std::vector<double> progress;
  };
  std::shared_ptr<Sending> startSending(const QString& path, ClientPtr target) {
    auto sending = std::make_shared<Sending>();
    // The coroutine lambda is invoked at once and its Task is discarded. It takes its inputs as
    // parameters rather than captures, because parameters are copied into the coroutine frame,
    // while captures would dangle once the temporary lambda is destroyed at the first suspension.
    // The shared Sending keeps the result reachable for the test afterwards.
    [](DesktopController& controller, QString file, ClientPtr client, std::shared_ptr<Sending> out) -> QCoro::Task<> {
      // Holds its own copy of the shared pointer, so reports can still land after startSending has
      // returned.
      auto progress = [out](double fraction) { out->progress.push_back(fraction); };
      out->result = co_await controller.sendFileToMobile(file, client, progress);
    }(*controller, path, std::move(target), sending);
    return sending;
  }

  // The phone has offered a file and the desktop has accepted it into `savePath`.
  void offerAccepted(PhoneClient& phone, const QString& savePath, std::int64_t size) {
    // Both answers are queued before the offer is sent, because the controller opens the alert as
    // soon as the request arrives and the save dialog as soon as Yes is given.
    alertAnswers.push_back(engine::AlertButton::Yes);
    saveAnswers.push_back(savePath);
    phone.send(QStringLiteral("file_transfer_request"), offer(QStringLiteral("incoming.bin"), size));
    // ASSERT inside a void helper only leaves the helper, so a caller carries on after a failure
    // here.
    ASSERT_TRUE(phone.waitFor(QStringLiteral("file_transfer_accepted")));
  }

  // Declared first, so it is built before the engine and destroyed after it.
  test::FakeNotificationServer notificationServer;
  engine::Engine engine;
  // Non-owning pointers to plugins that the engine holds, set in SetUp.
  engine::Alerts* alerts = nullptr;
  engine::FileDialogs* dialogs = nullptr;
  engine::Notifications* notifications = nullptr;
  // FIFO queues read by nextAlert and nextSave.
  std::vector<engine::AlertButton> alertAnswers;
  std::vector<engine::FileDialogs::Answer> saveAnswers;
  // (body, payload) of each notification shown.
  std::vector<std::pair<QString, QString>> notified;
  // Removed together with its contents when the fixture is destroyed.
  QTemporaryDir folder;
};

// ---- desktop to phone ----

TEST_F(FileTransferTest, SendsFilesOfEverySizeInOrderedChunksWithTheirBytesIntact) {
  // A signed-in phone; phone(false) gives one that has not signed in.
  auto phone = this->phone();
  const ClientPtr target = onlyClient();
  // Empty, shorter than one chunk, exactly one chunk, several chunks with a remainder, and over 3
  // MiB with an odd tail; the same file name is rewritten each round.
  for (const qsizetype size : {qsizetype(0), qsizetype(5), qsizetype(65536), qsizetype(200000), qsizetype(3 * 1048576 + 7)}) {
    SCOPED_TRACE(size);
    const QByteArray bytes = randomBytes(size);
    const QString path = writeFile(QStringLiteral("out.bin"), bytes);
    auto sending = startSending(path, target);

    const auto request = phone->waitFor(QStringLiteral("file_transfer_request"));
    ASSERT_TRUE(request);
    EXPECT_EQ((*request)["name"], "out.bin");
    EXPECT_EQ((*request)["size"], size);
    phone->send(QStringLiteral("file_transfer_accepted"));
    // The longer wait covers the biggest file.
    const auto end = phone->waitFor(QStringLiteral("file_transfer_end"), 20s);
    ASSERT_TRUE(end);
    EXPECT_EQ((*end)["name"], "out.bin");
    ASSERT_TRUE(waitUntil([&] { return sending->result.has_value(); }));
    EXPECT_EQ(sending->result->outcome, Outcome::Completed);

    QByteArray received;
    std::vector<qsizetype> chunkSizes;
    // Frames pile up across rounds and are cleared only at the end of a round.
    for (const QByteArray& frame : phone->binaryFrames()) {
      const auto plain = phone->crypto().decryptBinary(frame);
      ASSERT_TRUE(plain);
      chunkSizes.push_back(plain->size());
      received += *plain;
    }
    EXPECT_TRUE(received == bytes);
    // 200000 = 3 × 65536 + 3392, so only the last chunk is short.
    if (size == 200000) {
      EXPECT_EQ(chunkSizes, (std::vector<qsizetype>{65536, 65536, 65536, 3392}));
    }
    if (size == 0) {
      EXPECT_TRUE(sending->progress.empty());  // nothing to report: straight to the end
      continue;
    }
    ASSERT_FALSE(sending->progress.empty());
    // Non-decreasing fractions, with the final report at exactly 1.
    EXPECT_TRUE(std::is_sorted(sending->progress.begin(), sending->progress.end()));
    EXPECT_DOUBLE_EQ(sending->progress.back(), 1.0);
    EXPECT_GT(sending->progress.front(), 0.0);
    phone->clearBinaryFrames();
  }
}

TEST_F(FileTransferTest, DeclinedAndUnansweredOffersAreReportedAsSuchWithProgressZeroAndNoChunks) {
  auto phone = this->phone();
  const QString path = writeFile(QStringLiteral("out.bin"), randomBytes(1000));

  auto declined = startSending(path, onlyClient());
  ASSERT_TRUE(phone->waitFor(QStringLiteral("file_transfer_request")));
  phone->send(QStringLiteral("file_transfer_declined"));
  ASSERT_TRUE(waitUntil([&] { return declined->result.has_value(); }));
  EXPECT_EQ(declined->result->outcome, Outcome::Declined);
  // A send that never starts transferring still reports a single 0.0.
  EXPECT_EQ(declined->progress, std::vector<double>{0.0});

  // The scale stays raised for the rest of this test.
  RuntimeConfig::current().timeScale = 1000.0;  // the 120-s wait takes 120 ms
  auto unanswered = startSending(path, onlyClient());
  ASSERT_TRUE(waitUntil([&] { return unanswered->result.has_value(); }));
  EXPECT_EQ(unanswered->result->outcome, Outcome::NoAnswer);
  EXPECT_EQ(unanswered->progress, std::vector<double>{0.0});
  // Neither outcome produces chunks or an end.
  EXPECT_TRUE(phone->binaryFrames().empty());
  EXPECT_TRUE(phone->receivesNo(QStringLiteral("file_transfer_end")));
}

TEST_F(FileTransferTest, OnlyTheOfferedPhoneAnswersAndASecondSendIsRefused) {
  auto first = this->phone();
  const ClientPtr target = onlyClient();
  auto second = this->phone();
  const QString path = writeFile(QStringLiteral("out.bin"), randomBytes(1000));

  auto sending = startSending(path, target);
  ASSERT_TRUE(first->waitFor(QStringLiteral("file_transfer_request")));
  // The offer goes only to the target, and the other phone's accept is ignored, so the first send
  // is still waiting 200 ms later.
  EXPECT_TRUE(second->receivesNo(QStringLiteral("file_transfer_request"), 50ms));
  second->send(QStringLiteral("file_transfer_accepted"));
  EXPECT_FALSE(waitUntil([&] { return sending->result.has_value(); }, 200ms));

  // A second send while one is pending fails at once with a non-empty error.
  auto again = startSending(path, target);
  ASSERT_TRUE(waitUntil([&] { return again->result.has_value(); }));
  EXPECT_EQ(again->result->outcome, Outcome::Failed);
  EXPECT_FALSE(again->result->error.isEmpty());

  first->send(QStringLiteral("file_transfer_declined"));
  ASSERT_TRUE(waitUntil([&] { return sending->result.has_value(); }));
  EXPECT_EQ(sending->result->outcome, Outcome::Declined);
  EXPECT_TRUE(second->binaryFrames().empty());
}

TEST_F(FileTransferTest, ThePhoneLeavingOrAFileShrinkingFailsTheSendWithoutAnEnd) {
  auto phone = this->phone();
  // 1 << 20 is 1048576 bytes, many chunks.
  const QString path = writeFile(QStringLiteral("out.bin"), randomBytes(1 << 20));

  // The file shrinks after the first chunk: the phone never gets a short file as whole.
  auto sending = std::make_shared<Sending>();
  [](DesktopController& controller, QString file, ClientPtr client, std::shared_ptr<Sending> out) -> QCoro::Task<> {
    auto progress = [out, file](double fraction) {
      // The first report follows the first chunk, so the shrink to 100000 bytes happens mid-file
      // and the desktop then finds the file short of its offered size.
      if (out->progress.empty()) QFile::resize(file, 100000);
      out->progress.push_back(fraction);
    };
    out->result = co_await controller.sendFileToMobile(file, client, progress);
  }(*controller, path, onlyClient(), sending);
  ASSERT_TRUE(phone->waitFor(QStringLiteral("file_transfer_request")));
  phone->send(QStringLiteral("file_transfer_accepted"));
  ASSERT_TRUE(waitUntil([&] { return sending->result.has_value(); }));
  EXPECT_EQ(sending->result->outcome, Outcome::Failed);
  EXPECT_TRUE(phone->receivesNo(QStringLiteral("file_transfer_end")));

  // A missing file and a phone that is gone fail at once.
  auto missing = startSending(folder.filePath(QStringLiteral("none")), onlyClient());
  ASSERT_TRUE(waitUntil([&] { return missing->result.has_value(); }));
  EXPECT_EQ(missing->result->outcome, Outcome::Failed);

  // The string literal converts to a QByteArray of three bytes.
  auto waiting = startSending(writeFile(QStringLiteral("b.bin"), "abc"), onlyClient());
  ASSERT_TRUE(phone->waitFor(QStringLiteral("file_transfer_request")));
  // Closes after the offer but before any answer.
  phone->close();
  ASSERT_TRUE(waitUntil([&] { return waiting->result.has_value(); }));
  EXPECT_EQ(waiting->result->outcome, Outcome::Failed);
}

TEST_F(FileTransferTest, OffersGoOnlyToSignedInPhones) {
  // onlyClient still returns this connection, but a phone that has not signed in is refused an
  // offer.
  auto phone = this->phone(false);
  auto sending = startSending(writeFile(QStringLiteral("a.bin"), "abc"), onlyClient());
  ASSERT_TRUE(waitUntil([&] { return sending->result.has_value(); }));
  EXPECT_EQ(sending->result->outcome, Outcome::Failed);
  EXPECT_TRUE(phone->receivesNo(QStringLiteral("file_transfer_request"), 50ms));
}

TEST_F(FileTransferTest, APhoneThatStopsReadingIsWaitedForAndGetsTheWholeFile) {
  auto phone = this->phone();
  const ClientPtr target = onlyClient();
  // 20 MiB + 11 bytes.
  const QByteArray bytes = randomBytes(20 * 1048576 + 11);  // more than a phone may leave unread
  auto sending = startSending(writeFile(QStringLiteral("big.bin"), bytes), target);
  ASSERT_TRUE(phone->waitFor(QStringLiteral("file_transfer_request")));
  // A 1024-byte read buffer makes the phone's socket stop draining, so bytes back up on the
  // desktop side.
  phone->socket().setReadBufferSize(1024);
  phone->send(QStringLiteral("file_transfer_accepted"));

  // While the phone reads nothing, the desktop keeps only a few chunks for it.
  const QPointer<QWebSocket> channel = controller->clientChannels[target->id];
  ASSERT_TRUE(channel);
  qint64 mostUnsent = 0;
  // Samples the desktop's unsent bytes for 1.5 s, ending early if the channel disappears.
  waitUntil(
      [&] {
        if (channel) mostUnsent = std::max(mostUnsent, channel->bytesToWrite());
        return !channel;
      },
      1500ms);
  ASSERT_TRUE(channel) << "the phone was cut off";
  // The queue limit plus two chunks of slack for frames already handed to the socket.
  EXPECT_LE(mostUnsent, FileTransfer::kMaxQueuedBytes + 2 * FileTransfer::kChunkBytes);
  EXPECT_FALSE(sending->result.has_value());

  // 0 removes the limit, so the phone drains again.
  phone->socket().setReadBufferSize(0);
  ASSERT_TRUE(phone->waitFor(QStringLiteral("file_transfer_end"), 60s));
  ASSERT_TRUE(waitUntil([&] { return sending->result.has_value(); }));
  EXPECT_EQ(sending->result->outcome, Outcome::Completed);
  EXPECT_TRUE(phone->isConnected());
  QByteArray received;
  // value_or("?") turns a frame that fails to decrypt into bytes that fail the comparison instead
  // of a crash.
  for (const QByteArray& frame : phone->binaryFrames()) received += phone->crypto().decryptBinary(frame).value_or("?");
  EXPECT_TRUE(received == bytes);
}

// ---- phone to desktop ----

TEST_F(FileTransferTest, AskTheUserWithThePlainBaseNameAndSizeThenSaveAndNotify) {
  auto phone = this->phone();
  const QByteArray bytes = randomBytes(200000);
  const QString savePath = folder.filePath(QStringLiteral("report.pdf"));
  // An older file at the save path must survive until the transfer completes.
  writeFile(QStringLiteral("report.pdf"), "an older file that stays until the end");
  alertAnswers.push_back(engine::AlertButton::Yes);
  saveAnswers.push_back(savePath);

  // A path with directories is shown as its base name; 1500000 / 1048576 is about 1.4305, shown as
  // 1.43 MB.
  phone->send(QStringLiteral("file_transfer_request"), offer(QStringLiteral("notes/2024/report.pdf"), 1500000));
  ASSERT_TRUE(phone->waitFor(QStringLiteral("file_transfer_accepted")));
  ASSERT_EQ(alerts->shownAlerts().size(), 1u);
  EXPECT_EQ(alerts->shownAlerts()[0].title, QStringLiteral("Incoming File"));
  EXPECT_EQ(alerts->shownAlerts()[0].text,
            QStringLiteral("Vantor wants to send:\n\nreport.pdf (1.43 MB)\n\nDo you want to accept this file?"));
  ASSERT_EQ(dialogs->shownDialogs().size(), 1u);
  EXPECT_EQ(dialogs->shownDialogs()[0].title, QStringLiteral("Save received file"));
  EXPECT_EQ(dialogs->shownDialogs()[0].proposedName, QStringLiteral("report.pdf"));

  // The offered size was 1,500,000: 200,000 bytes and an end is a mismatch.
  phone->send(QStringLiteral("file_transfer_start"));
  // 200000 bytes go out as three 65536-byte chunks and one of 3392.
  for (qsizetype at = 0; at < bytes.size(); at += 65536) phone->sendEncryptedBinary(bytes.mid(at, 65536));
  phone->send(QStringLiteral("file_transfer_end"));
  // Rejected at the end because 200000 is not 1500000; the older file and the folder are
  // untouched.
  ASSERT_TRUE(phone->waitFor(QStringLiteral("file_transfer_rejected")));
  EXPECT_EQ(readFile(savePath), QByteArray("an older file that stays until the end"));
  EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("report.pdf")});
  EXPECT_TRUE(notified.empty());

  // The right size replaces the older file only at the end.
  offerAccepted(*phone, savePath, bytes.size());
  for (qsizetype at = 0; at < bytes.size(); at += 65536) phone->sendEncryptedBinary(bytes.mid(at, 65536));
  // Two entries: the older file and the one still being written beside it.
  ASSERT_TRUE(waitUntil([&] { return folderEntries().size() == 2; }));
  EXPECT_EQ(readFile(savePath), QByteArray("an older file that stays until the end"));
  phone->send(QStringLiteral("file_transfer_end"));
  ASSERT_TRUE(waitUntil([&] { return !notified.empty(); }));
  // Only after the end does the new content replace the older file, under the same name.
  EXPECT_TRUE(readFile(savePath) == bytes);
  EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("report.pdf")});
  EXPECT_EQ(notified[0].first, QStringLiteral("Successfully saved report.pdf"));
  EXPECT_EQ(notified[0].second, savePath);
}

TEST_F(FileTransferTest, NoCancelAndBadOffersAreRejected) {
  auto phone = this->phone();
  // The first offer is answered No and gets no dialog; the second is answered Yes, then its save
  // dialog is cancelled.
  alertAnswers = {engine::AlertButton::No, engine::AlertButton::Yes};
  saveAnswers = {std::nullopt};
  phone->send(QStringLiteral("file_transfer_request"), offer(QStringLiteral("a.txt"), 3));
  ASSERT_TRUE(phone->waitFor(QStringLiteral("file_transfer_rejected")));
  phone->send(QStringLiteral("file_transfer_request"), offer(QStringLiteral("C:\\Users\\me\\photo.jpg"), 3));
  ASSERT_TRUE(phone->waitFor(QStringLiteral("file_transfer_rejected")));
  ASSERT_EQ(dialogs->shownDialogs().size(), 1u);
  EXPECT_EQ(dialogs->shownDialogs()[0].proposedName, QStringLiteral("photo.jpg"));

  // Negative, fractional, string, null, too large and array sizes.
  const std::vector<engine::Value> badSizes = {-1, 1.5, "12", nullptr, 1e16, engine::Value::array()};
  for (const auto& size : badSizes) {
    SCOPED_TRACE(size.dump());
    phone->send(QStringLiteral("file_transfer_request"), offer(QStringLiteral("a.txt"), size));
    EXPECT_TRUE(phone->waitFor(QStringLiteral("file_transfer_rejected")));
  }
  // A payload that is an array instead of an object.
  phone->send(QStringLiteral("file_transfer_request"), engine::Value::array());
  EXPECT_TRUE(phone->waitFor(QStringLiteral("file_transfer_rejected")));
  // Bad offers are rejected before any alert, so the two earlier alerts are all there are.
  EXPECT_EQ(alerts->shownAlerts().size(), 2u);
  EXPECT_TRUE(folderEntries().empty());
}

TEST_F(FileTransferTest, ASecondOfferWhileOneIsOpenIsRefusedAndStrayChunksAreNotWritten) {
  auto sender = this->phone();
  auto other = this->phone();
  const QString savePath = folder.filePath(QStringLiteral("kept.bin"));

  // The alert stays open: the sender's chunks are dropped, a second offer is refused.
  sender->send(QStringLiteral("file_transfer_request"), offer(QStringLiteral("kept.bin"), 6));
  // No answer is queued, so the alert stays open.
  ASSERT_TRUE(waitUntil([&] { return alerts->openAlertCount() == 1; }));
  // Sent before acceptance; the saved file later holds only abcdef, so this chunk is dropped.
  sender->sendEncryptedBinary("early!");
  other->send(QStringLiteral("file_transfer_request"), offer(QStringLiteral("other.bin"), 6));
  ASSERT_TRUE(other->waitFor(QStringLiteral("file_transfer_rejected")));
  EXPECT_EQ(alerts->openAlertCount(), 1);

  // Queued before Yes, because the save dialog opens as soon as the alert is answered.
  saveAnswers.push_back(savePath);
  alerts->answerOpen(engine::AlertButton::Yes);
  ASSERT_TRUE(sender->waitFor(QStringLiteral("file_transfer_accepted")));
  // The other phone's chunk and end are ignored, since the open transfer belongs to the sender.
  other->sendEncryptedBinary("stray!");
  other->send(QStringLiteral("file_transfer_end"));
  sender->sendEncryptedBinary("abc");
  sender->sendEncryptedBinary("def");
  sender->send(QStringLiteral("file_transfer_end"));
  ASSERT_TRUE(waitUntil([&] { return !notified.empty(); }));
  EXPECT_EQ(readFile(savePath), QByteArray("abcdef"));
}

TEST_F(FileTransferTest, FailuresPartWayLeaveNoFileAndAnswerThePhone) {
  auto phone = this->phone();
  const QString savePath = folder.filePath(QStringLiteral("x.bin"));

  // More bytes than offered.
  offerAccepted(*phone, savePath, 4);
  // 5 bytes against an offer of 4 is rejected at once, without waiting for the end.
  phone->sendEncryptedBinary("12345");
  EXPECT_TRUE(phone->waitFor(QStringLiteral("file_transfer_rejected")));
  EXPECT_TRUE(folderEntries().empty());

  // A chunk that does not decrypt (bad padding under the right key). The IV's last
  // byte is changed: in CBC that changes the one block's last byte, the padding
  // length, to a value no padding has (11 ^ 0x5a), every time.
  offerAccepted(*phone, savePath, 100);
  QByteArray broken = phone->crypto().encryptBinary("hello");
  // Five bytes pad out to a single 16-byte block after the 16-byte IV.
  ASSERT_EQ(broken.size(), 32) << "the IV and one block";
  broken[15] = static_cast<char>(broken[15] ^ 0x5a);
  phone->sendRawBinary(broken);
  EXPECT_TRUE(phone->waitFor(QStringLiteral("file_transfer_rejected")));
  EXPECT_TRUE(waitForLog(QStringLiteral("❌ Desktop Decryption Error: ")));
  EXPECT_TRUE(folderEntries().empty());

  // The sender leaves part way; another phone leaving changes nothing before that.
  offerAccepted(*phone, savePath, 100);
  phone->sendEncryptedBinary("partial");
  auto bystander = this->phone();
  bystander->close();
  // The bystander's leaving is complete once one client remains, and the transfer is still open.
  ASSERT_TRUE(waitUntil([&] { return controller->connectedClients.value().size() == 1; }));
  EXPECT_TRUE(controller->fileTransfer().hasOpenFile());
  phone->close();
  // The sender's leaving removes the partial file and frees the slot.
  ASSERT_TRUE(waitForLog(QStringLiteral("Cleaned up dropped file transfer for 127.0.0.1")));
  EXPECT_TRUE(folderEntries().empty());
  EXPECT_FALSE(controller->fileTransfer().hasOpenFile());
  EXPECT_TRUE(notified.empty());
}

TEST_F(FileTransferTest, APhoneThatLeavesDuringTheSaveDialogGetsNothingWritten) {
  auto leaving = this->phone();
  alertAnswers.push_back(engine::AlertButton::Yes);  // the save dialog stays open
  leaving->send(QStringLiteral("file_transfer_request"), offer(QStringLiteral("gone.bin"), 3));
  ASSERT_TRUE(waitUntil([&] { return dialogs->openDialogCount() == 1; }));
  leaving->close();
  ASSERT_TRUE(waitForLog(QStringLiteral("Cleaned up dropped file transfer for 127.0.0.1")));
  // Answered only after the phone has gone, so nothing may be created for it.
  dialogs->answerOpen(folder.filePath(QStringLiteral("gone.bin")));
  ASSERT_TRUE(waitForLog(QStringLiteral("Client disconnected before accept completed; aborting.")));
  EXPECT_FALSE(controller->fileTransfer().hasOpenFile());
  EXPECT_TRUE(folderEntries().isEmpty()) << "no file, not even a temporary one";

  // The slot is free for the next phone.
  auto next = this->phone();
  offerAccepted(*next, folder.filePath(QStringLiteral("next.bin")), 3);
  next->sendEncryptedBinary("abc");
  next->send(QStringLiteral("file_transfer_end"));
  ASSERT_TRUE(waitUntil([&] { return !notified.empty(); }));
  EXPECT_EQ(readFile(folder.filePath(QStringLiteral("next.bin"))), QByteArray("abc"));
}

// A sender that goes quiet once its file was accepted loses the slot as one that
// leaves does: chunks keep the file open, pings do not, and the next phone gets in.
TEST_F(FileTransferTest, ASenderSilentForTheLimitIsDroppedAndTheNextPhoneGetsTheSlot) {
  RuntimeConfig::current().timeScale = 60;  // 60 s without a chunk becomes 1 s
  auto quiet = this->phone();
  auto next = this->phone();
  offerAccepted(*quiet, folder.filePath(QStringLiteral("quiet.bin")), 100);
  // Six 10-byte chunks 0.3 s apart span 1.8 s, longer than the scaled 1-s limit, and still stay
  // under the 100 bytes offered.
  for (int i = 0; i < 6; ++i) {
    quiet->sendEncryptedBinary("0123456789");
    waitUntil([] { return false; }, 300ms);
  }
  EXPECT_TRUE(controller->fileTransfer().hasOpenFile()) << "chunks 0.3 s apart keep it for longer than the limit";
  EXPECT_TRUE(quiet->receivesNo(QStringLiteral("file_transfer_rejected"), 0ms));

  std::optional<engine::Value> rejected;
  // Up to 25 pings 200 ms apart, about 5 s, give the silence limit time to pass.
  for (int i = 0; i < 25 && !rejected; ++i) {
    quiet->send(QStringLiteral("ping"));
    rejected = quiet->waitFor(QStringLiteral("file_transfer_rejected"), 200ms);
  }
  ASSERT_TRUE(rejected) << "only pings for longer than the limit";
  EXPECT_TRUE(waitForLog(QStringLiteral("Incoming file transfer failed: no data arrived from 127.0.0.1 for 60 s")));
  EXPECT_FALSE(controller->fileTransfer().hasOpenFile());
  EXPECT_TRUE(folderEntries().empty()) << "the partial file is removed";
  EXPECT_TRUE(notified.empty());

  offerAccepted(*next, folder.filePath(QStringLiteral("next.bin")), 3);
  next->sendEncryptedBinary("abc");
  next->send(QStringLiteral("file_transfer_end"));
  ASSERT_TRUE(waitUntil([&] { return !notified.empty(); }));
  EXPECT_EQ(readFile(folder.filePath(QStringLiteral("next.bin"))), QByteArray("abc"));
}

TEST_F(FileTransferTest, AReceivedFileKeepsItsWholeNameAndTakesTheUsersMode) {
  auto phone = this->phone();
  // 80 characters of three bytes each and ".txt": 244 bytes, a legal name.
  const QString name = QString(80, QChar(0x65E5)) + QStringLiteral(".txt");
  const QString savePath = folder.filePath(name);
  // The mask is set before any file is created and restored below.
  const mode_t previousMask = ::umask(027);
  offerAccepted(*phone, savePath, 6);
  phone->sendEncryptedBinary("abc");
  // Only the file being written exists at this point.
  ASSERT_TRUE(waitUntil([&] { return folderEntries().size() == 1; }));
  const QString temporary = folder.filePath(folderEntries().front());
  // The name of the file being written must also fit in 255 bytes.
  EXPECT_LE(QFile::encodeName(folderEntries().front()).size(), 255);
  const auto modeOf = [](const QString& path) {
    struct stat info {};
    // 01000 lies outside 0777, so a failed stat never equals an expected mode.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 0777 : 01000u;
  };
  EXPECT_EQ(modeOf(temporary), 0600u) << "owner-only while it is written";
  phone->sendEncryptedBinary("def");
  phone->send(QStringLiteral("file_transfer_end"));
  // The result is stored before asserting, so the umask is restored even when the wait fails.
  const bool notifiedInTime = waitUntil([&] { return !notified.empty(); });
  ::umask(previousMask);
  ASSERT_TRUE(notifiedInTime);
  EXPECT_EQ(readFile(savePath), QByteArray("abcdef"));
  EXPECT_EQ(folderEntries(), QStringList{name});
  // 0666 & ~027 = 0640.
  EXPECT_EQ(modeOf(savePath), 0640u) << "0666 under the user's mask 027";
}

// ---- the offer's fields ----

TEST(FileOfferTest, NamesAreReducedToASafeBaseName) {
  // Directory parts of either separator are cut, bidirectional and control characters are dropped,
  // names that end up empty or as dots fall back to received-file, and markup characters stay as
  // they are.
  const std::pair<QString, QString> cases[] = {
      {QStringLiteral("notes/2024/report.pdf"), QStringLiteral("report.pdf")},
      {QStringLiteral("C:\\Users\\me\\photo.jpg"), QStringLiteral("photo.jpg")},
      {QStringLiteral("a/b\\c/d.txt"), QStringLiteral("d.txt")},
      {QStringLiteral("evil\u202Etxt.exe"), QStringLiteral("eviltxt.exe")},
      {QStringLiteral("line\nbreak\t.txt"), QStringLiteral("linebreak.txt")},
      {QStringLiteral("dir/"), QStringLiteral("received-file")},
      {QStringLiteral(".."), QStringLiteral("received-file")},
      {QStringLiteral("x/."), QStringLiteral("received-file")},
      {QStringLiteral("<i>x.txt"), QStringLiteral("<i>x.txt")},
  };
  for (const auto& [offered, expected] : cases) {
    EXPECT_EQ(file_offer::sanitizedName(offered), expected) << offered.toStdString();
  }
  // 400 × é is 800 UTF-8 bytes, which must be cut to at most 255.
  EXPECT_LE(file_offer::sanitizedName(QString(400, QChar(0x00e9))).toUtf8().size(), 255);
  EXPECT_EQ(file_offer::megabytesText(1500000), QStringLiteral("1.43"));
  // Two decimals even for zero.
  EXPECT_EQ(file_offer::megabytesText(0), QStringLiteral("0.00"));
}

}  // namespace
}  // namespace glidex
