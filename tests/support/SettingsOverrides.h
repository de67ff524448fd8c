#pragma once

// Scoped overrides of the settings pages' process-wide page factories and
// openers. They cannot be read back, so the end of the scope restores the
// default (an empty value).

#include "KZAboutAppViewController.h"
#include "KZSettingViewController.h"
#include "KZVoiceRecorder.h"
#include "ScopedOverride.h"

namespace TestKit {

[[nodiscard]] inline ScopedOverride overrideFeatureIntroFactory(KZAboutAppViewController::PageFactory factory)
{
    return replaceUntilDefault(&KZAboutAppViewController::setFeatureIntroFactory, std::move(factory));
}

[[nodiscard]] inline ScopedOverride overrideGuideOpener(KZAboutAppViewController::GuideOpener opener)
{
    return replaceUntilDefault(&KZAboutAppViewController::setGuideOpener, std::move(opener));
}

[[nodiscard]] inline ScopedOverride overrideProvincePicker(KZSettingViewController::PickerOpener opener)
{
    return replaceUntilDefault(&KZSettingViewController::setProvincePicker, std::move(opener));
}

[[nodiscard]] inline ScopedOverride overrideGesturePageFactory(KZSettingViewController::PageFactory factory)
{
    return replaceUntilDefault(&KZSettingViewController::setGesturePageFactory, std::move(factory));
}

[[nodiscard]] inline ScopedOverride overrideShakeAppPageFactory(KZSettingViewController::PageFactory factory)
{
    return replaceUntilDefault(&KZSettingViewController::setShakeAppPageFactory, std::move(factory));
}

[[nodiscard]] inline ScopedOverride overrideVoiceRecorder(std::shared_ptr<KZVoiceRecorder> recorder)
{
    return replaceUntilDefault(&KZVoiceRecorder::setShared, std::move(recorder));
}

} // namespace TestKit
