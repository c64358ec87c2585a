#pragma once
// Prefabs at run time: reading a prefab's payload into a scene as a new instance, the prefab
// resource with its payload streams and the resolver that guards nesting, the prefab factory,
// loading a scene asset's document, instantiating a loaded scene's instance records, rebuilding
// instances after a prefab changed, applying an instance to its prefab, and scene snapshots.

#include "Core/Containers/Array.h"
#include "Core/Containers/HashMap.h"
#include "Core/Containers/Span.h"
#include "Core/Function.h"
#include "Core/IO/Stream.h"
#include "Core/Math/Guid.h"
#include "Core/Math/Quaternion.h"
#include "Core/Object.h"
#include "Core/Reflection/Reflection.h"
#include "Core/Result.h"
#include "Resource/ResourceFactory.h"
#include "Resource/ResourceRef.h"
#include "Scene/Handles.h"
#include "Scene/PrefabState.h"
#include "Scene/SceneSystem.h"

namespace core
{
    class AssetEntry;
} // namespace core

namespace resource
{
    class ResourceManager;
    struct ResourceFactoryGroup;
} // namespace resource

namespace scene
{
    class Scene;
    class PrefabPayloads;
    struct SceneModule;

    using GuidMap = core::HashMap<core::Guid, core::Guid>;

    // ---- reading a payload

    // Reads a prefab payload (a scene document in prefab form) from the stream into the scene as a
    // new instance under parent, with a new PrefabState; returns the root or the invalid handle.
    // idMap (payload id to wanted live id), resolve (nested payloads) and overrides (records of
    // nested instances, by nestedSrcRoot) may be null; readNested false skips the nested section.
    // A payload whose reader fails logs an Error naming the prefab; a binary component the build's
    // type does not read is skipped with a Warning.
    EntityHandle InstantiatePrefabPayload(Scene& scene, core::Stream& stream, core::Guid prefab, EntityHandle parent,
                                          const GuidMap* idMap, const PrefabPayloadResolve* resolve,
                                          const core::Array<PrefabInstanceRecord*>* overrides, bool readNested);

    // Rewrites the EntityRef values (plain and in sequences) of the entity's component of that
    // storage through the map; ids not in the map stay.
    void RemapEntityRefs(ComponentStorage<void>* storage, EntityHandle entity, const GuidMap& map);
    // RemapEntityRefs with the state's payload-id-to-member map.
    void RetargetEntityRefs(ComponentStorage<void>* storage, EntityHandle entity, const PrefabState& state);

    // The record of a nested instance against its prefab's current payload (the template); the
    // baseline capture when the template cannot be used. Owned by the caller.
    core::UniquePtr<PrefabInstanceRecord> CaptureAppliedPrefabRecord(Scene& scene, const PrefabState& state,
                                                                     core::Stream& templateStream);

    // ---- the prefab resource

    // A read-only stream over bytes it does not own; it keeps the bytes' owner alive and tells the
    // resolver that opened it (if any) when it closes.
    class ByteSpanStream final : public core::Stream
    {
    public:
        // Over [data, data + size); keepAlive (may be null) is held until the stream dies.
        ByteSpanStream(const u8* data, u64 size, core::Ref<core::RefCounted> keepAlive = {});
        // Tells the owning resolver to release prefabId.
        ~ByteSpanStream() override;
        ByteSpanStream(const ByteSpanStream&) = delete;
        ByteSpanStream& operator=(const ByteSpanStream&) = delete;

        u64 Read(void* buffer, u64 size) override;
        u64 Write(const void* data, u64 size) override;
        // Origins other than current and end count as begin; only targets within [0, size] move.
        i64 Seek(i64 offset, core::SeekOrigin origin) override;
        i64 Tell() override { return static_cast<i64>(m_position); }
        i64 Size() override { return static_cast<i64>(m_size); }
        bool IsOpen() const override { return true; }

        // Set by the resolver that opened the stream.
        void SetOwner(PrefabPayloads* owner, core::Guid prefabId)
        {
            m_owner = owner;
            m_prefabId = prefabId;
        }

