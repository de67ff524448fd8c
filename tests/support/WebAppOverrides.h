#pragma once

// Scoped overrides of the web-app container's process-wide starter and
// factories.

#include "KZAppWebViewController.h"
#include "KZCDVGetGPS.h"
#include "KZWebAppManipulator.h"
#include "ScopedOverride.h"

namespace TestKit {

// Can be read back: the end puts back what was there.
[[nodiscard]] inline ScopedOverride overrideWebAppCommand(std::shared_ptr<KZWebAppManipulator> command)
{
    return replace(&KZWebAppManipulator::defaultCommand, &KZWebAppManipulator::setDefaultCommand, std::move(command));
}

// Cannot be read back: the end restores the default (an empty value).
[[nodiscard]] inline ScopedOverride overrideLoginPageFactory(KZAppWebViewController::PageFactory factory)
{
    return replaceUntilDefault(&KZAppWebViewController::setLoginPageFactory, std::move(factory));
}

[[nodiscard]] inline ScopedOverride overridePositionSourceFactory(KZCDVGetGPS::SourceFactory factory)
{
    return replace(&KZCDVGetGPS::sourceFactory, &KZCDVGetGPS::setSourceFactory, std::move(factory));
}

} // namespace TestKit
