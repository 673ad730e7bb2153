/*
 * Moves files in both directions between the desktop and a connected phone over the phone's
 * encrypted socket. Sending offers the file, waits on an OutgoingOffer that onOfferAnswer or
 * onClientDisconnected resolves, then streams encrypted chunks, waiting for the socket to drain
 * between them, and finishes with an end message. Receiving records the offer in the controller's
 * pending fields, asks the user, opens an IncomingFile on acceptance, feeds it from onChunk under
 * a silence timer and commits it in onEnd. clearIncoming resets all of the shared receive state at
 * once. After each await the coroutines check a weak reference to alive_ and return without
 * touching members once it has expired.
 */
#include "app/core/services/desktop/file_transfer.h"

#include <QCoreApplication>
#include <QFile>
#include <QWebSocket>
#include <algorithm>
#include <memory>
#include <utility>

#include "app/core/services/desktop/file_offer.h"
#include "app/core/services/desktop/incoming_file.h"
#include "app/core/services/desktop/message_data.h"
#include "app/core/services/desktop/message_dispatcher.h"
#include "app/core/services/desktop/outgoing_offer.h"
#include "app/core/services/desktop/socket_drain.h"
#include "app/core/services/desktop_controller.h"
#include "app/core/services/notification_service.h"
#include "app/core/utils/encryption_utils.h"
#include "app/core/utils/runtime_config.h"
#include "engine/engine.h"
#include "engine/plugins/alerts.h"
#include "engine/plugins/file_dialogs.h"
#include "engine/plugins/window_manager.h"

