#pragma once
// Reading a sidecar stream of an asset whole.

#include "Core/Containers/Array.h"
#include "Core/Text/String.h"

namespace core
{
    class AssetEntry;
}

namespace assets::detail
{
    // Every byte of the entry's sidecar, in one read; empty when it is missing, empty or reads short.
    core::Array<u8> ReadSidecar(core::AssetEntry& entry, core::StringView name);
} // namespace assets::detail
