/*
 * Runs the simulation of particle effects on the CPU. ParticleEffectPlayer::Update steps each
 * system of its effect and then lets sub-emitter links turn the birth and death events of that
 * step into spawns in other systems. Within a system, Step asks the emitter for a count, spawns,
 * applies the behaviours, moves and ages the particles, records trails, collects deaths and only
 * then removes the expired. Particles are known by slot index alone, so events and trail rings
 * must be handled before or together with the removal that reorders slots.
 */
#include "Core/Math/Math.h"
#include "Core/Profiler/Profiler.h"
#include "Particles/ParticleEffect.h"

namespace particles
{
    using core::Math;

    namespace
    {
        // NaN fails x == x, and an infinity fails the second test because infinity minus infinity
        // is NaN.
        bool Finite(f32 x) { return x == x && x - x == 0.0f; }

        i32 SaturatingAdd(i32 a, i64 b)
        {
            const i64 reach = i64{1} << 33; // beyond any i32 sum: the result saturates either way
            // Clamping b first keeps the 64-bit sum itself from overflowing, even for a b near the
            // i64 limits.
            b = b > reach ? reach : (b < -reach ? -reach : b);
            i64 sum = static_cast<i64>(a) + b;
            if (sum > 2147483647)
                return 2147483647;
            // The lowest i32 is written as a difference because 2147483648 doesn't fit a 32-bit
            // int literal.
            if (sum < -2147483647 - 1)
                return -2147483647 - 1;
            return static_cast<i32>(sum);
        }
    } // namespace

    // Clears progress only; the settings and isEmitting stay as they were. It also lets a
    // non-looping emitter that ran out its duration emit again.
    void ParticleEmitter::ResetCounters()
    {
        m_elapsed = 0.0f;
        m_spawnFraction = 0.0f;
        m_burstTimer = 0.0f;
        m_burstsDone = 0;
        m_singleBurstFired = false;
    }

    // Returns how many particles this step should make, before any distance scaling. While
    // isEmitting is off, the timers stand still, so switching it back on resumes where it left
    // off.
    i32 ParticleEmitter::Emit(f32 dt)
    {
        if (!isEmitting)
            return 0;
        if (duration > 0.0f)
        {
            m_elapsed += dt;
            if (m_elapsed >= duration)
            {
                // Elapsed time stays past the duration, so later calls end here too until
                // ResetCounters. The step that crosses the end emits nothing.
                if (!looping)
                    return 0;
                i32 wraps = 0;
                // Carries the overshoot into the next round: with a duration of 2, 1.9 elapsed and
                // a step of 0.3, 2.2 becomes 0.2. The loop is capped, and whatever a huge step
                // leaves over is taken off by division below.
                while (m_elapsed >= duration && wraps < kMaxEmitterLoops)
                {
                    m_elapsed -= duration;
                    ++wraps;
                }
                if (m_elapsed >= duration)
                {
                    m_elapsed -= duration * Math::Floor(m_elapsed / duration);
                    // Written as a negated range test so that NaN also ends at 0, besides rounding
                    // that lands just outside the range.
                    if (!(m_elapsed >= 0.0f && m_elapsed < duration))
                        m_elapsed = 0.0f;
                }
                // A new round may fire its single burst and its burst cycles again. Several rounds
                // passed in one step re-arm them once, not once per round.
                m_singleBurstFired = false;
                m_burstsDone = 0;
            }
        }

        i32 count = 0;
        if (mode == EmissionMode::Continuous || mode == EmissionMode::ContinuousAndBurst)
        {
            // The part of a particle left over is carried to the next step, so low rates still
            // emit. At 25 a second and steps of 0.1, the first step has 2.5, emits 2 and keeps
            // 0.5; the next has 3.0 and emits 3.
            f32 c = dt * spawnRate + m_spawnFraction;
            count = SaturateToI32(c);
            // The remainder is kept only when c lies within i32 range; past it the count has
            // saturated and the difference would be a huge false remainder.
            m_spawnFraction = Finite(c) && c < 2147483648.0f && c > -2147483648.0f ? c - static_cast<f32>(count) : 0.0f;
        }
        if (mode == EmissionMode::Continuous)
            return count;
        // A mode value beyond the three known ones emits nothing.
        if (static_cast<u8>(mode) > 2)
            return 0;

        // No interval means one burst per round, remembered in m_singleBurstFired until the
        // duration wraps or the counters are reset.
        if (burstInterval <= 0.0f)
        {
            if (!m_singleBurstFired)
            {
                m_singleBurstFired = true;
                count = SaturatingAdd(count, burstCount);
            }
            return count;
        }
        // The first timed burst comes one whole interval after the start, not at time zero. With
        // an interval of 0.5 a step of 1.2 gives two bursts and leaves 0.2 on the timer.
        m_burstTimer += dt;
        i64 bursts = 0;
        i32 loops = 0;
        while (m_burstTimer >= burstInterval && (burstCycles == 0 || m_burstsDone < burstCycles) && loops < kMaxEmitterLoops)
        {
            // Unlimited cycles may count past any integer: the count saturates.
            m_burstsDone = SaturatingAdd(m_burstsDone, 1);
            m_burstTimer -= burstInterval;
            ++bursts;
            ++loops;
        }
        if (m_burstTimer >= burstInterval && (burstCycles == 0 || m_burstsDone < burstCycles))
        {
            // The rest at once: as many whole intervals as the timer holds and the cycles allow.
            f32 whole = Math::Floor(m_burstTimer / burstInterval);
            // More than 2^31 bursts saturate the count anyway.
            i64 more = Finite(whole) ? SaturateToI64(whole) : 0;
            if (more > 2147483647)
                more = 2147483647;
            // With 300 cycles, 200 done and 500 whole intervals waiting, only 100 more bursts are
            // granted.
            if (burstCycles > 0 && more > burstCycles - m_burstsDone)
                more = burstCycles - m_burstsDone;
            m_burstsDone = SaturatingAdd(m_burstsDone, more);
            m_burstTimer -= static_cast<f32>(more) * burstInterval;
            // Subtracting a large rounded product may land below zero or lose finiteness; the
            // timer then starts over.
            if (!Finite(m_burstTimer) || m_burstTimer < 0.0f)
                m_burstTimer = 0.0f;
            bursts += more;
        }
        if (bursts > 0)
        {
            i64 added = bursts * static_cast<i64>(burstCount); // both below 2^31: no overflow
            count = SaturatingAdd(count, added);
        }
        return count;
    }

