#pragma once
// A particle system's live particles as a structure of arrays: up to 64 typed streams with the
// live particles packed at the front. Streams hold room for the particles that have lived, not
// for the capacity: they are empty until the first spawn and grow geometrically with the count.

#include "Core/Containers/Array.h"
#include "Core/Math/Vector.h"
#include "Core/Memory/Allocator.h"

namespace particles
{
    // The stream ids shared by the simulation, the behaviours, the initialisers and the extraction;
    // ids 10 to 63 are free for other modules.
    enum class ParticleStreamId : u8
    {
        Position = 0,
        Velocity = 1,
        InitialVelocity = 2,
        Color = 3,
        Size = 4,
        Age = 5,
        Lifetime = 6,
        Rotation = 7,
        RotationSpeed = 8,
        MeshAxis = 9,
    };

    // The element type of a stream.
    enum class ParticleStreamKind : u8
    {
        Float = 0,
        Float2 = 1,
        Float3 = 2,
        Float4 = 3,
        Int = 4,
    };

    inline constexpr i32 kMaxParticleStreams = 64;
    // Capacities beyond this are clamped: it bounds what a stored maxParticles can make us allocate.
    inline constexpr i32 kMaxParticleCapacity = 1000000;

    // One stream of one kind for up to `capacity` particles; it holds `Allocated` zero-initialised
    // elements, which the storage raises as the live count grows.
    class ParticleStream
    {
    public:
        ParticleStream(u8 id, ParticleStreamKind kind, u32 capacity) : m_id(id), m_kind(kind), m_capacity(capacity) {}
        virtual ~ParticleStream() = default;
        ParticleStream(const ParticleStream&) = delete;
        ParticleStream& operator=(const ParticleStream&) = delete;

        virtual bool IsValid() const = 0;
        // Copies element count - 1 over element index when index < count - 1.
        virtual void SwapRemove(i32 index, i32 count) = 0;
        // Grows to n zeroed elements (never beyond the capacity); false when the block could not be had.
        virtual bool Grow(u32 n) = 0;
        virtual u32 Allocated() const = 0;

        u8 Id() const { return m_id; }
        ParticleStreamKind Kind() const { return m_kind; }
        u32 Capacity() const { return m_capacity; }

    private:
        u8 m_id;
        ParticleStreamKind m_kind;
        u32 m_capacity;
    };

    template <class T, ParticleStreamKind K>
    class TypedParticleStream final : public ParticleStream
    {
    public:
        static constexpr ParticleStreamKind kKind = K;

        TypedParticleStream(u8 id, u32 capacity, u32 allocated) : ParticleStream(id, K, capacity), m_wanted(allocated)
        {
            Grow(allocated);
        }

        bool IsValid() const override { return m_elements.Size() >= m_wanted; }
        bool Grow(u32 n) override
        {
            if (n > Capacity())
                n = Capacity();
            if (n <= m_elements.Size())
                return true;
            // Exactly n: the storage chooses the geometric steps itself.
            m_elements.Reserve(n);
            m_elements.Resize(n);
            return m_elements.Size() == n;
        }
        u32 Allocated() const override { return static_cast<u32>(m_elements.Size()); }
        void SwapRemove(i32 index, i32 count) override
        {
            if (index >= 0 && index < count - 1)
                m_elements[static_cast<usize>(index)] = m_elements[static_cast<usize>(count - 1)];
        }

        T& operator[](i32 index) { return m_elements[static_cast<usize>(index)]; }
        const T& operator[](i32 index) const { return m_elements[static_cast<usize>(index)]; }
        T* Data() { return m_elements.Data(); }
        const T* Data() const { return m_elements.Data(); }

    private:
        core::Array<T> m_elements;
        u32 m_wanted;
    };

    using FloatParticleStream = TypedParticleStream<f32, ParticleStreamKind::Float>;
    using Float2ParticleStream = TypedParticleStream<core::Float2, ParticleStreamKind::Float2>;
    using Float3ParticleStream = TypedParticleStream<core::Float3, ParticleStreamKind::Float3>;
    using Float4ParticleStream = TypedParticleStream<core::Float4, ParticleStreamKind::Float4>;
    using IntParticleStream = TypedParticleStream<i32, ParticleStreamKind::Int>;

    // NormalizedAge over stream data fetched once, for loops over every particle.
    struct NormalizedAges
    {
        const f32* ages = nullptr;
        const f32* lifetimes = nullptr;

