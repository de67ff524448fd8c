#pragma once

#include "KZAppChoiceCell.h"

// A row of the shake-app chooser; the check mark sits over the icon's
// top-right corner on the linked app.
class SelectShakeAppCell : public KZAppChoiceCell {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 73;
    explicit SelectShakeAppCell(QWidget *parent = nullptr)
        : KZAppChoiceCell({.checkFrame = QRect(54, 5, 15, 15), .checkRadius = 0, .lineY = 72, .rowHeight = kRowHeight},
                          parent)
    {}
};
