#pragma once
// The process-wide table that turns a SceneHandle into its Scene. Changes take the table's mutex;
// resolution takes no lock, so any thread may resolve a handle (using the scene stays on the thread
// that owns it).

#include "Scene/Handles.h"

#include <atomic>

namespace core
{
    class Mutex;
} // namespace core

namespace scene
{
    class SceneTable
    {
    public:
        static constexpr u32 kCapacity = 4096;
        static constexpr u32 kNoSlot = 0xFFFFFFFFu;

        // The process's table, made on first use; lives until exit.
        static SceneTable& Instance();

        // Gives the scene a slot (the most recently released first); the null handle when all
        // kCapacity slots are taken, after an assertion.
        SceneHandle Take(Scene* scene);
        // Frees the handle's slot and moves its generation on; stale and malformed handles do nothing.
        void Release(SceneHandle handle);
        // The scene of a live handle, null for a stale or malformed one. Lock-free.
        Scene* Get(SceneHandle handle) const;
        // Number of scenes holding a slot.
        u32 LiveCount() const;
        // The generation a slot moves to on release: +1, with 0xFFFFFFFF followed by 1 (0 is never used).
        static constexpr u32 NextGeneration(u32 generation) { return generation == 0xFFFFFFFFu ? 1u : generation + 1; }

    private:
        struct Slot
        {
            std::atomic<Scene*> scene{nullptr};
            std::atomic<u32> generation{1};
            u32 nextFree = kNoSlot;
        };

        SceneTable();
        ~SceneTable() = delete;

        Slot m_slots[kCapacity];
        core::Mutex* m_mutex;
        u32 m_highWater = 0;
        u32 m_freeHead = kNoSlot;
        u32 m_liveCount = 0;
    };
} // namespace scene
