#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

#include "engine/state/observable.h"
#include "engine/state/service.h"

namespace glidex {

// Holds the connection password (empty means none), kept in the secure store.
class SettingsController : public engine::Service {
 public:
  SettingsController();

  QCoro::Task<> onInit() override;

  engine::Observable<QString> password{QString()};
  const QString passwordKey = QStringLiteral("nlnyle_dhpnpa_hgvrfqea");
};

}  // namespace glidex
