#pragma once

#include "KZSettingChoicePage.h"

// "字体大小选择": the four font sizes, stored as `fontSize` 0 "小" to 3
// "超大". Made with the text of the current choice.
class KZSettingFontViewController : public KZSettingChoicePage {
    Q_OBJECT
public:
    explicit KZSettingFontViewController(const QString &text, QWidget *parent = nullptr);

    bool smallFont() const { return chosenRow() == 0; }
    bool normalFont() const { return chosenRow() == 1; }
    bool bigFont() const { return chosenRow() == 2; }
    bool superBigFont() const { return chosenRow() == 3; }

protected:
    void choose(int row) override;
    void write() override;
    void styleRow(KZSettingRow *cell, int row) const override;
};
