#pragma once
// The particle effect model and its simulation: an effect is an ordered list of systems; a system
// is both its settings and its running population, stepped on the CPU with its own seeded PCG32
// generator so that a seeded effect replays exactly. ParticleEffectPlayer drives one effect.

#include "Core/Containers/Array.h"
#include "Core/Math/Guid.h"
#include "Core/Memory/Allocator.h"
#include "Core/RefCounted.h"
#include "Core/Text/String.h"
#include "Particles/ParticleModules.h"

namespace particles
{
    enum class ParticleSpace : u8
    {
        World = 0,
        Local = 1,
    };

    enum class ParticleBlendMode : u8
    {
        Alpha = 0,
        Additive = 1,
        Premultiplied = 2,
        Multiply = 3,
    };

    enum class ParticleRenderMode : u8
    {
        Billboard = 0,
        StretchedBillboard = 1,
        HorizontalBillboard = 2,
        VerticalBillboard = 3,
        Mesh = 4,
        Trail = 5,
        Light = 6,
    };

    enum class EmissionMode : u8
    {
        Continuous = 0,
        Burst = 1,
        ContinuousAndBurst = 2,
    };

    enum class ParticleEventType : u8
    {
        OnBirth = 0,
        OnDeath = 1,
    };

    // The most steps a prewarm runs, and the most single wraps or bursts one emission count loops
    // over before it takes the rest in one division: a stored duration, interval or prewarm time
    // cannot make one frame's work unbounded.
    inline constexpr i32 kMaxPrewarmSteps = 1800;
    // Prewarm steps times the capacity stay within this, so one frame's prewarm work is bounded
    // whatever capacity and time a system names (a million particles prewarm for 4 steps, a
    // thousand for the whole minute of kMaxPrewarmSteps).
    inline constexpr i64 kMaxPrewarmParticleSteps = 4000000;
    // What the systems of one stored effect may hold in all; capacities read past it are cut.
    inline constexpr i64 kMaxEffectParticles = 1000000;
    inline constexpr i32 kMaxEmitterLoops = 1024;
    // Trail rings hold at most this many points a particle, and a system needing more than
    // kMaxTrailPoints in all records no trail.
    inline constexpr i32 kMaxTrailPointsPerParticle = 256;
    inline constexpr i64 kMaxTrailPoints = i64{1} << 22;
    inline constexpr i32 kMaxParticleEvents = 64;
    // The PCG32 default stream every system's generator uses.
    inline constexpr u64 kParticleRandomStream = 0xda3e39cb94b95bdbull;

    // When and how many particles are born, with the counters that carry between steps.
    struct ParticleEmitter
    {
        EmissionMode mode = EmissionMode::Continuous;
        f32 spawnRate = 10.0f;
        i32 burstCount = 0;
        f32 burstInterval = 0.0f;
        i32 burstCycles = 0;
        bool isEmitting = true;
        f32 duration = 0.0f;
        bool looping = true;

        f32 m_elapsed = 0.0f;
        f32 m_spawnFraction = 0.0f;
        f32 m_burstTimer = 0.0f;
        i32 m_burstsDone = 0;
        bool m_singleBurstFired = false;

        // The particles to emit for a step of dt; advances the counters even when it gives 0.
        i32 Emit(f32 dt);
        void ResetCounters();
    };

    struct SubEmitterLink
    {
        ParticleEventType trigger = ParticleEventType::OnDeath;
        i32 childSystemIndex = -1;
        i32 spawnCount = 1;
        f32 probability = 1.0f;
        bool inheritPosition = true;
        bool inheritVelocity = false;
        f32 velocityInheritFactor = 0.5f;
        bool inheritColor = false;
    };

    struct TrailSettings
    {
        bool enabled = false;
        i32 maxPoints = 16;
        f32 recordInterval = 0.033f;
        f32 lifetime = 1.0f;
        f32 widthStart = 0.15f;
        f32 widthEnd = 0.0f;
        f32 minVertexDistance = 0.05f;
        bool useParticleColor = true;
        Float4 trailColor{1, 1, 1, 1};
    };

    // A particle's birth or death as the sub-emitter links see it.
    struct ParticleEvent
    {
        Float3 position;
        Float3 velocity;
        Float4 color{1, 1, 1, 1};
    };

