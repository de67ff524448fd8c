/*
 * Checks the settings and gesture operations against the default rows of a new database. Settings
 * updates reach every row with no range check, and number columns convert stored text. Gesture
 * values are stored enciphered, read from the last row and written to all rows.
 */
#include "DBFixture.h"
#include "KZGespwdOperations.h"
#include "KZSettingOperations.h"

TEST_F(DBTest, DefaultSettingsRowAndUncheckedUpdates)
{
    const auto settings = KZSettingOperations::querySettingDBData();
    ASSERT_EQ(settings.size(), 1);
    const KZSettingModel &s = settings[0];
    EXPECT_TRUE(s.userId.isNull()); // not read back
    EXPECT_EQ((QList<qint64>{s.theme, s.fontSize, s.gespwdFlag, s.slientModeFlag, s.notificationFlag, s.soundFlag,
                             s.shakeFlag, s.rockFlag}),
              (QList<qint64>{1, 0, 0, 0, 1, 1, 1, 0}));

    // A second row: every update reaches both; values are not checked.
    KZSettingOperations::insetOriginSettingDBData("other");
    KZSettingOperations::updataSettingDBThemeStyle(7);
    KZSettingOperations::updataSettingDBFontSize(3);
    KZSettingOperations::updataSettingDBGespwdFlag(1);
    KZSettingOperations::updataSettingDBSlientModeFlag(-2);
    KZSettingOperations::updataSettingDBNotificationFlag(0);
    KZSettingOperations::updataSettingDBSoundFlag(0);
    KZSettingOperations::updataSettingDBShakeFlag(5);
    KZSettingOperations::updataSettingDBRockFlag(1);
    const auto updated = KZSettingOperations::querySettingDBData();
    ASSERT_EQ(updated.size(), 2);
    for (const KZSettingModel &u : updated)
        EXPECT_EQ((QList<qint64>{u.theme, u.fontSize, u.gespwdFlag, u.slientModeFlag, u.notificationFlag, u.soundFlag,
                                 u.shakeFlag, u.rockFlag}),
                  (QList<qint64>{7, 3, 1, -2, 0, 0, 5, 1}));

    // Text in a number column reads as its leading number, or 0.
    sql("UPDATE T_DB_SHELLCONFIG SET theme = 'abc', fontSize = '2x'");
    EXPECT_EQ(KZSettingOperations::querySettingDBData().last().theme, 0);
    EXPECT_EQ(KZSettingOperations::querySettingDBData().last().fontSize, 2);

    sql("DELETE FROM T_DB_SHELLCONFIG");
    // With no row, the query returns an empty list rather than a default model.
    EXPECT_TRUE(KZSettingOperations::querySettingDBData().isEmpty());
}

TEST_F(DBTest, GestureRowIsEncipheredAndReadFromTheLastRow)
{
    // The default gesture row reads as an empty start time and zero counts.
    EXPECT_EQ(KZGespwdOperations::queryStartTime(), QString(""));
    EXPECT_EQ(KZGespwdOperations::queryUnlockNum(), 0u);
    EXPECT_EQ(KZGespwdOperations::queryIsWait(), 0u);

    EXPECT_TRUE(KZGespwdOperations::updateStartTime("2026-12-12 10:00:00"));
    EXPECT_TRUE(KZGespwdOperations::updateUnlockNum(2));
    EXPECT_TRUE(KZGespwdOperations::updateLockWait(1));
    EXPECT_TRUE(KZGespwdOperations::updateLockFlag(1));
    EXPECT_TRUE(KZGespwdOperations::updateGespwd("g"));
    EXPECT_TRUE(KZGespwdOperations::updateTmpGespwd("t"));
    EXPECT_EQ(KZGespwdOperations::queryStartTime(), QString("2026-12-12 10:00:00"));
    EXPECT_EQ(KZGespwdOperations::queryUnlockNum(), 2u);
    EXPECT_EQ(KZGespwdOperations::queryIsWait(), 1u);
    EXPECT_EQ(KZGespwdOperations::queryIsLock(), 1u);
    // Stored enciphered, never as typed.
    EXPECT_TRUE(KZDBManager::query("SELECT * FROM T_DB_GESTURE WHERE startTime LIKE '%2026%'").isEmpty());

    // The result is optional: a value with one model while the row exists, and no value once the
    // table is empty.
    const auto models = KZGespwdOperations::queryGespwdDBData();
    ASSERT_TRUE(models.has_value());
    ASSERT_EQ(models->size(), 1);
    EXPECT_EQ(models->first().gespwd, "g");
    EXPECT_EQ(models->first().tmpGespwd, "t");

    // With a second row the reads take the last one.
    KZGespwdOperations::insetGespwdDBData("549797");
    // The new row has default values and reads take it, so unlockNum shows 0 despite the first
    // row's 2.
    EXPECT_EQ(KZGespwdOperations::queryUnlockNum(), 0u);
    // Updates still write every row, so both rows now hold 1.
    KZGespwdOperations::updateUnlockNum(1);
    EXPECT_EQ(KZDBManager::query("SELECT * FROM T_DB_GESTURE WHERE unlockNum = 1").size(), 2);

    sql("DELETE FROM T_DB_GESTURE");
    // With no row, queryStartTime gives no value, unlike the empty string of a default row, while
    // queryUnlockNum falls back to 0.
    EXPECT_FALSE(KZGespwdOperations::queryStartTime().has_value());
    EXPECT_FALSE(KZGespwdOperations::queryGespwdDBData().has_value());
    EXPECT_EQ(KZGespwdOperations::queryUnlockNum(), 0u);
}
