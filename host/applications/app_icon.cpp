#include "host/applications/app_icon.h"

#include <QBuffer>
#include <QPainter>

namespace host {

QString AppIcon::appIconPngBase64(const QString& bundleId) const {
  for (const auto& app : running_.runningApplications()) {
    if (app.bundleIdentifier == bundleId) return encodeIcon(app.icon);
  }
  const auto path = workspace_.applicationPathForBundleIdentifier(bundleId);
  if (!path) return {};
  return encodeIcon(workspace_.iconForFile(*path));
}

QString AppIcon::encodeIcon(const QImage& icon) {
  if (icon.isNull()) return {};
  QImage bitmap(kIconSide, kIconSide, QImage::Format_ARGB32_Premultiplied);
  if (bitmap.isNull()) return {};
  bitmap.fill(Qt::transparent);
  {
    QPainter painter(&bitmap);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(0, 0, kIconSide, kIconSide), icon);
  }
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  if (!bitmap.save(&buffer, "PNG") || png.isEmpty()) return {};
  return QString::fromLatin1(png.toBase64());
}

}  // namespace host
