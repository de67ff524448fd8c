/*
 * The static is set once, on the first call; a null result is kept as well, so a failed load is
 * never retried.
 */
#include "KZCodeFunctions.h"
#include "KZModuleLoader.h"

const KZCodeFunctions *KZCodes::functions()
{
    static const auto *table = static_cast<const KZCodeFunctions *>(
        KZModuleLoader::load(QStringLiteral("libkz_codes.so"), QStringLiteral(KZ_CODES_MODULE), KZ_CODES_ENTRY,
                             KZCodeFunctions::kVersion, "codes"));
    return table;
}
