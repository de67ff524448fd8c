#pragma once

// Scoped overrides of the store's process-wide services. They cannot be read
// back, so the end of the scope restores the default (an empty value).

#include "KZStoreServices.h"
#include "ScopedOverride.h"

namespace TestKit {

[[nodiscard]] inline ScopedOverride overrideWebAppOpener(KZStoreServices::WebAppOpener opener)
{
    return replaceUntilDefault(&KZStoreServices::setWebAppOpener, std::move(opener));
}

} // namespace TestKit
