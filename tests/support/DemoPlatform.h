#pragma once

#include <QString>

// What several tests ask the test platform for or wait for from it: request
// paths below the service root, the demo account, and the identity key the
// tests hand the app.
namespace DemoPlatform {

inline const QString kLogin = QStringLiteral("extuser/userLoginV2.do");
// The login the portal sends again at start.
inline const QString kStoredLogin = QStringLiteral("extuser/userLoginV3.do");
inline const QString kAccountList = QStringLiteral("extuser/getAccountList.do");
inline const QString kBehaviour = QStringLiteral("category/uploadappinfo.do");
inline const QString kDesktop = QStringLiteral("app/getDesktopInfo.do");
inline const QString kBindPushToken = QStringLiteral("user/bindPushToken.do");
// Below the node root.
inline const QString kGetPro = QStringLiteral("node/getPro.do");
inline const QString kGetCompany = QStringLiteral("node/getCompany.do");

inline const QString kDemoPhone = QStringLiteral("13800000000");
inline const QString kDemoPassword = QStringLiteral("demo1234");

inline const QString kTestIdentityKey = QStringLiteral("0f1e2d3c4b5a69788796a5b4c3d2e1f0");

} // namespace DemoPlatform