    private:
        const u8* m_data;
        u64 m_size;
        u64 m_position = 0;
        PrefabPayloads* m_owner = nullptr;
        core::Guid m_prefabId;
        core::Ref<core::RefCounted> m_keepAlive;
    };

    // A loaded prefab: its asset id and name and its whole payload (text or binary).
    class PrefabResource final : public core::Object
    {
        CORE_REFLECTED_OBJECT(PrefabResource, "rtti::scene")

        // Takes the payload; isText is told from its first non-blank byte.
        PrefabResource(core::Allocator* allocator, core::Guid guid, core::StringView name, core::Array<u8>&& payload);

        core::Guid Guid() const { return m_guid; }
        core::StringView Name() const { return m_name; }
        core::Span<const u8> Payload() const { return m_payload.AsSpan(); }
        bool IsText() const { return m_isText; }
        // A new stream over the payload, holding this resource (owned by the caller).
        core::UniquePtr<ByteSpanStream> OpenStream();

    private:
        core::Allocator* m_allocator;
        core::Guid m_guid;
        core::WideString m_name;
        core::Array<u8> m_payload;
        bool m_isText = false;
    };

    // The envelope objects of scene and prefab assets; their entities live in the "scene" sidecar.
    class SceneDocument final : public core::ISerializable
    {
        CORE_REFLECTED_OBJECT(SceneDocument, "rtti::scene")
        void Serialize(core::Serializer& serializer) override;
        core::WideString name;
    };
    class PrefabDocument final : public core::ISerializable
    {
        CORE_REFLECTED_OBJECT(PrefabDocument, "rtti::scene")
        void Serialize(core::Serializer& serializer) override;
        core::WideString name;
    };

    // The application's scene setup (the modules' extensions), as the factories find it in
    // FactoryServices under this type's id.
    struct SceneSetupService
    {
        core::Function<void(Scene*)> setup;
    };

    // The prefab resource when the handle's instance is one, else null.
    PrefabResource* PrefabResourceOf(const resource::ResourceHandle* handle);
    // The reference's object, else its handle's instance when that is a prefab resource.
    PrefabResource* PrefabResourceOf(const resource::ResourceRef<PrefabResource>& ref);
    // Loads the prefab synchronously; the handle is kept by the caller.
    core::Ref<resource::ResourceHandle> LoadPrefabResource(resource::ResourceManager& resources, core::Guid prefab);

    // Turns prefab ids into payload streams, refusing a prefab already open in the chain and more
    // than kMaxDepth open payloads. Lives on one operation's stack; outlives its streams.
    class PrefabPayloads
    {
    public:
        static constexpr u32 kMaxDepth = 16;

        explicit PrefabPayloads(resource::ResourceManager* resources);
        ~PrefabPayloads();
        PrefabPayloads(const PrefabPayloads&) = delete;
        PrefabPayloads& operator=(const PrefabPayloads&) = delete;

        // The payload of the record's prefab, or empty.
        core::UniquePtr<core::Stream> Resolve(const PrefabInstanceRecord& record);
        // The payload of a resource the caller holds, or empty.
        core::UniquePtr<core::Stream> ResolveResource(PrefabResource* resource);
        // Loads the prefab; null when it does not load or is no prefab.
        PrefabResource* LoadResource(core::Guid prefab);
        // The nesting check (logs its refusals).
        bool MayOpen(core::Guid prefab);
        // A stream over the resource's payload, registered as open.
        core::UniquePtr<core::Stream> OpenStream(PrefabResource* resource);
        // Called by a closing stream.
        void Release(core::Guid prefab);
        // This resolver as a function for InstantiatePrefabPayload.
        const PrefabPayloadResolve& Function() const { return m_resolve; }
        u32 OpenCount() const { return static_cast<u32>(m_openIds.Size()); }

    private:
        resource::ResourceManager* m_resources;
        core::Array<core::Guid> m_openIds;
        PrefabPayloadResolve m_resolve;
    };