    struct TrailHistory
    {
        i32 head = 0;
        i32 count = 0;
        f32 lastTime = 0.0f;
        Float3 lastPosition;
    };

    struct TrailPoint
    {
        Float3 position;
        f32 width = 0.0f;
        Float4 color;
        f32 time = 0.0f;
    };

    // The strategy that applies behaviours and removes expired particles.
    class ParticleSimulator
    {
    public:
        virtual ~ParticleSimulator() = default;
        virtual void Simulate(ParticleStorage& storage, core::Span<const core::Ref<ParticleBehavior>> behaviors,
                              const ParticleUpdateContext& context) = 0;
        virtual void RemoveExpired(ParticleStorage& storage) = 0;
    };

    class CpuParticleSimulator final : public ParticleSimulator
    {
    public:
        void Simulate(ParticleStorage& storage, core::Span<const core::Ref<ParticleBehavior>> behaviors,
                      const ParticleUpdateContext& context) override;
        void RemoveExpired(ParticleStorage& storage) override { storage.RemoveExpired(); }
    };

    class ParticleSystem
    {
    public:
        ParticleSystem(i32 maxParticles, u64 seed);
        ParticleSystem(const ParticleSystem&) = delete;
        ParticleSystem& operator=(const ParticleSystem&) = delete;

        core::WideString name;
        SimulationMode desiredMode = SimulationMode::CPU;
        ParticleSpace simulationSpace = ParticleSpace::World;
        ParticleBlendMode blendMode = ParticleBlendMode::Alpha;
        ParticleRenderMode renderMode = ParticleRenderMode::Billboard;
        core::Guid textureRef;
        core::Guid meshRef;
        f32 meshScale = 1.0f;
        core::Array<core::Guid> materialRefs;
        bool sortParticles = false;
        bool softParticles = true;
        f32 softDistance = 0.6f;
        TrailSettings trail;
        FlipbookSettings flipbook;
        f32 prewarmTime = 0.0f;
        f32 lodStartDistance = 0.0f;
        f32 lodCullDistance = 0.0f;
        f32 lodMinRate = 0.1f;
        ParticleEmitter emitter;
        core::Array<SubEmitterLink> subEmitters;

        i32 MaxParticles() const { return m_maxParticles; }
        // A value below 1 is 1; a new value drops every particle and empties the trails.
        void SetMaxParticles(i32 n);
        u64 Seed() const { return m_seed; }
        // The prewarm steps the capacity allows (kMaxPrewarmParticleSteps / capacity, at most
        // kMaxPrewarmSteps), and the steps prewarmTime asks for.
        i32 PrewarmStepLimit() const;
        i32 PrewarmStepsWanted() const;

        // A null module is ignored; otherwise its streams are added, then it is appended.
        void AddInitializer(core::Ref<ParticleInitializer> initializer);
        void AddBehavior(core::Ref<ParticleBehavior> behavior);
        i32 InitializerCount() const { return static_cast<i32>(m_initializers.Size()); }
        i32 BehaviorCount() const { return static_cast<i32>(m_behaviors.Size()); }
        ParticleInitializer* Initializer(i32 index) const;
        ParticleBehavior* Behavior(i32 index) const;
        // The module lists as reflection edits them: whoever inserts an element registers its streams
        // (AddInitializer and AddBehavior do).
        core::Array<core::Ref<ParticleInitializer>>& InitializerList() { return m_initializers; }
        core::Array<core::Ref<ParticleBehavior>>& BehaviorList() { return m_behaviors; }

        // One frame: the prewarm on the first update after construction or Reset, then Step.
        void Update(f32 dt, Float3 cameraPosition);
        void Step(f32 dt, Float3 cameraPosition);
        void Spawn(i32 count);
        void SpawnAt(i32 count, Float3 position, Float3 velocity, Float4 colorFactor);
        // Clears particles, counters, the clock, the prewarm flag and the trail histories, and
        // re-seeds the generator.
        void Reset();

