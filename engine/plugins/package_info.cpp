/*
 * Returns a fixed application identity whose version comes from the GLIDEX_VERSION build macro and
 * whose build number is always "1".
 */
#include "engine/plugins/package_info.h"

namespace engine {

QCoro::Task<PackageInfoData> PackageInfo::fromPlatform() const {
  co_return PackageInfoData{QStringLiteral("Glidex"), QStringLiteral("com.glidex.desktop"),
                            QStringLiteral(GLIDEX_VERSION), QStringLiteral("1")};
}

}  // namespace engine
