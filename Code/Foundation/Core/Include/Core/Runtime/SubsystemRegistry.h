#pragma once
// SubsystemRegistry: the subsystems of one engine loop in priority order, the ones it owns, their
// lifecycle and per-frame walks, a table of interfaces subsystems offer each other, and three
// engine-wide values (fixed step, time scale, runtime root). Main thread only; nothing is locked.

#include "Core/Containers/Array.h"
#include "Core/Containers/HashMap.h"
#include "Core/Containers/Span.h"
#include "Core/RTTI/TypeInfoImpl.h"
#include "Core/Runtime/Subsystem.h"

#include <new>
#include <utility>

namespace core
{
    class RuntimeRoot;

    // Holds and drives the subsystems of one engine loop.
    class SubsystemRegistry
    {
    public:
        // Empty and not started; `allocator` is what Create makes subsystems with.
        explicit SubsystemRegistry(Allocator* allocator);
        // Shuts down when started, unregisters every subsystem (last first) and destroys the
        // owned ones in creation order.
        ~SubsystemRegistry();
        SubsystemRegistry(const SubsystemRegistry&) = delete;
        SubsystemRegistry& operator=(const SubsystemRegistry&) = delete;

        // Registers a subsystem (not owned) under the key's id, after every subsystem of equal
        // priority; once started, it is initialised and started inside this call. A key already
        // taken is taken over by the newcomer while both stay in the walks.
        void Add(const TypeInfo* key, Subsystem* subsystem);
        // Makes a T with the registry's allocator, owns it and adds it under T's type; the T or null.
        template <class T, class... Args>
        T* Create(Args&&... args);
        // The subsystem registered under T's type, or null.
        template <class T>
        T* Get() const
        {
            return static_cast<T*>(Find(TypeInfoOf<T>()->id));
        }
        // The subsystem registered under that type id, or null.
        Subsystem* Find(u64 typeId) const;
        // Stops (when started), deinitialises and unregisters the key's subsystem, then destroys
        // it when owned; nothing for a key that is not registered.
        void Remove(const TypeInfo* key);

        // Offers an interface under T's type, replacing an earlier offer (the object is not owned).
        template <class T>
        void RegisterService(T* service)
        {
            m_services.InsertOrAssign(TypeInfoOf<T>()->id, static_cast<void*>(service));
        }
        // Withdraws the offer of T; nothing when there is none.
        template <class T>
        void UnregisterService()
        {
            m_services.Erase(TypeInfoOf<T>()->id);
        }
        // The object offered under that type id, or null.
        void* FindService(u64 typeId) const;
        // The object offered as T, or null.
        template <class T>
        T* FindService() const
        {
            return static_cast<T*>(FindService(TypeInfoOf<T>()->id));
        }

        // Init for every subsystem, then Start for every one, first to last; marks started.
        void Start();
        // Clears started, Stop for every subsystem last first, then Deinit (the initialised ones) last first.
        void Shutdown();
        void PreUpdate(f32 dt);
        void Update(f32 dt);
        void PostUpdate(f32 dt);
        void EndFrame();
        // Pause from the highest priority down.
        void Pause();
        // Resume from the lowest priority up.
        void Resume();

        f32 TimeScale() const { return m_timeScale; }
        // Stores the scale (0 for a negative one, and for NaN) and returns what was stored.
        f32 SetTimeScale(f32 scale);
        f32 FixedStep() const { return m_fixedStep; }
        void SetFixedStep(f32 seconds) { m_fixedStep = seconds; }
        // The application's root runtime object (not owned), or null.
        core::RuntimeRoot* RuntimeRoot() const { return m_runtimeRoot; }
        void SetRuntimeRoot(core::RuntimeRoot* root) { m_runtimeRoot = root; }
        // The allocator Create uses.
        Allocator* GetAllocator() const { return m_allocator; }
        bool IsStarted() const { return m_started; }
        // Every registered subsystem in walk order.
        Span<Subsystem* const> Subsystems() const { return m_ordered.AsSpan(); }

    private:
        // A subsystem made by Create: destroyed as its own type and freed from its own block, so
        // Subsystem need not be the first base of T.
        class Owned
        {
        public:
            using DestroyFunction = void (*)(Allocator* allocator, Subsystem* subsystem);

            Owned(Subsystem* subsystem, Allocator* allocator, DestroyFunction destroy)
                : m_subsystem(subsystem), m_allocator(allocator), m_destroy(destroy)
            {
            }
            Owned(Owned&& other) noexcept
                : m_subsystem(other.m_subsystem), m_allocator(other.m_allocator), m_destroy(other.m_destroy)
            {
                other.m_subsystem = nullptr;
            }
            Owned& operator=(Owned&& other) noexcept
            {
                if (this != &other)
                {
                    Reset();
                    m_subsystem = other.m_subsystem;
                    m_allocator = other.m_allocator;
                    m_destroy = other.m_destroy;
                    other.m_subsystem = nullptr;
                }
                return *this;
            }
            ~Owned() { Reset(); }
            Owned(const Owned&) = delete;
            Owned& operator=(const Owned&) = delete;

            void Reset()
            {
                Subsystem* subsystem = m_subsystem;
                m_subsystem = nullptr;
                if (subsystem != nullptr)
                    m_destroy(m_allocator, subsystem);
            }
            Subsystem* Get() const { return m_subsystem; }

        private:
            Subsystem* m_subsystem;
            Allocator* m_allocator;
            DestroyFunction m_destroy;
        };

        void InsertOrdered(Subsystem* subsystem);

        Allocator* m_allocator;
        HashMap<u64, Subsystem*> m_byType;
        Array<Subsystem*> m_ordered;
        Array<Owned> m_owned;
        bool m_started = false;
        core::RuntimeRoot* m_runtimeRoot = nullptr;
        HashMap<u64, void*> m_services;
        f32 m_fixedStep = 1.0f / 60.0f;
        f32 m_timeScale = 1.0f;
        bool m_cleared = false;
    };

    template <class T, class... Args>
    T* SubsystemRegistry::Create(Args&&... args)
    {
        static_assert(std::is_base_of_v<Subsystem, T>, "Create makes subsystems");
        void* block = m_allocator->Allocate(sizeof(T), alignof(T));
        if (!CORE_CHECK_MSG(block != nullptr, "Subsystem allocation failed"))
            return nullptr;
        T* subsystem = new (block) T(std::forward<Args>(args)...);
        m_owned.EmplaceBack(subsystem, m_allocator, [](Allocator* allocator, Subsystem* owned) {
            T* object = static_cast<T*>(owned);
            object->~T();
            allocator->Free(object);
        });
        Add(TypeInfoOf<T>(), subsystem);
        return subsystem;
    }
} // namespace core
