/*
 * These end-to-end tests run the real program and drive a scripted phone through
 * file_transfer_request, accept or reject, binary chunks and file_transfer_end. They then check
 * the program's files folder, its captured log and the dialogs it recorded. Each test builds a
 * dialog script whose alerts and save-panel paths answer the program's prompts in order, and hands
 * it to start before any phone traffic. Because start can fail or skip from inside a helper, every
 * test returns at once when HasFatalFailure or IsSkipped holds.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <chrono>
#include <memory>

#include "tests/support/phone_client.h"
#include "tests/support/program_under_test.h"

namespace glidex::test {
namespace {

using std::chrono::seconds;

// Whole 32-bit words are filled at random, and the 0–3 trailing bytes are set from their index.
// For size 5, one random word covers bytes 0–3 and byte 4 becomes 4*7 = 28.
QByteArray randomBytes(qsizetype size) {
  QByteArray bytes(size, Qt::Uninitialized);
  QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
  for (qsizetype i = size / 4 * 4; i < size; ++i) bytes[i] = static_cast<char>(i * 7);
  return bytes;
}

// The name may carry a folder path; the tests expect only its last part in the alert and save
// panel (report.pdf, photo.jpg).
engine::Value offer(const std::string& name, std::int64_t size) {
  engine::Value data = engine::Value::object();
  data["name"] = name;
  data["size"] = size;
  return data;
}

// A phone sends files to the real program; its alerts and save panel are answered by script.
class FileTransferEndToEnd : public ::testing::Test {
 protected:
  // The dialog script and log capture must be set before the program starts. The skip comes after
  // the handshake because only auth needs the Secret Service session.
  void start(const QByteArray& dialogScript) {
    ASSERT_TRUE(program.writeDialogScript(dialogScript));
    program.captureLog();
    ASSERT_TRUE(program.start());
    ASSERT_TRUE(program.waitForControlPort());
    phone = std::make_unique<PhoneClient>();
    ASSERT_TRUE(phone->connectTo(program.controlPort()));
    ASSERT_TRUE(phone->handshake(QStringLiteral("E2E Phone"), seconds(10)));
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
      GTEST_SKIP() << "no Secret Service session (run under scripts/with-test-session.sh)";
    }
    ASSERT_TRUE(phone->auth(std::nullopt, seconds(15)));
  }

  // The last chunk is whatever remains, so 200000 bytes in 65536-byte chunks go as three full
  // chunks and one of 3392.
  void sendInChunks(const QByteArray& bytes, qsizetype chunk) {
    for (qsizetype at = 0; at < bytes.size(); at += chunk) phone->sendEncryptedBinary(bytes.mid(at, chunk));
  }

  QString saved(const QString& name) const { return QDir(program.filesDir()).filePath(name); }
  // Hidden files are listed too, so a partial file kept under a dot name would still count.
  QStringList folderEntries() const {
    return QDir(program.filesDir()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
  }
  // An unreadable file yields empty bytes, so a byte comparison fails instead of throwing.
  static QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  ProgramUnderTest program;
  std::unique_ptr<PhoneClient> phone;
};

TEST_F(FileTransferEndToEnd, FilesOfEverySizeArriveWithTheirBytesIntact) {
  // The chunk sizes differ from the file sizes on purpose: 5 MiB + 3 goes as 80 full chunks plus
  // one of 3 bytes, while 200000 splits evenly into 20 chunks of 10000.
  const qsizetype sizes[] = {5, 65536, 200000, 5 * 1048576 + 3};
  const qsizetype phoneChunks[] = {65536, 65536, 10000, 65536};
  // This builds a JSON array of four absolute save paths, one per save panel, in offer order.
  QByteArray files = "[";
  for (int i = 0; i < 4; ++i) {
    files += (i ? ",\"" : "\"") + saved(QStringLiteral("file%1.bin").arg(i)).toUtf8() + "\"";
  }
  // Each accepted offer shows an alert and then a save panel, which is why eight dialogs are
  // expected below.
  start(R"({"alerts": ["yes", "yes", "yes", "yes"], "files": )" + files + "]}");
  if (HasFatalFailure() || IsSkipped()) return;

  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(sizes[i]);
    const QByteArray bytes = randomBytes(sizes[i]);
    phone->send(QStringLiteral("file_transfer_request"),
                offer("phone/folder/file" + std::to_string(i) + ".bin", sizes[i]));
    ASSERT_TRUE(phone->waitFor(QStringLiteral("file_transfer_accepted"), seconds(10)));
    phone->send(QStringLiteral("file_transfer_start"));
    sendInChunks(bytes, phoneChunks[i]);
    phone->send(QStringLiteral("file_transfer_end"));
    const QString path = saved(QStringLiteral("file%1.bin").arg(i));
    // The test waits for the full size before comparing bytes, then waits for the success log line
    // so the next offer does not overlap this transfer.
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(path).size() == sizes[i]; }, seconds(20)));
    EXPECT_TRUE(readFile(path) == bytes);
    ASSERT_TRUE(waitUntil([&] {
      return program.output().contains(QStringLiteral("Successfully saved file%1.bin").arg(i));
    }));
  }
  EXPECT_EQ(folderEntries().size(), 4);

  const QByteArrayList dialogs = program.shownDialogs();
  ASSERT_EQ(dialogs.size(), 8);
  const auto alert = engine::Value::parse(dialogs[0].toStdString());
  EXPECT_EQ(alert["title"], "Incoming File");
  // Five bytes round to 0.00 MB.
  EXPECT_EQ(alert["text"], "Vantor wants to send:\n\nfile0.bin (0.00 MB)\n\nDo you want to accept this file?");
  const auto save = engine::Value::parse(dialogs[1].toStdString());
  EXPECT_EQ(save["kind"], "save");
  EXPECT_EQ(save["title"], "Save received file");
  EXPECT_EQ(save["proposedName"], "file0.bin");
}

TEST_F(FileTransferEndToEnd, RefusedOrFailedTransfersLeaveNoFile) {
  const QByteArray target = saved(QStringLiteral("target.bin")).toUtf8();
  // The null save path cancels the panel for the second offer; the two later offers both save to
  // target.bin.
  start(R"({"alerts": ["no", "yes", "yes", "yes"], "files": [null, ")" + target + R"(", ")" + target + R"("]})");
  if (HasFatalFailure() || IsSkipped()) return;

  // No, then Yes with the save panel cancelled.
  phone->send(QStringLiteral("file_transfer_request"), offer("notes/2024/report.pdf", 1500000));
  // An alert answered "no" rejects the offer.
  ASSERT_TRUE(phone->waitFor(QStringLiteral("file_transfer_rejected"), seconds(10)));
  phone->send(QStringLiteral("file_transfer_request"), offer("C:\\Users\\me\\photo.jpg", 10));
  // A "yes" followed by a cancelled save panel also ends in a rejection.
  ASSERT_TRUE(phone->waitFor(QStringLiteral("file_transfer_rejected"), seconds(10)));

  // Fewer bytes than offered, then the end: refused, nothing at the path.
  phone->send(QStringLiteral("file_transfer_request"), offer("target.bin", 300000));
  ASSERT_TRUE(phone->waitFor(QStringLiteral("file_transfer_accepted"), seconds(10)));
  // Only 200000 of the 300000 offered bytes are sent.
  sendInChunks(randomBytes(200000), 65536);
  phone->send(QStringLiteral("file_transfer_end"));
  ASSERT_TRUE(phone->waitFor(QStringLiteral("file_transfer_rejected"), seconds(10)));
  EXPECT_TRUE(folderEntries().isEmpty());

  // The phone leaves part way: the partial file goes.
  phone->send(QStringLiteral("file_transfer_request"), offer("target.bin", 300000));
  ASSERT_TRUE(phone->waitFor(QStringLiteral("file_transfer_accepted"), seconds(10)));
  sendInChunks(randomBytes(200000), 65536);
  // The test waits until the partial file exists, so the cleanup after close has something real to
  // remove.
  ASSERT_TRUE(waitUntil([&] { return !folderEntries().isEmpty(); }));
  phone->close();
  ASSERT_TRUE(waitUntil([&] { return program.output().contains(QStringLiteral("Cleaned up dropped file transfer for")); }));
  EXPECT_TRUE(folderEntries().isEmpty());
  EXPECT_FALSE(program.output().contains(QStringLiteral("Successfully saved")));

  const QByteArrayList dialogs = program.shownDialogs();
  // Dialogs 0 and 1 are the two alerts, and dialog 2 is the save panel for the Windows-style path,
  // whose folders were dropped.
  ASSERT_GE(dialogs.size(), 3);
  EXPECT_EQ(engine::Value::parse(dialogs[0].toStdString())["text"],
            "Vantor wants to send:\n\nreport.pdf (1.43 MB)\n\nDo you want to accept this file?");
  EXPECT_EQ(engine::Value::parse(dialogs[2].toStdString())["proposedName"], "photo.jpg");
}

// A phone whose file was accepted and that then sends only pings loses the slot
// once no chunk has come for the limit (60 s, shortened here); another phone's
// offer, refused while the slot was held, is then taken.
TEST_F(FileTransferEndToEnd, ASilentSenderLosesTheSlotToTheNextPhone) {
  program.setEnvironment(QStringLiteral("GLIDEX_TIME_SCALE"), QStringLiteral("30"));  // the limit becomes 2 s
  const QByteArray quietPath = saved(QStringLiteral("quiet.bin")).toUtf8();
  const QByteArray nextPath = saved(QStringLiteral("next.bin")).toUtf8();
  start(R"({"alerts": ["yes", "yes"], "files": [")" + quietPath + R"(", ")" + nextPath + R"("]})");
  if (HasFatalFailure() || IsSkipped()) return;

  phone->send(QStringLiteral("file_transfer_request"), offer("quiet.bin", 1000));
  ASSERT_TRUE(phone->waitFor(QStringLiteral("file_transfer_accepted"), seconds(10)));
  // Accepting creates the file before any chunk arrives.
  ASSERT_TRUE(waitUntil([&] { return !folderEntries().isEmpty(); })) << "the partial file";

  PhoneClient other;
  ASSERT_TRUE(other.connectTo(program.controlPort()));
  ASSERT_TRUE(other.handshake(QStringLiteral("Other Phone"), seconds(10)));
  ASSERT_TRUE(other.auth(std::nullopt, seconds(15)));
  other.send(QStringLiteral("file_transfer_request"), offer("next.bin", 3));
  // While the first phone holds the slot, another phone's offer is rejected with no alert shown.
  ASSERT_TRUE(other.waitFor(QStringLiteral("file_transfer_rejected"), seconds(10))) << "the slot is held";

  std::optional<engine::Value> rejected;
  // The loop polls up to 40 times 250 ms, about 10 s, well past the 2 s limit. The pings show that
  // traffic which is not a chunk does not keep the slot.
  for (int i = 0; i < 40 && !rejected; ++i) {
    phone->send(QStringLiteral("ping"));
    rejected = phone->waitFor(QStringLiteral("file_transfer_rejected"), std::chrono::milliseconds(250));
  }
  ASSERT_TRUE(rejected) << "nothing but pings for longer than the limit";
  // Only the slot is lost; the silent phone stays connected.
  EXPECT_TRUE(phone->isConnected());
  EXPECT_TRUE(folderEntries().isEmpty());
  EXPECT_TRUE(program.output().contains(QStringLiteral("no data arrived from 127.0.0.1")));

  // The same offer that was refused earlier is accepted once the slot is free.
  other.send(QStringLiteral("file_transfer_request"), offer("next.bin", 3));
  ASSERT_TRUE(other.waitFor(QStringLiteral("file_transfer_accepted"), seconds(10)));
  other.sendEncryptedBinary("abc");
  other.send(QStringLiteral("file_transfer_end"));
  ASSERT_TRUE(waitUntil([&] { return readFile(saved(QStringLiteral("next.bin"))) == "abc"; }, seconds(10)));
  EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("next.bin")});
}

}  // namespace
}  // namespace glidex::test