    // Behaviours run in list order and each sees what the ones before it wrote, so reordering the
    // list can change the motion. Moving and ageing the particles is left to ParticleSystem::Step.
    void CpuParticleSimulator::Simulate(ParticleStorage& storage, core::Span<const core::Ref<ParticleBehavior>> behaviors,
                                        const ParticleUpdateContext& context)
    {
        for (const core::Ref<ParticleBehavior>& behavior : behaviors)
            behavior->Apply(storage, context);
    }

    // The seed is kept so that Reset can restart the same random sequence. The storage clamps its
    // own capacity, which may therefore differ from m_maxParticles.
    ParticleSystem::ParticleSystem(i32 maxParticles, u64 seed) : m_maxParticles(maxParticles), m_particles(maxParticles), m_seed(seed)
    {
        m_random.Seed(seed, kParticleRandomStream);
    }

    // A real change replaces the storage and so drops all live particles, while setting the
    // current value again keeps them. Values below 1 count as 1.
    void ParticleSystem::SetMaxParticles(i32 n)
    {
        if (n < 1)
            n = 1;
        if (n == m_maxParticles)
            return;
        m_maxParticles = n;
        m_particles = ParticleStorage(n);
        // The new storage has just its three built-in streams, so the modules must register theirs
        // again before the next spawn or update.
        for (const core::Ref<ParticleInitializer>& initializer : m_initializers)
            initializer->RegisterStreams(m_particles);
        for (const core::Ref<ParticleBehavior>& behavior : m_behaviors)
            behavior->RegisterStreams(m_particles);
        m_trailHistories.Clear();
        m_trailPoints.Clear();
        m_trailBuiltPoints = 0;
        // Storage capacity is never negative, so -1 forces PrepareTrail to lay the rings out anew.
        m_trailBuiltParticles = -1;
    }

    // Streams are registered before the module joins the list, so it finds them at its first use.
    // A null module is ignored; the system holds a reference to an added one.
    void ParticleSystem::AddInitializer(core::Ref<ParticleInitializer> initializer)
    {
        if (!initializer)
            return;
        initializer->RegisterStreams(m_particles);
        m_initializers.PushBack(std::move(initializer));
    }

