#pragma once

#include <QString>

// The portal tab's pictures: carousel pages, promotion tiles, the
// message-centre button and the strip's "更多" cell, written as plain
// "<name>@2x.png" images into the bundle's top folder. Returns success.
bool drawPortalArtwork(const QString &bundleTop);