namespace glidex {
namespace {

using Outcome = FileSendResult::Outcome;

FileSendResult ended(Outcome outcome) {
  FileSendResult result;
  result.outcome = outcome;
  return result;
}

FileSendResult failed(QString error) {
  FileSendResult result = ended(Outcome::Failed);
  result.error = std::move(error);
  return result;
}

QString describe(const std::exception& error) { return QString::fromUtf8(error.what()); }

// Returns null when there is no engine or no window manager plugin, so showWindow and hideWindow
// then do nothing.
engine::WindowManager* windowManager() {
  if (!engine::Engine::exists() || !engine::Engine::instance().hasPlugin<engine::WindowManager>()) return nullptr;
  return &engine::Engine::instance().plugin<engine::WindowManager>();
}

}  // namespace

// context_ is the receiver of both connections below, so their lambdas stop being called once it
// is destroyed along with this object.
FileTransfer::FileTransfer(DesktopController& controller)
    : controller_(controller), context_(std::make_unique<QObject>()), silence_(std::make_unique<QTimer>()) {
  silence_->setSingleShot(true);
  // Fires only after the scaled kChunkSilenceLimit passes with no restart from expectChunk; if no
  // file is open by then, it does nothing.
  QObject::connect(silence_.get(), &QTimer::timeout, context_.get(), [this] {
    if (!hasOpenFile()) return;
    const ClientPtr sender = controller_.pendingFileSender;
    failIncoming(QStringLiteral("no data arrived from ") + (sender ? sender->ip : QStringLiteral("the phone")) +
                 QStringLiteral(" for %1 s").arg(std::chrono::duration_cast<std::chrono::seconds>(kChunkSilenceLimit).count()));
  });
  // The process ends without tearing the services down: the file goes here, on
  // every way out that passes the event loop's end (the tray's Quit, a signal).
  if (auto* application = QCoreApplication::instance()) {
    QObject::connect(application, &QCoreApplication::aboutToQuit, context_.get(),
                     [this] { controller_.incomingSink.reset(); });
  }
}

FileTransfer::~FileTransfer() = default;

// ---- desktop to phone ----

QCoro::Task<FileSendResult> FileTransfer::sendFileToMobile(QString path, ClientPtr client, Progress onProgress) {
  // An empty callback is replaced by a no-op so that later progress calls need no check.
  if (!onProgress) onProgress = [](double) {};
  // Taken before any await so that sending_ is left alone if the service is destroyed while the
  // send is running.
  const std::weak_ptr<bool> alive = alive_;
  if (!client || !stillConnected(client)) co_return failed(QStringLiteral("No phone is connected"));
  if (!controller_.dispatcher().canPush(*client)) {
    co_return failed(QStringLiteral("The phone has not completed its secure connection and sign-in"));
  }
  // One send at a time: a second offer would leave the first without its answer.
  if (sending_) co_return failed(QStringLiteral("Another file is being sent"));
  sending_ = true;
  FileSendResult result;
  try {
    // Anything thrown while streaming becomes a Failed result carrying the exception's text, and
    // sending_ is still cleared after it.
    result = co_await streamFile(std::move(path), std::move(client), std::move(onProgress));
  } catch (const std::exception& error) {
    result = failed(describe(error));
  }
  if (!alive.expired()) sending_ = false;
  co_return result;
}

QCoro::Task<FileSendResult> FileTransfer::streamFile(QString path, ClientPtr client, Progress onProgress) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
    co_return failed(QStringLiteral("Cannot read ") + path + QStringLiteral(": ") + file.errorString());
  }
  // The size is read once: the loop sends exactly this many bytes, so growth after opening is not
  // sent and shrinking ends in a failure.
  const std::int64_t length = file.size();
  const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);

  engine::Value offerData = engine::Value::object();
  offerData["name"] = name.toStdString();
  offerData["size"] = length;
  // The answer wait is scaled by the runtime config. The offer is published in fileAnswer before
  // the request goes out, so that onOfferAnswer and onClientDisconnected can resolve it.
  auto offer = std::make_shared<OutgoingOffer>(client, RuntimeConfig::current().scaled(kAnswerTimeout));
  controller_.fileAnswer = offer;
  controller_.dispatcher()._sendToClient(*client, QStringLiteral("file_transfer_request"), offerData);
  const std::weak_ptr<bool> alive = alive_;
  const OutgoingOffer::Answer answer = co_await offer->answer();
  if (alive.expired()) co_return failed(QStringLiteral("The control service stopped"));
  // Cleared only while it is still this offer, so a newer one stored in the meantime is kept.
  if (controller_.fileAnswer == offer) controller_.fileAnswer.reset();

  switch (answer) {
    case OutgoingOffer::Answer::Accepted:
      break;
    case OutgoingOffer::Answer::Declined:
      // A decline or a missing answer resets progress to zero and is reported as its own outcome
      // rather than as a failure.
      onProgress(0.0);
      co_return ended(Outcome::Declined);
    case OutgoingOffer::Answer::NoAnswer:
      onProgress(0.0);
      co_return ended(Outcome::NoAnswer);
    case OutgoingOffer::Answer::Disconnected:
      co_return failed(QStringLiteral("The phone disconnected"));
  }

  // One buffer is reused for every chunk; it is not zero-filled because each read overwrites the
  // part that is sent.
  QByteArray piece(static_cast<qsizetype>(kChunkBytes), Qt::Uninitialized);
  std::int64_t sent = 0;
  // A zero-length file skips the loop entirely: no chunk and no progress call, only the end
  // message.
  while (sent < length) {
    // The last read takes only the remainder: with a length of 10 and chunks of 4, the reads are
    // 4, 4 and 2.
    const qint64 wanted = std::min<std::int64_t>(kChunkBytes, length - sent);
    const qint64 got = file.read(piece.data(), wanted);
    // Fewer bytes than were offered is a failure too: the phone must not get a short file as whole.
    if (got < 0) co_return failed(QStringLiteral("Reading the file failed: ") + file.errorString());
    if (got == 0) co_return failed(QStringLiteral("The file became shorter while it was being sent"));

    QWebSocket* socket = client->channel.data();
    // Checked before every chunk, because the client may have been replaced or its socket closed
    // during the previous drain wait.
    if (!stillConnected(client) || !socket || socket->state() != QAbstractSocket::ConnectedState) {
      co_return failed(QStringLiteral("The phone disconnected"));
    }
    QByteArray frame;
    try {
      // Each chunk is encrypted separately with the client's session and sent as one binary
      // message; only the first got bytes of the buffer are used.
      frame = EncryptionUtils::encryptBytes(client->clientSession, QByteArrayView(piece.constData(), got));
    } catch (const EncryptionError& error) {
      co_return failed(QStringLiteral("Encrypting the file failed: ") + describe(error));
    }
    // An empty result from encryptBytes is reported as a missing session key.
    if (frame.isEmpty()) co_return failed(QStringLiteral("Encrypting the file failed: no session key"));
    socket->sendBinaryMessage(frame);
    sent += got;
    // Progress is the fraction sent so far: 4 of 10 bytes reports 0.4, and the last chunk reports
    // 1.0.
    onProgress(static_cast<double>(sent) / static_cast<double>(length));

    // The next read waits until SocketDrain reports the socket drained against the kMaxQueuedBytes
    // bound, so chunks are not queued faster than the socket sends them.
    SocketDrain drain(socket, kMaxQueuedBytes);
    co_await drain.drained();
    if (alive.expired()) co_return failed(QStringLiteral("The control service stopped"));
  }
  if (!stillConnected(client)) co_return failed(QStringLiteral("The phone disconnected"));
  engine::Value endData = engine::Value::object();
  endData["name"] = name.toStdString();
  // The end message carries only the name; the size went out with the offer.
  controller_.dispatcher()._sendToClient(*client, QStringLiteral("file_transfer_end"), endData);
  co_return ended(Outcome::Completed);
}

