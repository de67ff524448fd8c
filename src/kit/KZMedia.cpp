/*
 * Returns the media module's table, loaded once on the first call; a null from a failed load stays
 * cached for later calls.
 */
#include "KZMediaFunctions.h"
#include "KZModuleLoader.h"

const KZMediaFunctions *KZMedia::functions()
{
    static const auto *table = static_cast<const KZMediaFunctions *>(
        KZModuleLoader::load(QStringLiteral("libkz_media.so"), QStringLiteral(KZ_MEDIA_MODULE), KZ_MEDIA_ENTRY,
                             KZMediaFunctions::kVersion, "media"));
    return table;
}
