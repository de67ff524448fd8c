#pragma once

#include "KitFont.h"
#include <QColor>
#include <QFont>
#include <QString>

class ViewController;

// What the settings and support pages share: their back button and fonts.
namespace KZSettingPages {

// The bundle's "back" image (else the theme's) as the page's left item; it
// pops the page.
void addBackButton(ViewController *page);
using KitFont::helvetica;
bool isNetGreen();

} // namespace KZSettingPages