void FileTransfer::onOfferAnswer(const ClientPtr& client, bool accepted) {
  // Only the phone the offer went to answers it; anyone else changes nothing.
  const auto& offer = controller_.fileAnswer;
  // An offer that is no longer waiting (already answered, timed out or disconnected) ignores late
  // answers.
  if (!offer || !offer->waiting() || offer->client() != client) return;
  offer->complete(accepted ? OutgoingOffer::Answer::Accepted : OutgoingOffer::Answer::Declined);
}

// ---- phone to desktop ----

QCoro::Task<> FileTransfer::onOffer(ClientPtr client, const MessageData& data) {
  if (!controller_.dispatcher().canPush(*client)) co_return;  // only keyed, signed-in phones offer files
  if (controller_.pendingFileSender) {
    // The user is answering another offer, or a file is arriving: never take it over.
    controller_.log.warning(QStringLiteral("Refused a file offer from ") + client->ip +
                            QStringLiteral(": another file transfer is in progress"));
    answerPhone(client, QStringLiteral("file_transfer_rejected"));
    co_return;
  }
  const engine::Value& raw = data.raw();
  // find is only called on an object; any other payload counts as a missing name.
  const auto nameIt = raw.is_object() ? raw.find("name") : raw.end();
  const auto size = file_offer::offeredSize(raw);
  // A refusal answers the phone at once and leaves no pending state behind.
  if (nameIt == raw.end() || !nameIt->is_string() || !size) {
    controller_.log.warning(QStringLiteral("Refused a file offer from ") + client->ip +
                            QStringLiteral(": it needs a text \"name\" and a whole, non-negative \"size\""));
    answerPhone(client, QStringLiteral("file_transfer_rejected"));
    co_return;
  }

  const QString name = file_offer::sanitizedName(QString::fromStdString(nameIt->get<std::string>()));
  controller_.pendingFileName = name;
  // Setting pendingFileSender claims the single slot: later offers are refused until clearIncoming
  // resets it.
  controller_.pendingFileSender = client;
  controller_.pendingFileSize = *size;

  const std::weak_ptr<bool> alive = alive_;
  // The window is shown so that the prompt can be seen, and it is hidden again at the end,
  // whatever the answer was.
  co_await showWindow();
  if (alive.expired()) co_return;
  const QString title = QStringLiteral("Incoming File");
  const QString text = QStringLiteral("Vantor wants to send:\n\n") + name + QStringLiteral(" (") +
                       file_offer::megabytesText(*size) + QStringLiteral(" MB)\n\nDo you want to accept this file?");
  // Starts as Dismissed, so a prompt that fails counts as a refusal.
  engine::AlertButton button = engine::AlertButton::Dismissed;
  try {
    auto& alerts = engine::Engine::instance().plugin<engine::Alerts>();
    button = co_await alerts.showYesNo(title, text);
  } catch (const std::exception& error) {
    controller_.log.error(QStringLiteral("Failed to ask about the incoming file: ") + describe(error));
  }
  if (alive.expired()) co_return;

  if (controller_.pendingFileSender != client) {
    // The phone left while the user was deciding: the answer applies to nothing.
    controller_.log.warning(QStringLiteral("File offer from ") + client->ip +
                            QStringLiteral(" ended before it was answered"));
  } else if (button == engine::AlertButton::Yes) {
    // _acceptFile awaits a save dialog, so alive is checked again after it returns.
    co_await _acceptFile();
    if (alive.expired()) co_return;
  } else {
    _rejectFile();
  }
  co_await hideWindow();
}

