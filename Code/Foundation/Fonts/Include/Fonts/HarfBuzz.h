#pragma once
// The OpenType shaper over HarfBuzz and its installation as the active shaper factory.

#include "Core/Base.h"

namespace core
{
    class Allocator;
}

namespace fonts
{
    class TextShaper;

    // The shaper factory: a new HarfBuzz shaper from the allocator, or null.
    TextShaper* CreateHarfBuzzShaper(core::Allocator* allocator, usize factoryCount);
    // Makes the HarfBuzz shaper the active factory.
    void InstallHarfBuzzShaper();
} // namespace fonts