    void ParticleSystem::AddBehavior(core::Ref<ParticleBehavior> behavior)
    {
        if (!behavior)
            return;
        behavior->RegisterStreams(m_particles);
        m_behaviors.PushBack(std::move(behavior));
    }

    ParticleInitializer* ParticleSystem::Initializer(i32 index) const
    {
        return index >= 0 && index < InitializerCount() ? m_initializers[static_cast<usize>(index)].Get() : nullptr;
    }

    ParticleBehavior* ParticleSystem::Behavior(i32 index) const
    {
        return index >= 0 && index < BehaviorCount() ? m_behaviors[static_cast<usize>(index)].Get() : nullptr;
    }

    // Returns the system to its start without freeing memory. Reseeding makes a rerun with the
    // same steps draw the same random numbers, and clearing m_prewarmed makes the next Update
    // prewarm again.
    void ParticleSystem::Reset()
    {
        m_particles.SetCount(0);
        emitter.ResetCounters();
        m_time = 0.0f;
        m_deltaTime = 0.0f;
        m_prewarmed = false;
        m_hasPreviousPosition = false;
        m_random.Seed(m_seed, kParticleRandomStream);
        ClearTrailHistories();
    }

    void ParticleSystem::Update(f32 dt, Float3 cameraPosition)
    {
        if (!m_hasPreviousPosition)
        {
            // The first position is where the emitter starts: a first step inherits no motion.
            m_previousEmitterPosition = m_emitterPosition;
            m_hasPreviousPosition = true;
        }
        // Prewarming happens in the first Update after creation or Reset, at the emitter's present
        // position, and the normal step still follows. Each step clears the events of the one
        // before, so sub-emitters see only those of the final step.
        if (!m_prewarmed)
        {
            m_prewarmed = true;
            if (prewarmTime > 0.0f)
            {
                const f32 stepLength = 1.0f / 30.0f;
                const i32 limit = PrewarmStepLimit();
                f32 remaining = prewarmTime;
                // Leftovers up to 0.0001 s are dropped, so rounding in the repeated subtraction
                // doesn't cost an extra sliver of a step.
                for (i32 steps = 0; remaining > 0.0001f && steps < limit; ++steps)
                {
                    f32 step = Math::Min(remaining, stepLength);
                    Step(step, cameraPosition);
                    remaining -= step;
                }
            }
        }
        Step(dt, cameraPosition);
    }

    i32 ParticleSystem::PrewarmStepLimit() const
    {
        // Each step may touch every particle the capacity allows: the steps share one budget of
        // particle-steps, so a large system prewarms for a shorter time rather than for longer.
        i64 capacity = m_maxParticles > 1 ? m_maxParticles : 1;
        i64 steps = kMaxPrewarmParticleSteps / capacity;
        if (steps < 1)
            steps = 1;
        return steps < kMaxPrewarmSteps ? static_cast<i32>(steps) : kMaxPrewarmSteps;
    }

    // Tells a caller how many steps prewarmTime asks for, without the cap PrewarmStepLimit sets,
    // so the two can be compared. The negated test also answers 0 for NaN.
    i32 ParticleSystem::PrewarmStepsWanted() const
    {
        if (!(prewarmTime > 0.0f))
            return 0;
        // The steps the prewarm loop takes for the whole time, counted without running them.
        f32 steps = Math::Ceil(prewarmTime * 30.0f - 0.003f);
        // As a float the bound rounds to 2^31, so any smaller value fits an i32 when cast.
        return steps < 2147483647.0f ? (steps > 1.0f ? static_cast<i32>(steps) : 1) : 2147483647;
    }

    // Scales the spawn count by camera distance: 1 up to the start distance, 0 from the cull
    // distance on, and a straight fall towards lodMinRate between. With start 10, cull 50 and a
    // minimum of 0.2, a distance of 30 gives 1 - 20/40 * 0.8 = 0.6.
    f32 ParticleSystem::ComputeLodFactor(Float3 cameraPosition) const
    {
        f32 s = lodStartDistance;
        f32 c = lodCullDistance;
        if (s <= 0.0f && c <= 0.0f)
            return 1.0f;
        f32 d = Float3::Distance(cameraPosition, m_emitterPosition);
        if (d <= s)
            return 1.0f;
        if (c > 0.0f && d >= c)
            return 0.0f;
        // Without a cull distance beyond the start there is no stretch to fade over, and the
        // division below would have a zero or negative divisor.
        if (s >= c)
            return 1.0f;
        return Math::Max(lodMinRate, 1.0f - (d - s) / (c - s) * (1.0f - lodMinRate));
    }

