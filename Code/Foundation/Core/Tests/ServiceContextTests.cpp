// The current-context slot and QueryService: nesting, other threads, empty resolvers.

#include "Core/Memory/Allocator.h"
#include "Core/Runtime/ServiceContext.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
    // The tests compare addresses only, so two instances stand for two different providers.
    struct ServiceA
    {
        int value = 0;
    };
    // No resolver here knows this type, so querying it must give null even while a context is
    // current.
    struct ServiceB
    {
    };
} // namespace

namespace
{
    // The resolver keeps the raw pointer, so the service must outlive any query made through the
    // context.
    core::Ref<core::ServiceContext> MakeContext(ServiceA* a)
    {
        core::Ref<core::ServiceContext> context = core::MakeRef<core::ServiceContext>(core::DefaultAllocator());
        context->SetServiceResolver([a](u64 id) -> void* { return id == core::TypeInfoOf<ServiceA>()->id ? a : nullptr; });
        return context;
    }

    TEST(ServiceContext, QueryFollowsTheInnermostContext)
    {
        EXPECT_EQ(core::QueryService<ServiceA>(), nullptr);
        ServiceA outerService;
        ServiceA innerService;
        core::Ref<core::ServiceContext> outer = MakeContext(&outerService);
        core::Ref<core::ServiceContext> inner = MakeContext(&innerService);
        {
            core::ScopedCurrentContext outerScope(outer.Get());
            EXPECT_EQ(core::QueryService<ServiceA>(), &outerService);
            EXPECT_EQ(core::QueryService<ServiceB>(), nullptr);
            {
                core::ScopedCurrentContext innerScope(inner.Get());
                EXPECT_EQ(core::QueryService<ServiceA>(), &innerService);
                ServiceA* other = &outerService;
                // The current context belongs to a thread, so a new thread sees none. The variable
                // starts non-null to prove that the query wrote it, and join finishes that write
                // before the check.
                std::thread([&] { other = core::QueryService<ServiceA>(); }).join();
                EXPECT_EQ(other, nullptr);
            }
            // Leaving the inner scope restores the outer context rather than clearing the slot.
            EXPECT_EQ(core::QueryService<ServiceA>(), &outerService);
        }
        EXPECT_EQ(core::QueryService<ServiceA>(), nullptr);
    }

    TEST(ServiceContext, EmptyResolverAnswersNull)
    {
        // No resolver is set, so the query must cope with a current context that cannot answer.
        core::Ref<core::ServiceContext> context = core::MakeRef<core::ServiceContext>(core::DefaultAllocator());
        core::ScopedCurrentContext scope(context.Get());
        EXPECT_EQ(core::QueryService<ServiceA>(), nullptr);
    }
} // namespace