QCoro::Task<> FileTransfer::_acceptFile() {
  // Nothing is done when the pending offer was cleared before acceptance began.
  if (!controller_.pendingFileName || !controller_.pendingFileSender) co_return;
  const ClientPtr sender = controller_.pendingFileSender;
  const QString proposed = *controller_.pendingFileName;
  const QString title = QStringLiteral("Save received file");
  const std::weak_ptr<bool> alive = alive_;
  std::optional<QString> path;
  try {
    auto& dialogs = engine::Engine::instance().plugin<engine::FileDialogs>();
    // A dialog that throws leaves path empty, which rejects the offer below.
    path = co_await dialogs.saveFile(title, proposed);
  } catch (const std::exception& error) {
    controller_.log.error(QStringLiteral("Save panel failed: ") + describe(error));
  }
  if (alive.expired()) co_return;
  if (!path || path->isEmpty()) {
    _rejectFile();
    co_return;
  }
  // The sender may have left during the dialog; onClientDisconnected has then already cleared the
  // slot, so nothing is sent.
  if (controller_.pendingFileSender != sender) {
    controller_.log.warning(QStringLiteral("Client disconnected before accept completed; aborting."));
    co_return;
  }
  try {
    // IncomingFile writes to a temporary path and takes the offered size as its expected length;
    // value_or(0) applies only if the size was cleared.
    auto sink = std::make_unique<IncomingFile>(*path, controller_.pendingFileSize.value_or(0));
    controller_.incomingFile = sink->temporaryPath();
    controller_.incomingSink = std::move(sink);
  } catch (const std::exception& error) {
    controller_.log.error(QStringLiteral("Cannot save the received file: ") + describe(error));
    _rejectFile();
    co_return;
  }
  controller_.incomingSavePath = *path;
  // The silence timer starts before the phone is told to send, so a phone that never sends
  // anything is failed after the limit.
  expectChunk();
  // Acceptance is sent only after the sink exists, so the first chunk always finds an open file.
  answerPhone(sender, QStringLiteral("file_transfer_accepted"));
}

void FileTransfer::_rejectFile() {
  // Copied first because clearIncoming resets pendingFileSender.
  const ClientPtr sender = controller_.pendingFileSender;
  clearIncoming();
  if (sender) answerPhone(sender, QStringLiteral("file_transfer_rejected"));
}

void FileTransfer::onChunk(const ClientPtr& client, const QByteArray& frame) {
  // Written only from the accepted sender, once its file is open.
  if (!client->encrypted || !hasOpenFile() || controller_.pendingFileSender != client) return;
  QByteArray plain;
  try {
    plain = EncryptionUtils::decryptBytes(client->clientSession, frame);
  } catch (const EncryptionError& error) {
    controller_.log.error(QStringLiteral("❌ Desktop Decryption Error: ") + describe(error));
    failIncoming(QStringLiteral("a chunk did not decrypt"));
    return;
  }
  // An empty plaintext is ignored and does not restart the silence timer.
  if (plain.isEmpty()) return;
  // append reports whether the bytes still fit the offered size; each chunk written restarts the
  // silence timer.
  switch (controller_.incomingSink->append(plain)) {
    case IncomingFile::Append::Written:
      expectChunk();
      return;
    case IncomingFile::Append::TooLarge:
      failIncoming(QStringLiteral("more bytes arrived than were offered"));
      return;
    case IncomingFile::Append::WriteFailed:
      failIncoming(QStringLiteral("writing the file failed: ") + controller_.incomingSink->errorString());
      return;
  }
}