    // Loads prefab assets: reads the sidecar on a worker, and on the main thread turns a text
    // payload into binary when every component type has a storage here.
    class PrefabFactory final : public resource::ResourceFactory
    {
    public:
        // setup may be null: text prefabs then stay text.
        PrefabFactory(core::Allocator* allocator, const SceneSetupService* setup);

        const core::TypeInfo* ProductType() const override;
        const core::TypeInfo* SourceType() const override;
        bool LoadsFromSource() const override { return true; }
        core::Ref<core::RefCounted> Load(resource::ResourceManager& manager, core::AssetEntry& entry) override;
        bool SupportsAsync() const override { return true; }
        core::Ref<core::RefCounted> Decode(core::AssetEntry& entry) override;
        core::Ref<core::RefCounted> Finalize(resource::ResourceManager& manager,
                                             core::Ref<core::RefCounted>&& intermediate) override;

        // The worker step: the entry's sidecar as a prefab resource, or null.
        core::Ref<PrefabResource> DecodeEntry(core::AssetEntry& entry);
        // The main-thread step: the product to publish.
        core::Ref<core::RefCounted> Build(core::Ref<core::RefCounted> product);

    private:
        core::Allocator* m_allocator;
        const SceneSetupService* m_setup;
    };

    // Reads a document (text) into the scratch scene and writes it as binary; binary input is
    // copied as it is.
    core::Result<core::Array<u8>> TranscodeSceneDocument(core::Stream& stream, Scene& scratch, bool withSystemSettings);

    // Reads a scene asset's "scene" sidecar into the scene (NotFound without one, Internal when
    // no reader opens, else the reader's result).
    core::ErrorCode LoadSceneStream(core::AssetEntry& entry, Scene& scene);

    // ---- instance records and rebuilds

    // Instantiates every pending record of the scene through a resolver on resources.
    void InstantiatePendingPrefabs(Scene& scene, resource::ResourceManager* resources);
    // Instantiates every pending record with resolve (may be null); records that do not resolve
    // stay pending (with the nested records their root owns).
    void InstantiatePendingRecords(Scene& scene, const PrefabPayloadResolve* resolve);
    // Rebuilds every live instance that depends on changedPrefab from the new payload; the count.
    u32 RebuildPrefabInstances(Scene& scene, core::Guid changedPrefab, core::Span<const u8> payload,
                               const PrefabPayloadResolve* resolve);
    // Applies the state's pending ops whose storage now exists.
    void ResolvePendingOps(Scene& scene, PrefabState& state);

    // ---- snapshots

    // The whole scene as a binary snapshot document, or null.
    core::UniquePtr<core::Array<u8>> CaptureSceneSnapshot(Scene& scene);
    // Puts the scene back as the snapshot holds it; resources (may be null) gets LoadResources.
    void RestoreSceneSnapshot(core::Span<const u8> snapshot, core::ErrorCode& result, Scene& scene,
                              resource::ResourceManager* resources);

    // ---- the prefabs module

    // The scene system through which scripts and networking spawn prefabs.
    class ScenePrefabSystem final : public SceneSystem
    {
    public:
        void OnAttach(Scene* scene) override { m_scene = scene; }
        void SetResourceManager(resource::ResourceManager* resources) { m_resources = resources; }
        resource::ResourceManager* ResourceManager() const { return m_resources; }
        // Spawns the prefab under parent at the local position and rotation (scale as the prefab
        // gives it); the invalid handle on failure.
        EntityHandle Spawn(core::Guid prefab, core::Float3 position, core::Quaternion rotation, EntityHandle parent);
        EntityHandle SpawnRef(const resource::ResourceRef<PrefabResource>& ref, core::Float3 position,
                              core::Quaternion rotation, EntityHandle parent);

    private:
        Scene* m_scene = nullptr;
        resource::ResourceManager* m_resources = nullptr;
    };

    // The "prefabs" module: its setupScene adds the ScenePrefabSystem; factory group "scene".
    const SceneModule& PrefabsModule();
    // The factory group "scene" holding the prefab factory.
    const resource::ResourceFactoryGroup& PrefabFactoryGroup();
    // Registers SceneDocument, PrefabDocument and PrefabResource (once per process).
    void RegisterPrefabTypes();
} // namespace scene
