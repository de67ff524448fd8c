/*
 * Installs test replacements for the account pages' process-wide hooks, picture sources and
 * timings, each one returned as a ScopedOverride that undoes it when the object ends. The undo
 * happens in one of three ways. replace reads the current value through a getter and puts it back.
 * replaceUntilDefault and the page factory reset the slot to an empty value. exchange restores
 * whatever the setter handed back. [[nodiscard]] matters here: a discarded result is a temporary
 * that ends with its statement, so the override would be undone at once.
 */
#pragma once

// Scoped overrides of the account pages' process-wide hooks and sources.

#include "KZAccountHooks.h"
#include "KZBindSuccessViewController.h"
#include "KZModifyPwdViewController.h"
#include "KZNodeSwitch.h"
#include "KZPictureSource.h"
#include "ScopedOverride.h"

namespace TestKit {

// The node switch hooks have a getter, so ending this restores the hooks that were in place
// before, not an empty value.
[[nodiscard]] inline ScopedOverride overrideNodeSwitchHooks(KZNodeSwitch::Hooks hooks)
{
    return replace(&KZNodeSwitch::hooks, &KZNodeSwitch::setHooks, std::move(hooks));
}

// The hooks and picture sources below cannot be read back: the end restores
// the default (an empty value).
[[nodiscard]] inline ScopedOverride overrideSinaWeiboSource(KZAccountHooks::SinaWeiboSource source)
{
    return replaceUntilDefault(&KZAccountHooks::setSinaWeiboSource, std::move(source));
}

// Factories are kept per page, so only this page's slot is set and later cleared. The page is
// captured by value for the undo.
[[nodiscard]] inline ScopedOverride overrideAccountPage(KZAccountHooks::Page page, KZAccountHooks::PageFactory factory)
{
    KZAccountHooks::setPageFactory(page, std::move(factory));
    return ScopedOverride([page] { KZAccountHooks::setPageFactory(page, {}); });
}

[[nodiscard]] inline ScopedOverride overrideLogOffSheet(KZAccountHooks::SheetOpener opener)
{
    return replaceUntilDefault(&KZAccountHooks::setLogOffSheet, std::move(opener));
}

[[nodiscard]] inline ScopedOverride overrideShareSheet(KZAccountHooks::ShareOpener opener)
{
    return replaceUntilDefault(&KZAccountHooks::setShareSheet, std::move(opener));
}

[[nodiscard]] inline ScopedOverride overrideAlbumPicker(KZPictureSource::Picker picker)
{
    return replaceUntilDefault(&KZPictureSource::setAlbumPicker, std::move(picker));
}

[[nodiscard]] inline ScopedOverride overrideCameraPicker(KZPictureSource::Picker picker)
{
    return replaceUntilDefault(&KZPictureSource::setCameraPicker, std::move(picker));
}

[[nodiscard]] inline ScopedOverride overrideCameraAvailability(KZPictureSource::Availability availability)
{
    return replaceUntilDefault(&KZPictureSource::setCameraAvailability, std::move(availability));
}

// Takes the folder by reference and passes it on as it is; no move is needed.
[[nodiscard]] inline ScopedOverride overrideAlbumFolder(const QString &folder)
{
    return replaceUntilDefault(&KZPictureSource::setAlbumFolder, folder);
}

// The pages' timings hand back what they replace.
[[nodiscard]] inline ScopedOverride overrideCodeSecondMilliseconds(int milliseconds)
{
    // Each timing override takes a plain millisecond count.
    return exchange(&KZModifyPwdViewController::setSecondMilliseconds, milliseconds);
}

[[nodiscard]] inline ScopedOverride overrideBindReturnMilliseconds(int milliseconds)
{
    return exchange(&KZBindSuccessViewController::setReturnMilliseconds, milliseconds);
}

} // namespace TestKit
