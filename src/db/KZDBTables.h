#pragma once

// Table names; SQL text names tables only through these constants.
namespace KZDBTables {
inline constexpr const char *T_DB_VERSION = "T_DB_VERSION";
inline constexpr const char *T_DB_SERVER_CODE_QN = "T_DB_SERVER_CODE_QN";
inline constexpr const char *T_DB_USER = "T_DB_USER";
inline constexpr const char *T_DB_APPS = "T_DB_APPS";
inline constexpr const char *T_DB_MESSAGE = "T_DB_MESSAGE";
inline constexpr const char *T_DB_APP_MESSAGE = "T_DB_APP_MESSAGE";
inline constexpr const char *T_DB_SHELLCONFIG = "T_DB_SHELLCONFIG";
inline constexpr const char *T_DB_GESTURE = "T_DB_GESTURE";
inline constexpr const char *T_DB_NOURL_MSG = "T_DB_NOURL_MSG";
inline constexpr const char *T_DB_NETFLOW = "T_DB_NETFLOW";
inline constexpr const char *T_DB_SHARE_FIRST = "T_DB_SHARE_FIRST";
inline constexpr const char *T_DB_SHAREKEYVALUE = "T_DB_SHAREKEYVALUE";
inline constexpr const char *T_DB_AREA = "T_DB_AREA";
inline constexpr const char *T_DB_SERVER_CODE = "T_DB_SERVER_CODE";
inline constexpr const char *T_DB_EXPRESS_APP = "T_DB_EXPRESS_APP";
// Made at the first installation: each app's install folder, by device and inode.
inline constexpr const char *T_DB_APP_INSTALL = "T_DB_APP_INSTALL";
} // namespace KZDBTables
