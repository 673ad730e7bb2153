#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

#include "app/core/services/desktop/connected_client.h"

namespace glidex {

class DesktopController;
class MessageData;

// How sending a file to a phone ended.
struct FileSendResult {
  enum class Outcome {
    Completed,  // every byte went out and "file_transfer_end" followed
    Declined,   // the phone said no
    NoAnswer,   // the phone did not answer within 120 s
    Failed,     // see error: no usable phone, another send running, the file, encryption, the phone left
  };
  Outcome outcome = Outcome::Failed;
  QString error;  // for Failed only
};

// Files both ways over a phone's control connection.
//
// Desktop to phone: an offer ("file_transfer_request" {name, size}), the answer of
// that phone within 120 s, the file as encrypted binary frames of at most 64 KiB in
// file order, then "file_transfer_end" {name}. After each frame the sender waits
// until the socket has handed on all but a few frames, so memory stays flat and a
// slow phone slows the sender.
//
// Phone to desktop: the offer, the user's yes/no and save dialog, the answer, then
// the chunks into a temporary file beside the chosen path, moved into place when
// "file_transfer_end" arrives with exactly the offered byte count. One incoming
// transfer at a time for the whole desktop; a second offer is refused at once.
// An accepted file that gets no chunk for 60 s is dropped as if its sender had
// left (and the sender is told), so a silent phone cannot keep the slot.
class FileTransfer {
 public:
  using Progress = std::function<void(double fraction)>;

  static constexpr std::int64_t kChunkBytes = 65536;
  static constexpr std::chrono::milliseconds kAnswerTimeout = std::chrono::seconds(120);
  // What may wait in the socket before the next piece is read.
  static constexpr std::int64_t kMaxQueuedBytes = 8 * kChunkBytes;
  // How long an accepted incoming file may go without a chunk (or its end).
  static constexpr std::chrono::milliseconds kChunkSilenceLimit = std::chrono::seconds(60);

  // An incoming file not yet complete when the program quits is dropped with its temporary file.
  explicit FileTransfer(DesktopController& controller);
  ~FileTransfer();
  FileTransfer(const FileTransfer&) = delete;
  FileTransfer& operator=(const FileTransfer&) = delete;

  // Offers the file to the phone and sends it once accepted. Progress goes from
  // above 0 to 1 after each frame (a file of 0 bytes reports none); a declined or
  // unanswered offer reports 0 once. Never throws.
  QCoro::Task<FileSendResult> sendFileToMobile(QString path, ClientPtr client, Progress onProgress);

  // "file_transfer_accepted" / "file_transfer_declined" from a phone.
  void onOfferAnswer(const ClientPtr& client, bool accepted);
  // "file_transfer_request" from a phone: the offer, the user's answer.
  QCoro::Task<> onOffer(ClientPtr client, const MessageData& data);
  // "file_transfer_end" from a phone.
  QCoro::Task<> onEnd(ClientPtr client);
  // A binary frame of a phone: a chunk of the open incoming file, or dropped.
  void onChunk(const ClientPtr& client, const QByteArray& frame);
  // The phone has gone: its incoming transfer is dropped, its outgoing offer ends.
  void onClientDisconnected(const ClientPtr& client);

  bool hasOpenFile() const;

  // The desktop's two answers to the pending offer.
  QCoro::Task<> _acceptFile();
  void _rejectFile();

 private:
  QCoro::Task<FileSendResult> streamFile(QString path, ClientPtr client, Progress onProgress);
  void failIncoming(const QString& reason);
  void clearIncoming();
  // (Re)starts the wait for the open file's next chunk.
  void expectChunk();
  bool stillConnected(const ClientPtr& client) const;
  void answerPhone(const ClientPtr& client, const QString& type);
  QCoro::Task<> showWindow();
  QCoro::Task<> hideWindow();

  DesktopController& controller_;
  bool sending_ = false;
  // Expires with this object: a coroutine resumed after the controller has gone
  // (its socket or timer fired during teardown) stops without touching it.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // Receives the application's quit notice.
  std::unique_ptr<QObject> context_;
  // Runs while an incoming file is open; restarted by each chunk written.
  std::unique_ptr<QTimer> silence_;
};

}  // namespace glidex