    // Advances the system by one step. Particles spawned here are also moved and aged by the full
    // dt in the same step. Events from the previous step are dropped first, so they must be read
    // between two steps.
    void ParticleSystem::Step(f32 dt, Float3 cameraPosition)
    {
        m_time += dt;
        m_deltaTime = dt;
        m_deathEventCount = 0;
        m_birthEventCount = 0;

        m_lodFactor = ComputeLodFactor(cameraPosition);
        // Asked even when the system is culled, so the emitter's timers keep running and no
        // backlog bursts out when the camera returns.
        i32 n = emitter.Emit(dt);
        if (m_lodFactor > 0.0f)
            Spawn(SaturateToI32(static_cast<f32>(n) * m_lodFactor));

        ParticleUpdateContext context{m_time, dt, m_emitterPosition, &m_random};
        m_simulator.Simulate(m_particles, core::Span<const core::Ref<ParticleBehavior>>(m_behaviors.Data(), m_behaviors.Size()),
                             context);

        // Positions use the velocities the behaviours have just changed, so a force acts on the
        // motion within the same step.
        i32 count = m_particles.Count();
        Float3ParticleStream* positions = m_particles.Positions();
        Float3ParticleStream* velocities = m_particles.Velocities();
        if (positions != nullptr && velocities != nullptr)
        {
            Float3* p = positions->Data();
            const Float3* v = velocities->Data();
            for (i32 i = 0; i < count; ++i)
                p[i] = Float3::Add(p[i], Float3::Mul(v[i], dt));
        }
        if (FloatParticleStream* ages = m_particles.Ages())
        {
            f32* a = ages->Data();
            for (i32 i = 0; i < count; ++i)
                a[i] += dt;
        }

        // When the rings can't be had, the step falls back to plain removal and goes on without
        // trails.
        bool trails = TrailActive() && PrepareTrail();
        if (trails)
            RecordTrail();
        // Has to come before either removal, which overwrites the slots that the events copy from.
        CollectDeathEvents();
        if (trails)
            RemoveExpiredWithTrails();
        else
            m_simulator.RemoveExpired(m_particles);
        // Updated last, because spawning in this step derives the emitter's velocity from the old
        // value. A spawn made after the step, as sub-emitters do, sees no emitter motion.
        m_previousEmitterPosition = m_emitterPosition;
    }

    void ParticleSystem::Spawn(i32 count) { SpawnBatch(count, false, Float3(), Float3(), Float4(1, 1, 1, 1)); }

    void ParticleSystem::SpawnAt(i32 count, Float3 position, Float3 velocity, Float4 colorFactor)
    {
        SpawnBatch(count, true, position, velocity, colorFactor);
    }