        f32 operator()(i32 index) const
        {
            if (ages == nullptr || lifetimes == nullptr)
                return 1.0f;
            f32 lifetime = lifetimes[index];
            if (!(lifetime > 0.0f))
                return 1.0f;
            f32 n = ages[index] / lifetime;
            return n < 1.0f ? n : 1.0f;
        }
    };

    class ParticleStorage
    {
    public:
        // A capacity below 0 is 0 and one above kMaxParticleCapacity is that; Position, Age and
        // Lifetime are added at once, empty: nothing is allocated for particles before they spawn.
        explicit ParticleStorage(i32 capacity);
        ~ParticleStorage();
        ParticleStorage(ParticleStorage&& other) noexcept;
        ParticleStorage& operator=(ParticleStorage&& other) noexcept;
        ParticleStorage(const ParticleStorage&) = delete;
        ParticleStorage& operator=(const ParticleStorage&) = delete;

        // Makes the stream when its slot is empty; an occupied slot, an id of 64 or more or a kind
        // above Int change nothing.
        void AddStream(ParticleStreamId id, ParticleStreamKind kind) { AddStream(static_cast<u32>(id), kind); }
        void AddStream(u32 id, ParticleStreamKind kind);

        Float3ParticleStream* Positions() { return Float3Stream(0); }
        Float3ParticleStream* Velocities() { return Float3Stream(1); }
        Float3ParticleStream* InitialVelocities() { return Float3Stream(2); }
        Float4ParticleStream* Colors() { return Float4Stream(3); }
        Float2ParticleStream* Sizes() { return Float2Stream(4); }
        FloatParticleStream* Ages() { return FloatStream(5); }
        FloatParticleStream* Lifetimes() { return FloatStream(6); }
        FloatParticleStream* Rotations() { return FloatStream(7); }
        FloatParticleStream* RotationSpeeds() { return FloatStream(8); }
        Float3ParticleStream* MeshAxes() { return Float3Stream(9); }

        // The stream of that id when it is present, valid and of the kind; else null.
        FloatParticleStream* FloatStream(u32 id) { return Typed<FloatParticleStream>(id); }
        Float2ParticleStream* Float2Stream(u32 id) { return Typed<Float2ParticleStream>(id); }
        Float3ParticleStream* Float3Stream(u32 id) { return Typed<Float3ParticleStream>(id); }
        Float4ParticleStream* Float4Stream(u32 id) { return Typed<Float4ParticleStream>(id); }
        // The slot without any check (null for an empty slot or an id of 64 or more).
        ParticleStream* Stream(u32 id) const { return id < kMaxParticleStreams ? m_streams[id] : nullptr; }

        i32 Count() const { return m_count; }
        i32 Capacity() const { return m_capacity; }
        // Particles every stream has room for: 0 until the first spawn, then at most the capacity.
        i32 Allocated() const { return m_allocated; }
        // The owner raises the count when it spawns; the value is kept within 0..capacity, and
        // within the room the streams could be grown to.
        void SetCount(i32 count);

        // Moves the last particle of every stream into index and lowers the count.
        void RemoveParticle(i32 index);
        // Removes, from the last to the first, every particle whose age reached its lifetime.
        void RemoveExpired();
        // min(1, age / lifetime); 1 without the streams or for a lifetime of 0 or less.
        f32 NormalizedAge(i32 index) { return NormalizedAgeReader()(index); }
        NormalizedAges NormalizedAgeReader()
        {
            FloatParticleStream* ages = Ages();
            FloatParticleStream* lifetimes = Lifetimes();
            return {ages != nullptr ? ages->Data() : nullptr, lifetimes != nullptr ? lifetimes->Data() : nullptr};
        }

    private:
        template <class S>
        S* Typed(u32 id)
        {
            ParticleStream* stream = Stream(id);
            if (stream == nullptr || stream->Kind() != S::kKind || !stream->IsValid())
                return nullptr;
            return static_cast<S*>(stream);
        }
        void DestroyStreams();
        // Grows every stream to hold at least n particles: doubling, from 32, up to the capacity.
        bool Ensure(i32 n);

        i32 m_count = 0;
        i32 m_allocated = 0;
        ParticleStream* m_streams[kMaxParticleStreams] = {};
        // The ids of the present streams in slot order, so that removing a
        // particle touches those few streams, not all 64 slots.
        u8 m_present[kMaxParticleStreams] = {};
        u32 m_presentCount = 0;
        i32 m_capacity = 0;
    };
} // namespace particles
