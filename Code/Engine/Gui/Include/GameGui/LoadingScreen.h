#pragma once
// LoadingScreen: the engine's own loading screen, built in code: a near-black full-screen column
// with the engine logo, a thin progress bar and the word "Loading". It neither shows nor hides.

#include "Core/Memory/Allocator.h"
#include "Core/RefCounted.h"
#include "Core/Text/String.h"

namespace gui
{
    class Node;
    class ProgressBar;
} // namespace gui

namespace gamegui
{
    // The built screen: its root (id "loading-screen") and its progress bar, which the root owns.
    struct LoadingScreenParts
    {
        core::Ref<gui::Node> root;
        gui::ProgressBar* progress = nullptr;
    };

    class LoadingScreen
    {
    public:
        // Children "logo" (only when the SVG parses), "progress" and "status", in that order; the
        // nodes come from the allocator.
        static LoadingScreenParts Build(core::Allocator* allocator, core::StringView logo);
        // The engine logo compiled into the program (SVG, view box 0 0 931 200).
        static core::StringView BuiltinLogo();
    };
} // namespace gamegui
