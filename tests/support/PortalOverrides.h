#pragma once

// Scoped overrides of the portal's process-wide page factories and its
// clock's scale.

#include "KZPortalServices.h"
#include "KZPortalViewController.h"
#include "ScopedOverride.h"

namespace TestKit {

// These cannot be read back: the end restores the default (an empty value).
[[nodiscard]] inline ScopedOverride overrideBannerPageFactory(KZPortalServices::BannerPageFactory factory)
{
    return replaceUntilDefault(&KZPortalServices::setBannerPageFactory, std::move(factory));
}

[[nodiscard]] inline ScopedOverride overrideMessageCentreOpener(KZPortalServices::MessageCentreOpener opener)
{
    return replaceUntilDefault(&KZPortalServices::setMessageCentreOpener, std::move(opener));
}

[[nodiscard]] inline ScopedOverride overrideWeiboLogOut(KZPortalServices::WeiboLogOut logOut)
{
    return replaceUntilDefault(&KZPortalServices::setWeiboLogOut, std::move(logOut));
}

[[nodiscard]] inline ScopedOverride overrideAppCentreFactory(KZPortalServices::PageFactory factory)
{
    return replaceUntilDefault(&KZPortalServices::setAppCentreFactory, std::move(factory));
}

[[nodiscard]] inline ScopedOverride overridePersonalPageFactory(KZPortalServices::PageFactory factory)
{
    return replaceUntilDefault(&KZPortalServices::setPersonalPageFactory, std::move(factory));
}

[[nodiscard]] inline ScopedOverride overridePortalTimeScale(double scale)
{
    return replace(&KZPortalViewController::timeScale, &KZPortalViewController::setTimeScale, scale);
}

} // namespace TestKit
