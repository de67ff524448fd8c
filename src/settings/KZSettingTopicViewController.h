#pragma once

#include "KZSettingChoicePage.h"

// "主题": the three colour themes, stored as `theme` 0 "Net_Green", 1
// "White_Blue", 2 "White_Green" and made current at once. Made with the
// text of the current choice.
class KZSettingTopicViewController : public KZSettingChoicePage {
    Q_OBJECT
public:
    explicit KZSettingTopicViewController(const QString &text, QWidget *parent = nullptr);

    // The theme key of a stored number; "White_Blue" for any other number.
    static QString themeKey(qint64 value);
    // The key of the number in the settings table; "White_Blue" when the
    // table has no row.
    static QString storedThemeKey();

    bool isSelectNetGreenColor() const { return chosenRow() == 0; }
    bool isSelectWhiteBlueColor() const { return chosenRow() == 1; }
    bool isSelectWhiteGreenColor() const { return chosenRow() == 2; }

protected:
    void choose(int row) override;
    void write() override;
    void styleRow(KZSettingRow *cell, int row) const override;
};
