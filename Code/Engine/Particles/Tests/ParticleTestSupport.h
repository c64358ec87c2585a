#pragma once
// Small helpers the particle tests share: storages with given particles and modules made by kind.

#include "Particles/ParticleEffect.h"

#include <gtest/gtest.h>

namespace particletest
{
    using namespace particles;

    template <class T>
    core::Ref<T> Make()
    {
        return core::MakeRef<T>(core::DefaultAllocator());
    }

    // A storage of count live particles with the behaviour's streams and lifetimes of 1.
    inline ParticleStorage StorageFor(ParticleBehavior& behavior, i32 count)
    {
        ParticleStorage storage(count);
        behavior.RegisterStreams(storage);
        storage.SetCount(count);
        for (i32 i = 0; i < count; ++i)
            (*storage.Lifetimes())[i] = 1.0f;
        return storage;
    }

    inline ParticleUpdateContext Context(f32 dt, core::RandomGenerator* random = nullptr)
    {
        ParticleUpdateContext context;
        context.time = dt;
        context.deltaTime = dt;
        context.random = random;
        return context;
    }

    inline core::RandomGenerator SystemGenerator(u64 seed)
    {
        core::RandomGenerator random;
        random.Seed(seed, kParticleRandomStream);
        return random;
    }

    inline void ExpectNear(Float3 actual, Float3 expected, f32 tolerance, const char* what)
    {
        EXPECT_NEAR(actual.x, expected.x, tolerance) << what;
        EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
        EXPECT_NEAR(actual.z, expected.z, tolerance) << what;
    }
} // namespace particletest
