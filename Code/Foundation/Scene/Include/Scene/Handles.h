#pragma once
// Entity and scene handles: {index, generation} values that name an entity or a scene without a
// pointer, so that a handle to something destroyed fails to resolve instead of reaching the newcomer.

#include "Core/Base.h"

namespace scene
{
    class Scene;

    // An entity of one scene: slot index in the low half, the slot's generation in the high half.
    struct EntityHandle
    {
        static constexpr u32 kInvalidIndex = 0xFFFFFFFFu;

        u32 index = kInvalidIndex;
        u32 generation = 0;

        constexpr EntityHandle() = default;
        constexpr EntityHandle(u32 index_, u32 generation_) : index(index_), generation(generation_) {}

        // The invalid entity, index 0xFFFFFFFF with generation 0.
        static constexpr EntityHandle Invalid() { return EntityHandle(); }
        // The handle of the 64-bit form.
        static constexpr EntityHandle FromU64(u64 value)
        {
            return EntityHandle(static_cast<u32>(value), static_cast<u32>(value >> 32));
        }
        // The 64-bit form: index low, generation high.
        constexpr u64 ToU64() const { return (static_cast<u64>(generation) << 32) | index; }
        // Whether the handle can name an entity at all (the index alone decides).
        constexpr bool IsValid() const { return index != kInvalidIndex; }

        friend constexpr bool operator==(EntityHandle a, EntityHandle b)
        {
            return a.index == b.index && a.generation == b.generation;
        }
    };

    // A scene of the process-wide SceneTable: slot index low, the slot's generation high; 0 is null.
    struct SceneHandle
    {
        u32 index = 0;
        u32 generation = 0;

        constexpr SceneHandle() = default;
        constexpr SceneHandle(u32 index_, u32 generation_) : index(index_), generation(generation_) {}

        static constexpr SceneHandle FromU64(u64 value)
        {
            return SceneHandle(static_cast<u32>(value), static_cast<u32>(value >> 32));
        }
        constexpr u64 ToU64() const { return (static_cast<u64>(generation) << 32) | index; }
        // Generation 0 never names a live scene.
        constexpr bool IsNull() const { return generation == 0; }
        // The live scene of this handle, or null (SceneTable::Get on the process-wide table).
        Scene* Resolve() const;

        friend constexpr bool operator==(SceneHandle a, SceneHandle b)
        {
            return a.index == b.index && a.generation == b.generation;
        }
    };

    // An entity named across scenes, as scripts and component services pass it: 16 bytes.
    struct Entity
    {
        SceneHandle scene;
        EntityHandle entity;
    };

    static_assert(sizeof(EntityHandle) == 8 && sizeof(SceneHandle) == 8 && sizeof(Entity) == 16);
} // namespace scene
