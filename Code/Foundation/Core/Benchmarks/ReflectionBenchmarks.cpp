// Costs of the reflection paths that scripts and serializers take per call: record lookup, boxing,
// reflected calls and property access.

#include "Core/Math/Vector.h"
#include "Core/Reflection/CoreTypes.h"
#include "Core/Reflection/Reflection.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace
{
    // Scans the type's method table in order and returns the first entry that has this name and a
    // null overloadedName; an entry with an overloadedName is passed over even if its name
    // matches. Returns null when none fits. The result points into the table itself.
    const core::MethodInfo* FindMethod(const core::TypeInfo* type, const char* name)
    {
        for (u32 i = 0; i < type->methodCount; ++i)
        {
            if (std::strcmp(type->methods[i].name, name) == 0 && type->methods[i].overloadedName == nullptr)
                return &type->methods[i];
        }
        return nullptr;
    }

    void TypeInfoOfCached(benchmark::State& state)
    {
        // DoNotOptimize counts as a use of the result; without it the compiler could drop the
        // lookup and time an empty loop.
        for (auto _ : state)
            benchmark::DoNotOptimize(core::TypeInfoOf<core::Float3>());
    }
    BENCHMARK(TypeInfoOfCached);

    void RegistryFindById(benchmark::State& state)
    {
        rtti::core::EnsureTypesRegistered();
        // The id is computed once, outside the loop, so only the search is timed;
        // RegistryFindByName hands over both strings on each iteration.
        u64 id = core::TypeId("rtti::core", "Color");
        for (auto _ : state)
            benchmark::DoNotOptimize(core::TypeRegistry::Get().Find(id));
    }
    BENCHMARK(RegistryFindById);

    void RegistryFindByName(benchmark::State& state)
    {
        rtti::core::EnsureTypesRegistered();
        const char* name = "Color";
        // Hides the literal from the optimiser, so that work on the name is not folded at compile
        // time.
        benchmark::DoNotOptimize(name);
        for (auto _ : state)
            benchmark::DoNotOptimize(core::TypeRegistry::Get().Find("rtti::core", name));
    }
    BENCHMARK(RegistryFindByName);

    void BoxFloat3(benchmark::State& state)
    {
        core::Float3 value(1, 2, 3);
        for (auto _ : state)
        {
            // Built and destroyed within each iteration, so the timing covers both.
            core::Variant boxed(value);
            benchmark::DoNotOptimize(boxed.Data());
        }
    }
    BENCHMARK(BoxFloat3);

    void BoxHeapString(benchmark::State& state)
    {
        core::WideString text("a string that is too long for the inline storage");
        for (auto _ : state)
        {
            core::Variant boxed(text);
            benchmark::DoNotOptimize(boxed.Data());
        }
    }
    BENCHMARK(BoxHeapString);

    void InvokeFloat3Add(benchmark::State& state)
    {
        rtti::core::EnsureTypesRegistered();
        // The method lookup and the boxing of the arguments happen once, leaving the reflected
        // call and its boxed result to be timed.
        const core::MethodInfo* add = FindMethod(core::TypeInfoOf<core::Float3>(), "Add");
        core::Variant args[] = {core::Variant(core::Float3(1, 2, 3)), core::Variant(core::Float3(4, 5, 6))};
        for (auto _ : state)
        {
            // The owner is empty because both operands travel in args.
            core::Result<core::Variant> result = add->Invoke(core::ObjectRef(), core::Span<core::Variant>(args));
            benchmark::DoNotOptimize(result.Value().Data());
        }
    }
    BENCHMARK(InvokeFloat3Add);

    void PropertySetGet(benchmark::State& state)
    {
        rtti::core::EnsureTypesRegistered();
        const core::TypeInfo* type = core::TypeInfoOf<core::Float3>();
        // Picked by position, so the float input relies on the order of Float3's properties.
        const core::PropertyInfo& x = core::PropertyAt(*type, 0);
        core::Float3 value;
        core::ObjectRef owner(&value, type);
        core::Variant input(2.0f);
        // Lives outside the loop, so each Get writes into the same Variant.
        core::Variant output;
        for (auto _ : state)
        {
            benchmark::DoNotOptimize(x.Set(owner, input));
            x.Get(output, owner);
            benchmark::DoNotOptimize(output.Data());
        }
    }
    BENCHMARK(PropertySetGet);
} // namespace
