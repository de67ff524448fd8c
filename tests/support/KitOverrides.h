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

// Captures what openURL would hand to the desktop; the handler answers as
// the desktop would (KZURLOpener::Outcome).
[[nodiscard]] inline ScopedOverride overrideURLOpener(KZURLOpener::Handler handler)
{
    return replace(&KZURLOpener::handler, &KZURLOpener::setHandler, std::move(handler));
}

// An opener's answer: opened, or nothing on the PATH opens it.
inline KZURLOpener::Outcome openerOutcome(bool opens)
{
    return {.kind = opens ? KZURLOpener::Outcome::Kind::Opened : KZURLOpener::Outcome::Kind::NoOpener};
}

} // namespace TestKit
