#pragma once

#include "KZAppChoiceCell.h"

// A row of the installed-app chooser; isChoosed is the row's tick.
class AllAppViewCell : public KZAppChoiceCell {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 80;
    explicit AllAppViewCell(QWidget *parent = nullptr)
        : KZAppChoiceCell({.checkFrame = QRect(52, 8, 20, 20), .checkRadius = 15, .lineY = 79, .rowHeight = kRowHeight},
                          parent)
    {}

    bool isChoosed = false;
};
