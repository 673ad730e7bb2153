/*
 * Encodes "address:port" as a QR code with libqrencode and draws it on the white pairing card.
 * encode() copies the library's module bytes into a QrMatrix, keeping the low bit, which marks a
 * dark module. render() paints the other modules as round dots on a whole-pixel grid and draws the
 * three finder patterns as rounded eyes. The constructor renders at the device pixel ratio so the
 * pixmap stays sharp, then adds the caption and a selectable monospaced copy of the pairing text.
 */
#include "app/presentation/widgets/server_qr_code.h"

#include <QFontDatabase>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <memory>
#include <qrencode.h>
#include <stdexcept>

#include "app/core/theme/app_theme.h"

namespace glidex {
namespace {

struct QrCodeDeleter {
  // Releases the code with the library's own function whenever encode's unique_ptr goes out of
  // scope.
  void operator()(QRcode* code) const { QRcode_free(code); }
};

// True inside the three 7×7 finder squares at the top-left, top-right and bottom-left corners;
// with size 21, x 14–20 and y 0–6 form the top-right one.
bool inFinder(int x, int y, int size) {
  auto in = [](int v, int from) { return v >= from && v < from + 7; };
  return (in(x, 0) && in(y, 0)) || (in(x, size - 7) && in(y, 0)) || (in(x, 0) && in(y, size - 7));
}

}  // namespace

QrMatrix ServerQRCode::encode(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  std::unique_ptr<QRcode, QrCodeDeleter> code(
      QRcode_encodeString8bit(utf8.constData(), /*version=*/0, QR_ECLEVEL_L));
  if (!code) throw std::runtime_error("The pairing text cannot be encoded as a QR code");
  QrMatrix matrix;
  matrix.size = code->width;
  matrix.modules.resize(static_cast<size_t>(code->width) * code->width);
  for (size_t i = 0; i < matrix.modules.size(); ++i) matrix.modules[i] = (code->data[i] & 1) != 0;
  return matrix;
}

QImage ServerQRCode::render(const QrMatrix& matrix, int pixels, int quietZone) {
  QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  if (matrix.size == 0) return image;
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(AppColors::qrDark);
  // Whole pixels per module, the code centred in what is left: dots on a fractional
  // grid blur into their neighbours and some decoders then miss the finder patterns.
  const int module = std::max(1, (pixels - 2 * quietZone) / matrix.size);
  const double offset = std::floor((pixels - module * matrix.size) / 2.0);
  const QPointF origin(offset, offset);

  for (int y = 0; y < matrix.size; ++y) {
    for (int x = 0; x < matrix.size; ++x) {
      // Finder modules are skipped here and drawn as eyes below.
      if (!matrix.dark(x, y) || inFinder(x, y, matrix.size)) continue;
      const QPointF centre = origin + QPointF((x + 0.5) * module, (y + 0.5) * module);
      painter.drawEllipse(centre, kDotRadius * module, kDotRadius * module);
    }
  }
  // Finder patterns as eyes: a ring one module wide with rounded corners, a module
  // of white, a round centre three wide. Across the eye every line keeps the
  // 1:1:3:1:1 runs of a square finder, and its sides stay straight enough for the
  // decoders that fit the code's grid to a finder's edges (fully circular rings
  // defeat zbar at some sizes).
  for (const QPoint corner : {QPoint(0, 0), QPoint(matrix.size - 7, 0), QPoint(0, matrix.size - 7)}) {
    const QPointF centre = origin + QPointF((corner.x() + 3.5) * module, (corner.y() + 3.5) * module);
    const auto square = [&centre, module](double halfModules) {
      return QRectF(centre - QPointF(halfModules * module, halfModules * module),
                    QSizeF(2 * halfModules * module, 2 * halfModules * module));
    };
    QPainterPath ring;
    ring.addRoundedRect(square(3.5), kEyeCornerRadius * module, kEyeCornerRadius * module);
    // Within the same path, the inner rect cuts out the hole under the default odd-even fill,
    // leaving a one-module ring from 7 modules wide to 5; its radius is one module smaller so the
    // ring keeps an even width at the corners.
    ring.addRoundedRect(square(2.5), (kEyeCornerRadius - 1) * module, (kEyeCornerRadius - 1) * module);
    painter.drawPath(ring);
    painter.drawEllipse(centre, 1.5 * module, 1.5 * module);
  }
  return image;
}

ServerQRCode::ServerQRCode(QString address, int port, QWidget* parent)
    : QWidget(parent), address_(std::move(address)), port_(port) {
  setObjectName(QStringLiteral("ServerQRCode"));
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(QStringLiteral("QWidget#ServerQRCode { background: white; border-radius: 20px; }"
                               "QLabel { color: #1B1226; background: transparent; }"));
  auto* shadow = new QGraphicsDropShadowEffect(this);
  shadow->setColor(AppColors::withAlpha(AppColors::accent, 0.35));
  shadow->setBlurRadius(24);
  shadow->setOffset(0, 4);
  setGraphicsEffect(shadow);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 20, 20, 20);
  layout->setSpacing(10);

  auto* code = new QLabel(this);
  code->setObjectName(QStringLiteral("qrCode"));
  code->setAccessibleName(QStringLiteral("qr code"));
  code->setFixedSize(kCodeSize, kCodeSize);
  const qreal ratio = devicePixelRatioF();
  // The image is sized in device pixels, such as 320 at ratio 2 with a 20-pixel quiet zone, and
  // setDevicePixelRatio shows it at 160 points; an exception from encode leaves the constructor.
  QImage image = render(encode(pairingText()), int(kCodeSize * ratio), int(kQuietZone * ratio));
  image.setDevicePixelRatio(ratio);
  code->setPixmap(QPixmap::fromImage(image));
  layout->addWidget(code, 0, Qt::AlignHCenter);

  auto* scan = new QLabel(QStringLiteral("Scan to Connect"), this);
  scan->setTextFormat(Qt::PlainText);
  scan->setStyleSheet(QStringLiteral("font-weight: 600; font-size: 15px;"));
  layout->addWidget(scan, 0, Qt::AlignHCenter);

  auto* text = new QLabel(pairingText(), this);
  text->setObjectName(QStringLiteral("pairingText"));
  text->setTextFormat(Qt::PlainText);
  text->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPixelSize(14);
  text->setFont(mono);
  text->setStyleSheet(QStringLiteral("background: %1; border-radius: 6px; padding: 4px 10px;")
                          .arg(AppTheme::css(AppColors::withAlpha(AppColors::accent, 0.10))));
  layout->addWidget(text, 0, Qt::AlignHCenter);
}

QString ServerQRCode::pairingText() const { return address_ + QLatin1Char(':') + QString::number(port_); }

}  // namespace glidex
