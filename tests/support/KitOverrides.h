#pragma once

// Scoped overrides of the UI kit's process-wide stand-ins.

#include "KZSoundEffect.h"
#include "KZURLOpener.h"
#include "ScopedOverride.h"

namespace TestKit {

[[nodiscard]] inline ScopedOverride overrideVibrator(std::function<void()> vibrate)
{
    return replace(&KZSoundEffect::vibrator, &KZSoundEffect::setVibrator, std::move(vibrate));
}

// Captures what openURL would hand to the desktop.
[[nodiscard]] inline ScopedOverride overrideURLOpener(KZURLOpener::Handler handler)
{
    return replace(&KZURLOpener::handler, &KZURLOpener::setHandler, std::move(handler));
}

} // namespace TestKit