QCoro::Task<> FileTransfer::onEnd(ClientPtr client) {
  // Ignored unless it comes from the current sender with an open file, which also drops a second
  // end that arrives during the commit.
  if (controller_.pendingFileSender != client || !hasOpenFile()) co_return;
  const std::int64_t received = controller_.incomingSink->received();
  const std::int64_t expected = controller_.incomingSink->expected();
  // For example, 8 of 10 offered bytes fails the transfer and removes the partial file.
  if (received != expected) {
    failIncoming(QStringLiteral("%1 of %2 offered bytes arrived").arg(received).arg(expected));
    co_return;
  }
  // Taken out of the slot while it goes to the disk: later chunks find no open
  // file, the sender keeps the slot, and its leaving cannot drop a complete file.
  const std::unique_ptr<IncomingFile> sink = std::move(controller_.incomingSink);
  controller_.incomingFile.reset();
  silence_->stop();
  // Read before the await, because a clearIncoming during the commit would reset it.
  const QString path = controller_.incomingSavePath.value_or(QString());
  const std::weak_ptr<bool> alive = alive_;
  const std::optional<QString> error = co_await sink->commit();
  if (alive.expired()) co_return;
  // The sender may have left during the commit; the slot is cleared only while this client still
  // holds it.
  const bool stillPending = controller_.pendingFileSender == client;
  if (error) {
    controller_.log.warning(QStringLiteral("Incoming file transfer failed: moving the file into place failed: ") + *error);
    if (stillPending) clearIncoming();
    // Only a phone that is still connected is told that the file was refused.
    if (stillConnected(client)) answerPhone(client, QStringLiteral("file_transfer_rejected"));
    co_return;
  }
  if (stillPending) clearIncoming();
  // The notification shows only the base name and uses the full saved path.
  co_await NotificationService::showFileReceivedNotification(file_offer::lastPathComponent(path), path);
}

void FileTransfer::onClientDisconnected(const ClientPtr& client) {
  // Compared by id, so any ClientPtr for the same client matches.
  if (controller_.pendingFileSender && controller_.pendingFileSender->id == client->id) {
    clearIncoming();  // removes the partial file
    controller_.log.warning(QStringLiteral("Cleaned up dropped file transfer for ") + client->ip);
  }
  const auto& offer = controller_.fileAnswer;
  // A send still waiting for this phone's answer is resolved as Disconnected, so streamFile does
  // not wait for the timeout.
  if (offer && offer->waiting() && offer->client()->id == client->id) {
    offer->complete(OutgoingOffer::Answer::Disconnected);
  }
}

// The sink is moved out during a commit, so this is also false while the file goes to disk.
bool FileTransfer::hasOpenFile() const { return controller_.incomingSink && controller_.incomingSink->isOpen(); }

void FileTransfer::failIncoming(const QString& reason) {
  const ClientPtr sender = controller_.pendingFileSender;
  clearIncoming();
  controller_.log.warning(QStringLiteral("Incoming file transfer failed: ") + reason);
  // stillConnected keeps messages from going to a client that has been replaced or removed.
  if (sender && stillConnected(sender)) answerPhone(sender, QStringLiteral("file_transfer_rejected"));
}

// Restarting a running single-shot timer resets its countdown, so the limit applies to each gap
// between chunks rather than to the whole file.
void FileTransfer::expectChunk() { silence_->start(RuntimeConfig::current().scaled(kChunkSilenceLimit)); }

// Resets all of the receive state together; every path that ends a receive passes through here, so
// no stale sender blocks later offers.
void FileTransfer::clearIncoming() {
  silence_->stop();
  controller_.incomingSink.reset();  // an uncommitted file removes itself
  controller_.incomingFile.reset();
  controller_.incomingSavePath.reset();
  controller_.pendingFileSender.reset();
  controller_.pendingFileName.reset();
  controller_.pendingFileSize.reset();
}

bool FileTransfer::stillConnected(const ClientPtr& client) const {
  // True only while the controller still lists this very object under its id; a reconnect under
  // the same id gives a different pointer and counts as gone.
  return controller_.findClient(client->id) == client;
}

void FileTransfer::answerPhone(const ClientPtr& client, const QString& type) {
  // Replies carry an empty object; the message type alone is the answer.
  controller_.dispatcher()._sendToClient(*client, type, engine::Value::object());
}

QCoro::Task<> FileTransfer::showWindow() {
  try {
    if (auto* windows = windowManager()) co_await windows->show();
  } catch (const std::exception& error) {
    controller_.log.warning(QStringLiteral("Failed to show window for file prompt: ") + describe(error));
  }
}

QCoro::Task<> FileTransfer::hideWindow() {
  try {
    if (auto* windows = windowManager()) co_await windows->hide();
  } catch (const std::exception& error) {
    controller_.log.warning(QStringLiteral("Failed to re-hide window after file prompt: ") + describe(error));
  }
}

}  // namespace glidex
