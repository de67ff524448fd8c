/*
 * Loads the location module on the first call and keeps the table in a static, null included, so a
 * failed load is not retried.
 */
#include "KZLocationFunctions.h"
#include "KZModuleLoader.h"

const KZLocationFunctions *KZLocation::functions()
{
    static const auto *table = static_cast<const KZLocationFunctions *>(
        KZModuleLoader::load(QStringLiteral("libkz_location.so"), QStringLiteral(KZ_LOCATION_MODULE), KZ_LOCATION_ENTRY,
                             KZLocationFunctions::kVersion, "location"));
    return table;
}
