#pragma once
// The calling thread's current context and the service lookup engine code uses from inside
// script calls: QueryService<T>() asks the context whose script code is running on this thread.

#include "Core/Function.h"
#include "Core/RTTI/TypeInfoImpl.h"
#include "Core/RefCounted.h"

namespace core
{
    // A context that answers service lookups by type id (the script contexts derive from it).
    class ServiceContext : public RefCounted
    {
    public:
        // Resolves a type id to an untyped service pointer (null: none).
        using Resolver = Function<void*(u64 typeId)>;

        // Replaces the resolver, destroying the previous one.
        void SetServiceResolver(Resolver resolver) { m_serviceResolver = std::move(resolver); }
        // Null without a resolver or when it finds nothing.
        void* ResolveService(u64 typeId) const { return m_serviceResolver ? m_serviceResolver(typeId) : nullptr; }

    private:
        Resolver m_serviceResolver;
    };

    // The address of the calling thread's slot: the context whose script code runs now (null at
    // thread start). Not owned.
    ServiceContext** CurrentContextSlot();

    // Makes a context current for its lifetime and restores the previous one at its end.
    class ScopedCurrentContext
    {
    public:
        // The slot is looked up once: the scope begins and ends on the same thread.
        explicit ScopedCurrentContext(ServiceContext* context) : m_slot(CurrentContextSlot()), m_saved(*m_slot)
        {
            *m_slot = context;
        }
        ~ScopedCurrentContext() { *m_slot = m_saved; }
        ScopedCurrentContext(const ScopedCurrentContext&) = delete;
        ScopedCurrentContext& operator=(const ScopedCurrentContext&) = delete;

    private:
        ServiceContext** m_slot;
        ServiceContext* m_saved;
    };

    // The current context's service of type T, or null (no context, no resolver, nothing found).
    template <class T>
    T* QueryService()
    {
        ServiceContext* context = *CurrentContextSlot();
        if (context == nullptr)
            return nullptr;
        return static_cast<T*>(context->ResolveService(TypeInfoOf<T>()->id));
    }
} // namespace core
