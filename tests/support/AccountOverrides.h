#pragma once

// Scoped overrides of the account pages' process-wide hooks.

#include "KZNodeSwitch.h"
#include "ScopedOverride.h"

namespace TestKit {

[[nodiscard]] inline ScopedOverride overrideNodeSwitchHooks(KZNodeSwitch::Hooks hooks)
{
    return replace(&KZNodeSwitch::hooks, &KZNodeSwitch::setHooks, std::move(hooks));
}

} // namespace TestKit
