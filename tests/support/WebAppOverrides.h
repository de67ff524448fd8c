#pragma once

// Scoped overrides of the web-app container's process-wide starter and
// factories.

#include "KZAppWebViewController.h"
#include "KZCDVGetGPS.h"
#include "KZNativeDialogs.h"
#include "KZWebAppManipulator.h"
#include "ScopedOverride.h"
#include "VfsStore.h"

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

// These setters hand back what they replace.
[[nodiscard]] inline ScopedOverride overrideVfsStore(VfsStore *store)
{
    return exchange(&VfsStore::setInstance, store);
}

[[nodiscard]] inline ScopedOverride overrideFileChooser(KZNativeDialogs::FileChooser chooser)
{
    return exchange(&KZNativeDialogs::setFileChooser, std::move(chooser));
}

[[nodiscard]] inline ScopedOverride overrideQuestion(KZNativeDialogs::Question question)
{
    return exchange(&KZNativeDialogs::setQuestion, std::move(question));
}

} // namespace TestKit
