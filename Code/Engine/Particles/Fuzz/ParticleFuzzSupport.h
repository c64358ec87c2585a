#pragma once
// What the particle fuzz target and its seed writer share: the input's layout, the kinds a
// selector byte picks, the settings record of a system, and reading and writing documents.
//
// Input: byte 0 = selector (bit 7: XML text, else binary; the rest modulo kKindCount + 1 picks
// one of the twenty behaviour and initialiser kinds, or the system settings), then the document.

#include "Core/IO/Stream.h"
#include "FuzzSupport.h"
#include "Particles/ParticleEffect.h"
#include "Particles/ParticleTypes.h"
#include "Serialization/BinarySerializer.h"
#include "Serialization/VectorFields.h"
#include "Xml/XmlSerializer.h"

namespace particlefuzz
{
    using namespace particles;

    inline constexpr u8 kTextBit = 0x80;
    inline constexpr i32 kKindCount = 20;
    inline constexpr i32 kSettingsSelector = kKindCount;
    // The fuzzed system's capacity is kept small so that thirty frames stay quick; the clamps of
    // stored values are what is under test, not the memory of a million particles.
    inline constexpr i32 kMaxFuzzParticles = 2000;

    template <class T>
    core::Ref<T> New()
    {
        return core::MakeRef<T>(core::DefaultAllocator());
    }

    // A new object of kind k (0..19): behaviours first, then initialisers.
    inline core::Ref<core::ISerializable> MakeKind(i32 k)
    {
        switch (k)
        {
        case 0: return New<AlphaOverLifetimeBehavior>();
        case 1: return New<AttractorBehavior>();
        case 2: return New<CollisionBehavior>();
        case 3: return New<ColorOverLifetimeBehavior>();
        case 4: return New<DragBehavior>();
        case 5: return New<GravityBehavior>();
        case 6: return New<RadialForceBehavior>();
        case 7: return New<RotationOverLifetimeBehavior>();
        case 8: return New<SizeOverLifetimeBehavior>();
        case 9: return New<SpeedOverLifetimeBehavior>();
        case 10: return New<TurbulenceBehavior>();
        case 11: return New<VortexBehavior>();
        case 12: return New<WindBehavior>();
        case 13: return New<ColorInitializer>();
        case 14: return New<LifetimeInitializer>();
        case 15: return New<MeshOrientationInitializer>();
        case 16: return New<PositionInitializer>();
        case 17: return New<RotationInitializer>();
        case 18: return New<SizeInitializer>();
        default: return New<VelocityInitializer>();
        }
    }

    // The settings of a system that stored data can reach, as one document: capacity, space,
    // emitter, trail, flipbook, distances, prewarm and sub-emitter links.
    class SystemSettings final : public core::ISerializable
    {
    public:
        void Serialize(core::Serializer& s) override
        {
            s.Field("maxParticles", maxParticles);
            SerializeEnum(s, "space", space);
            s.Field("prewarmTime", prewarmTime);
            s.Field("lodStartDistance", lodStartDistance);
            s.Field("lodCullDistance", lodCullDistance);
            s.Field("lodMinRate", lodMinRate);
            s.Key("emitter");
            s.BeginObject();
            SerializeEnum(s, "mode", emitter.mode);
            s.Field("spawnRate", emitter.spawnRate);
            s.Field("burstCount", emitter.burstCount);
            s.Field("burstInterval", emitter.burstInterval);
            s.Field("burstCycles", emitter.burstCycles);
            s.Field("isEmitting", emitter.isEmitting);
            s.Field("duration", emitter.duration);
            s.Field("looping", emitter.looping);
            s.EndObject();
            s.Key("trail");
            s.BeginObject();
            s.Field("enabled", trail.enabled);
            s.Field("maxPoints", trail.maxPoints);
            s.Field("recordInterval", trail.recordInterval);
            s.Field("minVertexDistance", trail.minVertexDistance);
            s.Field("useParticleColor", trail.useParticleColor);
            s.EndObject();
            s.Key("flipbook");
            s.BeginObject();
            s.Field("columns", flipbook.columns);
            s.Field("rows", flipbook.rows);
            s.Field("fps", flipbook.fps);
            s.Field("overLifetime", flipbook.overLifetime);
            s.Field("startFrame", flipbook.startFrame);
            s.EndObject();
            u32 count = linkCount;
            s.Key("links");
            s.BeginArray(count);
            if (s.Mode() == core::SerializeMode::Read)
                linkCount = count < 4 ? count : 4;
            for (u32 i = 0; i < linkCount && s.Ok(); ++i)
            {
                SubEmitterLink& link = links[i];
                s.Key("link");
                s.BeginObject();
                SerializeEnum(s, "trigger", link.trigger);
                s.Field("child", link.childSystemIndex);
                s.Field("spawnCount", link.spawnCount);
                s.Field("probability", link.probability);
                s.Field("inheritPosition", link.inheritPosition);
                s.Field("inheritVelocity", link.inheritVelocity);
                s.Field("velocityInheritFactor", link.velocityInheritFactor);
                s.Field("inheritColor", link.inheritColor);
                s.EndObject();
            }
            s.EndArray();
        }

        void ApplyTo(ParticleSystem& system) const
        {
            i32 capacity = maxParticles < kMaxFuzzParticles ? maxParticles : kMaxFuzzParticles;
            system.SetMaxParticles(capacity);
            system.simulationSpace = space;
            system.prewarmTime = prewarmTime;
            system.lodStartDistance = lodStartDistance;
            system.lodCullDistance = lodCullDistance;
            system.lodMinRate = lodMinRate;
            system.emitter = emitter;
            system.trail = trail;
            system.flipbook = flipbook;
            system.subEmitters.Clear();
            for (u32 i = 0; i < linkCount; ++i)
                system.subEmitters.PushBack(links[i]);
        }

        i32 maxParticles = 64;
        ParticleSpace space = ParticleSpace::World;
        f32 prewarmTime = 0.0f;
        f32 lodStartDistance = 0.0f;
        f32 lodCullDistance = 0.0f;
        f32 lodMinRate = 0.1f;
        ParticleEmitter emitter;
        TrailSettings trail;
        FlipbookSettings flipbook;
        SubEmitterLink links[4];
        u32 linkCount = 0;
    };

    inline bool Read(core::ISerializable& object, const u8* data, usize size, bool text)
    {
        return xml::ReadDocumentBytes(object, data, size, text);
    }

    inline bool Write(core::ISerializable& object, core::Array<u8>& out, bool text)
    {
        return xml::WriteDocumentBytes(object, out, text);
    }
} // namespace particlefuzz
