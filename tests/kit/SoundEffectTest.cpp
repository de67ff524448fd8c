#include "AppPaths.h"
#include "KZMediaFunctions.h"
#include "KZSoundEffect.h"
#include "KitOverrides.h"
#include "TestKit.h"

#include <QFile>

#include <gtest/gtest.h>

TEST(SoundEffectTest, MessageSoundsPlayTheBundledFileAndAMissingFileOnlyFails)
{
    // The bundle's sound is made at build time.
    ASSERT_TRUE(QFile::exists(AppPaths::bundleFile("msg.wav")));
    // Sounds play through the media module, which the build puts beside the app.
    const KZMediaFunctions *media = KZMedia::functions();
    ASSERT_NE(media, nullptr);
    EXPECT_EQ(media->version, KZMediaFunctions::kVersion);
    EXPECT_TRUE(KZSoundEffect::playMessageReceivedSound());
    EXPECT_TRUE(KZSoundEffect::playMessageSentSound());
    EXPECT_FALSE(KZSoundEffect::playSoundWithName("no-such-sound", "wav"));
    TestKit::processEvents();
}

TEST(SoundEffectTest, VibrationGoesToTheStandIn)
{
    int vibrations = 0;
    {
        const auto motor = TestKit::overrideVibrator([&] { ++vibrations; });
        KZSoundEffect::playVibrate();
        KZSoundEffect::playVibrate();
    }
    KZSoundEffect::playVibrate(); // default: nothing to call
    EXPECT_EQ(vibrations, 2);
}