    // Shared by emitter spawns and sub-emitter spawns; with inherit off, the last three arguments
    // are unused.
    void ParticleSystem::SpawnBatch(i32 count, bool inherit, Float3 position, Float3 velocity, Float4 colorFactor)
    {
        if (count < 1)
            return;
        Float3 emitterPosition;
        Float3 emitterVelocity;
        // In world space a move of 0.5 over 0.25 s gives a speed of 2; the floor of 0.001 s
        // prevents division by zero. In local space both values stay default.
        if (simulationSpace == ParticleSpace::World)
        {
            emitterPosition = m_emitterPosition;
            emitterVelocity =
                Float3::Div(Float3::Sub(m_emitterPosition, m_previousEmitterPosition), Math::Max(0.001f, m_deltaTime));
        }
        for (const core::Ref<ParticleInitializer>& initializer : m_initializers)
            initializer->SetEmitterMotion(emitterPosition, emitterVelocity);

        // The smaller bound counts, as the storage may have clamped its capacity below
        // m_maxParticles. Spawns beyond it are dropped, not queued.
        i32 limit = m_maxParticles < m_particles.Capacity() ? m_maxParticles : m_particles.Capacity();
        for (i32 made = 0; made < count && m_particles.Count() < limit; ++made)
        {
            i32 index = m_particles.Count();
            m_particles.SetCount(index + 1);
            // A starting value for systems whose initialisers leave the position alone.
            if (Float3ParticleStream* positions = m_particles.Positions())
                (*positions)[index] = emitterPosition;
            for (const core::Ref<ParticleInitializer>& initializer : m_initializers)
                initializer->Initialize(m_particles, index, m_random);
            // Applied after the initialisers, which would otherwise overwrite it: the position is
            // replaced, the velocity is added to and the colour is multiplied.
            if (inherit)
            {
                if (Float3ParticleStream* positions = m_particles.Positions())
                    (*positions)[index] = position;
                if (Float3ParticleStream* velocities = m_particles.Velocities())
                    (*velocities)[index] = Float3::Add((*velocities)[index], velocity);
                if (Float4ParticleStream* colors = m_particles.Colors())
                {
                    Float4& c = (*colors)[index];
                    c = Float4(c.x * colorFactor.x, c.y * colorFactor.y, c.z * colorFactor.z, c.w * colorFactor.w);
                }
            }
            // Taken once the particle has its final starting values. Births past the event limit
            // still live but trigger no sub-emitter.
            if (m_birthEventCount < kMaxParticleEvents)
                AppendEvent(m_birthEvents, m_birthEventCount, index);
        }
    }

    // The caller must have checked that the list has room.
    void ParticleSystem::AppendEvent(ParticleEvent* list, i32& count, i32 index)
    {
        ParticleEvent& e = list[count++];
        // The lists are reused from step to step, so the entry is reset; a missing velocity or
        // colour stream then gives the default, not an older event's value.
        e = ParticleEvent();
        if (Float3ParticleStream* positions = m_particles.Positions())
            e.position = (*positions)[index];
        if (Float3ParticleStream* velocities = m_particles.Velocities())
            e.velocity = (*velocities)[index];
        if (Float4ParticleStream* colors = m_particles.Colors())
            e.color = (*colors)[index];
    }

    void ParticleSystem::CollectDeathEvents()
    {
        FloatParticleStream* ages = m_particles.Ages();
        FloatParticleStream* lifetimes = m_particles.Lifetimes();
        if (ages == nullptr || lifetimes == nullptr)
            return;
        for (i32 i = 0, n = m_particles.Count(); i < n; ++i)
        {
            // The same condition as the removals use, so a NaN age or lifetime counts as alive in
            // both.
            if (!((*lifetimes)[i] <= (*ages)[i]))
                continue;
            if (m_deathEventCount >= kMaxParticleEvents)
                break;
            AppendEvent(m_deathEvents, m_deathEventCount, i);
        }
    }

    const TrailHistory* ParticleSystem::TrailHistoryOf(i32 slot) const
    {
        return slot >= 0 && static_cast<usize>(slot) < m_trailHistories.Size() ? &m_trailHistories[static_cast<usize>(slot)] : nullptr;
    }

    void ParticleSystem::ClearTrailHistories()
    {
        for (TrailHistory& history : m_trailHistories)
            history = TrailHistory();
    }

    // Makes the rings fit the present settings and storage; false means no trails this step. The
    // limit is checked against full capacity, so a system doesn't lose its trails halfway as it
    // fills up.
    bool ParticleSystem::PrepareTrail()
    {
        i32 points = trail.maxPoints < kMaxTrailPointsPerParticle ? trail.maxPoints : kMaxTrailPointsPerParticle;
        i32 particles = m_particles.Capacity();
        i64 total = static_cast<i64>(points) * static_cast<i64>(particles);
        if (total > kMaxTrailPoints)
            return false;
        // A slot's ring starts at slot * points, so another ring length invalidates all stored
        // positions and everything starts empty.
        if (points != m_trailBuiltPoints || particles != m_trailBuiltParticles)
        {
            m_trailHistories.Clear();
            m_trailPoints.Clear();
            m_trailBuiltPoints = points;
            m_trailBuiltParticles = particles;
        }
        // The rings cover the slots the storage has room for, as its streams do: they grow with
        // the live count, and a slot's ring stays where it is as they grow.
        usize slots = static_cast<usize>(m_particles.Allocated());
        if (m_trailHistories.Size() < slots)
        {
            usize ringPoints = slots * static_cast<usize>(points);
            m_trailHistories.Reserve(slots);
            m_trailHistories.Resize(slots);
            m_trailPoints.Reserve(ringPoints);
            m_trailPoints.Resize(ringPoints);
            // Sizes are compared after resizing to detect a failed allocation. The built values
            // are then reset, so the next step tries from scratch.
            if (m_trailHistories.Size() != slots || m_trailPoints.Size() != ringPoints)
            {
                m_trailHistories.Clear();
                m_trailPoints.Clear();
                m_trailBuiltPoints = 0;
                m_trailBuiltParticles = -1;
                return false;
            }
        }
        return true;
    }

