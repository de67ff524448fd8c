#pragma once

#include <QString>

// The pictures of the about, update-prompt and feedback pages: themed ones
// into resource/<theme>/ and plain ones into the bundle's top folder.
// Returns success.
bool drawSettingsArtwork(const QString &resourceFolder, const QString &bundleTop);
