#pragma once

#include <QString>

class KZBaseViewController;

// The content of a tab page whose full page comes later: a plain bar title
// (so the theme's bar colour applies), a white page, a heading and one line.
void showPlaceholderContent(KZBaseViewController *page, const QString &title, const QString &heading,
                            const QString &line);
