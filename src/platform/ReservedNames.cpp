/*
 * Holds the reserved names in one list built on first use, and checks a candidate app id against
 * it.
 */
#include "ReservedNames.h"

QStringList ReservedNames::all()
{
    static const QStringList names{
        QLatin1String(kUserFolder),         QLatin1String(kLocalPackages), QLatin1String(kFileStore),
        QLatin1String(kFileStoreScratch),   QLatin1String(kHomePage),      QLatin1String(kVoiceNote),
        QLatin1String(kTunnelCertificate),  QLatin1String(kAppIcons),      QLatin1String(kDownloadRoot),
        QLatin1String(kCompressedPictures),
    };
    return names;
}

std::optional<QString> ReservedNames::whyReserved(const QString &name)
{
    // The comparison is case-sensitive. An exact name such as "vfs.new" is caught here, before the
    // prefix loop.
    if (all().contains(name))
        return QStringLiteral("\"%1\" is a name the program keeps for itself").arg(name);
    // Scratch and set-aside copies are named "<name>.<something>".
    for (const QString &own : all()) {
        // For example, "client.p12.Ab3dE9" starts with "client.p12." and is refused.
        if (name.startsWith(own + QLatin1Char('.')))
            return QStringLiteral("\"%1\" is a name the program makes from its own \"%2\"").arg(name, own);
    }
    return std::nullopt;
}
