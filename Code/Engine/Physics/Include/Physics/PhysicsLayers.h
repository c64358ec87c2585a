#pragma once
// The collision-layer model as pure functions: a body's 16-bit object layer is (kind << 8) | group,
// the kind being its PhysicsLayer (3 for a sensor); two broad-phase layers, NonMoving (kind 0) and
// Moving (every other kind); and the pair rules with the 32 mutual group masks.

#include "Physics/PhysicsTypes.h"

namespace physics
{
    // The two broad-phase layers.
    enum class BroadPhaseLayer : u8
    {
        NonMoving = 0,
        Moving = 1,
    };

    // (kind << 8) | (group & 31); a sensor's kind is Trigger whatever layer says.
    constexpr u16 ObjectLayerOf(PhysicsLayer layer, bool isTrigger, u32 collisionGroup)
    {
        u32 kind = isTrigger ? static_cast<u32>(PhysicsLayer::Trigger) : static_cast<u32>(layer);
        return static_cast<u16>((kind << 8) | (collisionGroup & 31u));
    }

    // Moving when the layer's kind is non-zero, else NonMoving.
    constexpr BroadPhaseLayer BroadPhaseLayerOf(u16 objectLayer)
    {
        return ((objectLayer >> 8) & 0xFF) != 0 ? BroadPhaseLayer::Moving : BroadPhaseLayer::NonMoving;
    }

    // A static object (kind 0) is only tested against the moving layer.
    constexpr bool ObjectCollidesWithBroadPhase(u16 objectLayer, BroadPhaseLayer broadPhase)
    {
        return ((objectLayer >> 8) & 0xFF) != 0 || broadPhase == BroadPhaseLayer::Moving;
    }

    // Static-static, static-trigger and trigger-trigger never pair; otherwise both groups must accept
    // each other.
    constexpr bool ObjectLayersCollide(u16 a, u16 b, const u32 (&groupMasks)[32])
    {
        u32 kindA = a >> 8;
        u32 kindB = b >> 8;
        if (kindA == 0 && kindB == 0)
            return false;
        if ((kindA == 0 && kindB == 3) || (kindA == 3 && kindB == 0))
            return false;
        if (kindA == 3 && kindB == 3)
            return false;
        u32 groupA = a & 31u;
        u32 groupB = b & 31u;
        return ((groupMasks[groupA] >> groupB) & 1u) != 0 && ((groupMasks[groupB] >> groupA) & 1u) != 0;
    }

    // A query's group mask accepts a body when the bit of the body's group is set.
    constexpr bool GroupMaskAccepts(u32 groupMask, u16 objectLayer)
    {
        return ((groupMask >> (objectLayer & 31u)) & 1u) != 0;
    }
} // namespace physics