    void ParticleSystem::RecordTrail()
    {
        Float3ParticleStream* positions = m_particles.Positions();
        if (positions == nullptr)
            return;
        Float4ParticleStream* colors = trail.useParticleColor ? m_particles.Colors() : nullptr;
        i32 points = m_trailBuiltPoints;
        for (i32 i = 0, n = m_particles.Count(); i < n; ++i)
        {
            TrailHistory& h = m_trailHistories[static_cast<usize>(i)];
            Float3 p = (*positions)[i];
            if (h.count > 0)
            {
                // A point is skipped only when it is both too soon and too near; enough time or
                // enough distance alone records it. The first point is always taken.
                if (m_time - h.lastTime < trail.recordInterval && Float3::Distance(p, h.lastPosition) < trail.minVertexDistance)
                    continue;
                h.head = (h.head + 1) % points;
            }
            // Ring lookup: slot 3 with 8 points per ring and head 2 is entry 26. When the ring is
            // full the head wraps round to the oldest point and overwrites it.
            TrailPoint& point = m_trailPoints[static_cast<usize>(i) * static_cast<usize>(points) + static_cast<usize>(h.head)];
            point.position = p;
            point.width = trail.widthStart;
            point.color = colors != nullptr ? (*colors)[i] : trail.trailColor;
            point.time = m_time;
            h.count = h.count + 1 < points ? h.count + 1 : points;
            h.lastPosition = p;
            h.lastTime = m_time;
        }
    }

    // Does what ParticleStorage::RemoveExpired does while keeping slot i's ring with slot i's
    // particle, again from back to front.
    void ParticleSystem::RemoveExpiredWithTrails()
    {
        FloatParticleStream* ages = m_particles.Ages();
        FloatParticleStream* lifetimes = m_particles.Lifetimes();
        if (ages == nullptr || lifetimes == nullptr)
            return;
        usize points = static_cast<usize>(m_trailBuiltPoints);
        for (i32 i = m_particles.Count() - 1; i >= 0; --i)
        {
            if (!((*lifetimes)[i] <= (*ages)[i]))
                continue;
            usize last = static_cast<usize>(m_particles.Count() - 1);
            usize slot = static_cast<usize>(i);
            // Removal moves the last particle into the gap, so its ring is copied along first.
            // With 5 alive and slot 1 expired, ring 4 goes to ring 1.
            if (slot != last)
            {
                m_trailHistories[slot] = m_trailHistories[last];
                for (usize k = 0; k < points; ++k)
                    m_trailPoints[slot * points + k] = m_trailPoints[last * points + k];
            }
            // Emptied so that a particle later spawned into this slot doesn't continue the old
            // trail. The points themselves may stay, as a count of 0 hides them.
            m_trailHistories[last] = TrailHistory();
            m_particles.RemoveParticle(i);
        }
    }

    ParticleSystem* ParticleEffect::System(i32 index) const
    {
        return index >= 0 && index < SystemCount() ? m_systems[static_cast<usize>(index)].Get() : nullptr;
    }

    // The effect owns the system; the returned pointer is borrowed, and null when the system
    // couldn't be made. Its place in the list is what SubEmitterLink::childSystemIndex refers to.
    ParticleSystem* ParticleEffect::AddSystem(i32 maxParticles, u64 seed)
    {
        core::UniquePtr<ParticleSystem> system = core::MakeUnique<ParticleSystem>(core::DefaultAllocator(), maxParticles, seed);
        ParticleSystem* raw = system.Get();
        if (raw != nullptr)
            m_systems.PushBack(std::move(system));
        return raw;
    }

