#pragma once

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

class QWebSocket;

namespace glidex {

// Writes one binary message and waits until the socket has handed every byte
// to the system, so the next message can be paced from the end of this one.
// Gives the error text when the message could not be written or the socket
// closed, failed or went away first.
QCoro::Task<std::optional<QString>> writeBinaryMessage(QPointer<QWebSocket> socket, QByteArray message);

}  // namespace glidex
