/*
 * Each function here swaps one process-wide hook of the network layer for a test's own and returns
 * a ScopedOverride that puts the old one back. The result is [[nodiscard]], so a caller has to
 * keep the override alive for the swap to last. Reachability restores the default instead of the
 * previous source.
 */
#pragma once

// Scoped overrides of the network layer's process-wide hooks.

#include "KZBaseHttpRequest.h"
#include "KZHttpRequest.h"
#include "KZReachabilitySource.h"
#include "ScopedOverride.h"

namespace TestKit {

[[nodiscard]] inline ScopedOverride overrideAlertHook(KZBaseHttpRequest::AlertHook hook)
{
    return replace(&KZBaseHttpRequest::alertHook, &KZBaseHttpRequest::setAlertHook, std::move(hook));
}

[[nodiscard]] inline ScopedOverride overrideCountdownDriver(KZBaseHttpRequest::CountdownDriver driver)
{
    return replace(&KZBaseHttpRequest::countdownDriver, &KZBaseHttpRequest::setCountdownDriver, std::move(driver));
}

[[nodiscard]] inline ScopedOverride overrideStartNodeChangeTimerHook(std::function<void()> hook)
{
    return replace(&KZHttpRequest::startNodeChangeTimerHook, &KZHttpRequest::setStartNodeChangeTimerHook,
                   std::move(hook));
}

[[nodiscard]] inline ScopedOverride overrideRemoteLockHook(std::function<bool()> isLocked, std::function<void()> lock)
{
    // The setter takes two functions while replace hands over a single value, so both go into a
    // pair and this lambda splits it back apart.
    return replace(
        &KZHttpRequest::remoteLockHook,
        [](std::pair<std::function<bool()>, std::function<void()>> hook) {
            KZHttpRequest::setRemoteLockHook(std::move(hook.first), std::move(hook.second));
        },
        std::pair(std::move(isLocked), std::move(lock)));
}

// Reading the shared source would start the machine's own; the end restores
// the default.
[[nodiscard]] inline ScopedOverride overrideReachability(std::shared_ptr<KZReachabilitySource> source)
{
    return replaceUntilDefault(&KZReachabilitySource::setShared, std::move(source));
}

} // namespace TestKit
