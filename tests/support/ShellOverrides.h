#pragma once

// Scoped overrides of the shell's process-wide clocks, schedulers, factories
// and hooks. The shell's points cannot be read back (or build their default
// when read), so the end of the scope restores the default (an empty value),
// which is what they hold between tests.

#include "AppDelegate.h"
#include "KZAdView.h"
#include "KZGestureLock.h"
#include "KZGuideViewController.h"
#include "KZTunnelSupervisor.h"
#include "NetOverrides.h"
#include "ScopedOverride.h"
#include "VeskClient.h"
#include "WebAppOverrides.h"

namespace TestKit {

[[nodiscard]] inline ScopedOverride overrideAppClock(AppDelegate::Clock clock)
{
    return replaceUntilDefault(&AppDelegate::setClock, std::move(clock));
}

[[nodiscard]] inline ScopedOverride overrideGestureLockClock(KZGestureLock::Clock clock)
{
    return replaceUntilDefault(&KZGestureLock::setClock, std::move(clock));
}

[[nodiscard]] inline ScopedOverride overrideAdScheduler(KZAdView::Scheduler scheduler)
{
    return replaceUntilDefault(&KZAdView::setScheduler, std::move(scheduler));
}

[[nodiscard]] inline ScopedOverride overrideVeskFactory(VeskClient::Factory factory)
{
    return replaceUntilDefault(&VeskClient::setFactory, std::move(factory));
}

[[nodiscard]] inline ScopedOverride overrideTunnelLookupTimeout(int milliseconds)
{
    return replaceUntilDefault(&KZTunnelSupervisor::setLookupTimeout, milliseconds);
}

[[nodiscard]] inline ScopedOverride overrideMainScreenPixelSize(QSize pixels)
{
    return replaceUntilDefault([](QSize size) { GuideView::setMainScreenPixelSize(size); }, pixels);
}

// The hooks an app delegate installs when it starts (the central alert, the
// remote lock, the node refresh after a node load), held for a test that
// makes one so that they go with it.
[[nodiscard]] inline ScopedOverride overrideDelegateHooks()
{
    ScopedOverride hooks = overrideAlertHook({});
    hooks = overrideRemoteLockHook({}, {});
    hooks = overrideStartNodeChangeTimerHook({});
    return hooks;
}

} // namespace TestKit