    // Decides by hashing the event's x and y instead of drawing a random number, so the systems'
    // random sequences aren't disturbed and equal positions decide alike. A hash of 1234 gives
    // 0.234, which passes a probability of 0.5 and fails 0.2.
    bool SubEmitterEventPasses(Float3 position, f32 probability)
    {
        if (probability >= 1.0f)
            return true;
        const f32 ky = 19349663.0f;
        const f32 kx = 73856093.0f;
        // Going through u64 to u32 keeps the low 32 bits, which is well defined for negative
        // products too.
        u32 hy = static_cast<u32>(static_cast<u64>(SaturateToI64(position.y * ky)));
        u32 hx = static_cast<u32>(static_cast<u64>(SaturateToI64(position.x * kx)));
        u32 h = hy ^ hx;
        f32 r = static_cast<f32>(h % 1000u) / 1000.0f;
        return !(r > probability);
    }

    void ParticleEffectPlayer::Update(f32 dt, Float3 cameraPosition)
    {
        if (!playing || effect == nullptr)
            return;
        core::ProfileScope scope("Particles.Simulate");
        for (i32 i = 0, n = effect->SystemCount(); i < n; ++i)
        {
            ParticleSystem* system = effect->System(i);
            system->SetEmitterPosition(position);
            system->Update(dt, cameraPosition);
        }
        // Runs after all systems have stepped, so their events are complete whatever their order.
        // The spawned particles are first moved in the next Update.
        RunSubEmitters();
    }

    // Links pointing outside the list or at their own system are skipped. Spawning into a child
    // appends birth events there: a child later in the list has them handled in this same pass,
    // while an earlier one has had its turn and drops them at its next step.
    void ParticleEffectPlayer::RunSubEmitters()
    {
        i32 systems = effect->SystemCount();
        for (i32 i = 0; i < systems; ++i)
        {
            ParticleSystem* system = effect->System(i);
            for (const SubEmitterLink& link : system->subEmitters)
            {
                if (link.childSystemIndex < 0 || link.childSystemIndex >= systems || link.childSystemIndex == i)
                    continue;
                ParticleSystem* child = effect->System(link.childSystemIndex);
                // The span is read afresh each event: the list can only grow while it is walked
                // when a child spawns into itself, which the index check above rules out.
                core::Span<const ParticleEvent> events =
                    link.trigger == ParticleEventType::OnDeath ? system->DeathEvents() : system->BirthEvents();
                for (const ParticleEvent& event : events)
                {
                    if (link.probability < 1.0f && !SubEmitterEventPasses(event.position, link.probability))
                        continue;
                    // Without the position nothing else is inherited either: the child spawns as
                    // if from its own emitter.
                    if (!link.inheritPosition)
                    {
                        child->Spawn(link.spawnCount);
                        continue;
                    }
                    Float3 velocity = link.inheritVelocity ? Float3::Mul(event.velocity, link.velocityInheritFactor) : Float3();
                    Float4 color = link.inheritColor ? event.color : Float4(1, 1, 1, 1);
                    child->SpawnAt(link.spawnCount, event.position, velocity, color);
                }
            }
        }
    }

    // Resumes emission without resetting anything, so timers and live particles carry on.
    void ParticleEffectPlayer::Play()
    {
        playing = true;
        if (effect == nullptr)
            return;
        for (i32 i = 0, n = effect->SystemCount(); i < n; ++i)
            effect->System(i)->emitter.isEmitting = true;
    }

    // Leaves playing set, so the particles still alive go on moving until they expire.
    void ParticleEffectPlayer::Stop()
    {
        if (effect == nullptr)
            return;
        for (i32 i = 0, n = effect->SystemCount(); i < n; ++i)
            effect->System(i)->emitter.isEmitting = false;
    }

    void ParticleEffectPlayer::Restart()
    {
        if (effect != nullptr)
        {
            for (i32 i = 0, n = effect->SystemCount(); i < n; ++i)
                effect->System(i)->Reset();
        }
        Play();
    }

    // Finished means that no system has live particles or its isEmitting flag set; Stop is what
    // clears those flags here. A player without an effect is finished.
    bool ParticleEffectPlayer::IsFinished() const
    {
        if (effect == nullptr)
            return true;
        for (i32 i = 0, n = effect->SystemCount(); i < n; ++i)
        {
            const ParticleSystem* system = effect->System(i);
            if (system->Particles().Count() > 0 || system->emitter.isEmitting)
                return false;
        }
        return true;
    }
} // namespace particles