        void SetEmitterPosition(Float3 position) { m_emitterPosition = position; }
        Float3 EmitterPosition() const { return m_emitterPosition; }
        f32 Time() const { return m_time; }
        f32 DeltaTime() const { return m_deltaTime; }
        f32 LodFactor() const { return m_lodFactor; }
        ParticleStorage& Particles() { return m_particles; }
        const ParticleStorage& Particles() const { return m_particles; }
        core::Span<const ParticleEvent> DeathEvents() const { return {m_deathEvents, static_cast<usize>(m_deathEventCount)}; }
        core::Span<const ParticleEvent> BirthEvents() const { return {m_birthEvents, static_cast<usize>(m_birthEventCount)}; }
        // The trail ring of a particle slot (empty when no trail is recorded).
        const TrailHistory* TrailHistoryOf(i32 slot) const;
        core::Span<const TrailPoint> TrailPoints() const { return {m_trailPoints.Data(), m_trailPoints.Size()}; }
        // The points per particle the trail buffers hold now (0 without buffers).
        i32 TrailPointsPerParticle() const { return m_trailBuiltPoints; }

    private:
        f32 ComputeLodFactor(Float3 cameraPosition) const;
        bool TrailActive() const { return trail.enabled && trail.maxPoints >= 2; }
        // Sizes the trail buffers for the current settings; false when the system records no trail.
        bool PrepareTrail();
        void RecordTrail();
        void RemoveExpiredWithTrails();
        void ClearTrailHistories();
        void CollectDeathEvents();
        void AppendEvent(ParticleEvent* list, i32& count, i32 index);
        void SpawnBatch(i32 count, bool inherit, Float3 position, Float3 velocity, Float4 colorFactor);

        i32 m_maxParticles;
        ParticleStorage m_particles;
        core::Array<TrailHistory> m_trailHistories;
        core::Array<TrailPoint> m_trailPoints;
        i32 m_trailBuiltPoints = 0;
        i32 m_trailBuiltParticles = -1;
        core::Array<core::Ref<ParticleInitializer>> m_initializers;
        core::Array<core::Ref<ParticleBehavior>> m_behaviors;
        CpuParticleSimulator m_simulator;
        core::RandomGenerator m_random;
        f32 m_time = 0.0f;
        f32 m_deltaTime = 0.0f;
        Float3 m_emitterPosition;
        Float3 m_previousEmitterPosition;
        bool m_hasPreviousPosition = false;
        f32 m_lodFactor = 1.0f;
        bool m_prewarmed = false;
        u64 m_seed;
        ParticleEvent m_deathEvents[kMaxParticleEvents];
        i32 m_deathEventCount = 0;
        ParticleEvent m_birthEvents[kMaxParticleEvents];
        i32 m_birthEventCount = 0;
    };

    class ParticleEffect
    {
    public:
        explicit ParticleEffect(const core::WideString& name = core::WideString()) : m_name(name) {}
        ParticleEffect(const ParticleEffect&) = delete;
        ParticleEffect& operator=(const ParticleEffect&) = delete;

        const core::WideString& Name() const { return m_name; }
        void SetName(const core::WideString& name) { m_name = name; }
        i32 SystemCount() const { return static_cast<i32>(m_systems.Size()); }
        ParticleSystem* System(i32 index) const;
        ParticleSystem* AddSystem(i32 maxParticles, u64 seed);
        void ClearSystems() { m_systems.Clear(); }
        // The total capacity the stored systems asked for when reading cut it to
        // kMaxEffectParticles; 0 when the last read cut nothing.
        i64 CutCapacity() const { return m_cutCapacity; }
        void SetCutCapacity(i64 asked) { m_cutCapacity = asked; }
        // The owned systems as reflection edits them (removal destroys, nothing creates).
        core::Array<core::UniquePtr<ParticleSystem>>& SystemList() { return m_systems; }

    private:
        core::WideString m_name;
        core::Array<core::UniquePtr<ParticleSystem>> m_systems;
        i64 m_cutCapacity = 0;
    };

    // Plays one effect: steps its systems each frame, then feeds their events to sub-emitter links.
    class ParticleEffectPlayer
    {
    public:
        explicit ParticleEffectPlayer(ParticleEffect* effect) : effect(effect) {}

        void Update(f32 dt, Float3 cameraPosition);
        void Play();
        void Stop();
        void Restart();
        void SetPaused(bool paused) { playing = !paused; }
        bool IsFinished() const;

        Float3 position;
        bool playing = true;
        ParticleEffect* effect;

    private:
        void RunSubEmitters();
    };

    // Whether the event at that position passes a link's probability: a hash of the position, so
    // the same position always decides the same way.
    bool SubEmitterEventPasses(Float3 position, f32 probability);
} // namespace particles
