/*
 * Fills an input map with one set of eleven actions and a second, empty set, so that a serializer
 * run over it meets varied field values.
 */
#pragma once
// A small input map touching every binding source, for the fuzz seeds.

#include "Input/InputMap.h"

namespace fuzz
{
    inline void FillSampleMap(input::InputMapResource& map)
    {
        input::InputActionSet& game = map.Sets().EmplaceBack();
        game.name = core::StringView("game");
        game.priority = 2;
        // Runs through the ten listed binding sources plus 10, which lies outside the enum; source
        // 5, for example, gives "odd", kind 1, sensitivity 0, no snap and interaction 1.
        for (u8 source = 0; source <= 10; ++source)
        {
            input::InputAction& action = game.actions.EmplaceBack();
            action.name = core::StringView(source % 2 == 0 ? "even" : "odd");
            action.kind = source % 2;
            action.sensitivity = source % 3 == 0 ? 2.0f : 0.0f;
            action.snap = source % 4 == 0;
            action.interaction = static_cast<u8>(source % 4);
            input::InputBinding& binding = action.bindings.EmplaceBack();
            binding.source = source;
            binding.code = source;
            binding.negX = 1;
            binding.posX = 2;
        }
        map.Sets().EmplaceBack().name = core::StringView("menu");
    }
} // namespace fuzz
