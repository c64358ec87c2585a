// Prefab assets at run time: the payload stream, the prefab resource, the resolver with its
// nesting guard, the prefab factory with its transcoding of text payloads, loading a scene
// asset's document, the prefab scene system and the prefabs module.

#include "Core/Log.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Resource/ResourceFactorySet.h"
#include "Resource/ResourceManager.h"
#include "Scene/EntityRef.h"
#include "Scene/Prefabs.h"
#include "Scene/Scene.h"
#include "Scene/SceneDocument.h"
#include "Scene/SceneModule.h"
#include "Serialization/AssetCatalog.h"
#include "Serialization/BinarySerializer.h"

#include <cstring>

namespace scene
{
    // ---- payload stream

    ByteSpanStream::ByteSpanStream(const u8* data, u64 size, core::Ref<core::RefCounted> keepAlive)
        : m_data(data), m_size(data != nullptr ? size : 0), m_keepAlive(std::move(keepAlive))
    {
    }

    // The owner is a raw pointer set through SetOwner, so a stream must be destroyed before the
    // PrefabPayloads that opened it. Destroying the stream is what takes its prefab off the open
    // list; a stream taken straight from PrefabResource has no owner.
    ByteSpanStream::~ByteSpanStream()
    {
        if (m_owner != nullptr)
            m_owner->Release(m_prefabId);
    }

    // Copies at most what is left and returns that count. With 10 bytes and the position at 8, a
    // request for 4 returns 2 and the next one returns 0. A null buffer reads nothing and does not
    // move the position.
    u64 ByteSpanStream::Read(void* buffer, u64 size)
    {
        // This cannot wrap below zero: Read adds at most the rest and Seek refuses targets past
        // m_size, so the position never exceeds the size.
        u64 left = m_size - m_position;
        u64 count = size < left ? size : left;
        if (count != 0 && buffer != nullptr)
            std::memcpy(buffer, m_data + m_position, count);
        else
            count = 0;
        m_position += count;
        return count;
    }

    u64 ByteSpanStream::Write(const void*, u64) { return 0; }

    i64 ByteSpanStream::Seek(i64 offset, core::SeekOrigin origin)
    {
        i64 base = 0;
        if (origin == core::SeekOrigin::Current)
            base = static_cast<i64>(m_position);
        else if (origin == core::SeekOrigin::End)
            base = static_cast<i64>(m_size);
        i64 target = 0;
        // The builtin catches a sum outside the i64 range. Landing exactly on m_size is allowed,
        // and the next Read then returns 0. With size 10 and position 4, +7 from Current gives 11
        // and fails with the position still 4, while -3 from End gives 7.
        if (__builtin_add_overflow(base, offset, &target) || target < 0 || target > static_cast<i64>(m_size))
            return -1;
        m_position = static_cast<u64>(target);
        return target;
    }

    // ---- prefab resource and documents

    PrefabResource::PrefabResource(core::Allocator* allocator, core::Guid guid, core::StringView name,
                                   core::Array<u8>&& payload)
        : m_allocator(allocator), m_guid(guid), m_name(name), m_payload(std::move(payload))
    {
        // Probes m_payload and not the parameter, which has already been moved from. The probe
        // needs no keep-alive because it does not outlast this constructor.
        ByteSpanStream probe(m_payload.Data(), m_payload.Size());
        m_isText = LooksLikeXml(probe);
    }

    // Gives each caller its own read position over the same bytes, without copying them. The
    // stream holds a reference to this resource, so the payload stays in memory for as long as the
    // stream exists.
    core::UniquePtr<ByteSpanStream> PrefabResource::OpenStream()
    {
        return core::MakeUnique<ByteSpanStream>(m_allocator, m_payload.Data(), m_payload.Size(),
                                                core::Ref<core::RefCounted>(this));
    }

    void PrefabResource::DescribeType(core::TypeBuilder<PrefabResource>& type) { type.Base<core::Object>(); }

    void SceneDocument::DescribeType(core::TypeBuilder<SceneDocument>& type)
    {
        type.Base<core::ISerializable>().TypeAttribute("displayName", "Scene");
    }
    void SceneDocument::Serialize(core::Serializer& serializer) { serializer.Field("name", name); }

    void PrefabDocument::DescribeType(core::TypeBuilder<PrefabDocument>& type)
    {
        type.Base<core::ISerializable>().TypeAttribute("displayName", "Prefab");
    }
    void PrefabDocument::Serialize(core::Serializer& serializer) { serializer.Field("name", name); }

    void RegisterPrefabTypes()
    {
        // The static initializer runs the lambda once, on the first call, and other threads wait
        // for it. The factory group and the module can therefore both name this function as their
        // hook without registering twice.
        static const bool registered = [] {
            rtti::scene::EnsureTypesRegistered();
            core::RegisterType<SceneDocument>(core::kRuntimeOwnerId);
            core::RegisterType<PrefabDocument>(core::kRuntimeOwnerId);
            core::RegisterType<PrefabResource>(core::kRuntimeOwnerId);
            core::FactoryRegistry::Get().Register(core::TypeInfoOf<SceneDocument>(), [] {
                return core::Ref<core::RefCounted>(core::MakeRef<SceneDocument>(core::DefaultAllocator()).Get());
            });
            core::FactoryRegistry::Get().Register(core::TypeInfoOf<PrefabDocument>(), [] {
                return core::Ref<core::RefCounted>(core::MakeRef<PrefabDocument>(core::DefaultAllocator()).Get());
            });
            return true;
        }();
        static_cast<void>(registered);
    }

    PrefabResource* PrefabResourceOf(const resource::ResourceHandle* handle)
    {
        return handle != nullptr ? core::Cast<PrefabResource>(handle->Instance()) : nullptr;
    }

    PrefabResource* PrefabResourceOf(const resource::ResourceRef<PrefabResource>& ref)
    {
        if (PrefabResource* object = ref.Object())
            return object;
        return PrefabResourceOf(ref.Handle());
    }

    core::Ref<resource::ResourceHandle> LoadPrefabResource(resource::ResourceManager& resources, core::Guid prefab)
    {
        return resources.Load(*core::TypeInfoOf<PrefabResource>(), prefab);
    }

    // ---- resolver

    PrefabPayloads::PrefabPayloads(resource::ResourceManager* resources)
        : m_resources(resources),
          m_resolve([this](const PrefabInstanceRecord& record) { return Resolve(record); })
    {
    }

    // m_resolve captures this, so it is emptied before the members it reaches go away.
    PrefabPayloads::~PrefabPayloads() { m_resolve = PrefabPayloadResolve(); }

    // The guard is asked before the load, so a refused prefab costs no load. The empty result
    // looks the same for a refusal, a failed load and a stream that could not be made.
    core::UniquePtr<core::Stream> PrefabPayloads::Resolve(const PrefabInstanceRecord& record)
    {
        if (!MayOpen(record.prefab))
            return {};
        PrefabResource* resource = LoadResource(record.prefab);
        if (resource == nullptr)
            return {};
        return OpenStream(resource);
    }

    core::UniquePtr<core::Stream> PrefabPayloads::ResolveResource(PrefabResource* resource)
    {
        if (resource == nullptr || !MayOpen(resource->Guid()))
            return {};
        return OpenStream(resource);
    }

    PrefabResource* PrefabPayloads::LoadResource(core::Guid prefab)
    {
        if (m_resources == nullptr || prefab.IsNil())
            return nullptr;
        // The manager keeps its own reference to the handle, and the handle its instance.
        core::Ref<resource::ResourceHandle> handle = LoadPrefabResource(*m_resources, prefab);
        return PrefabResourceOf(handle.Get());
    }

    // m_openIds lists the prefabs whose streams are still alive. If A contains B and B contains A,
    // the second request for A finds it listed and is refused, which ends the recursion. Opening
    // the same prefab again is fine once the first stream is gone.
    bool PrefabPayloads::MayOpen(core::Guid prefab)
    {
        for (const core::Guid& open : m_openIds)
        {
            if (open == prefab)
            {
                core::Log(core::LogLevel::Warning, "Scene",
                          "PrefabPayloads: a prefab nests itself; its nested instance was refused");
                return false;
            }
        }
        // Compared before the new entry is added, so at most kMaxDepth streams are open at once.
        // This bounds long chains of different prefabs, which the identity check above lets
        // through.
        if (m_openIds.Size() >= kMaxDepth)
        {
            core::Log(core::LogLevel::Warning, "Scene", "PrefabPayloads: a prefab is nested deeper than {}; refused",
                      kMaxDepth);
            return false;
        }
        return true;
    }

    core::UniquePtr<core::Stream> PrefabPayloads::OpenStream(PrefabResource* resource)
    {
        core::UniquePtr<ByteSpanStream> stream = resource->OpenStream();
        if (!stream)
            return {};
        // The owner and the list entry belong together, because the stream's destructor calls
        // Release with this guid. An entry without the owner would stay marked as open; an owner
        // without the entry would let the prefab nest itself.
        stream->SetOwner(this, resource->Guid());
        m_openIds.PushBack(resource->Guid());
        return core::UniquePtr<core::Stream>(std::move(stream));
    }

    void PrefabPayloads::Release(core::Guid prefab)
    {
        // Searches from the newest entry, since nested streams close from the inside out. Counting
        // down with i-- > 0 keeps the unsigned index from wrapping on an empty list. An id that is
        // not listed is ignored.
        for (usize i = m_openIds.Size(); i-- > 0;)
        {
            if (m_openIds[i] == prefab)
            {
                m_openIds.RemoveAt(i);
                return;
            }
        }
    }

    // ---- factory

    PrefabFactory::PrefabFactory(core::Allocator* allocator, const SceneSetupService* setup)
        : m_allocator(allocator), m_setup(setup)
    {
    }

    const core::TypeInfo* PrefabFactory::ProductType() const { return core::TypeInfoOf<PrefabResource>(); }
    const core::TypeInfo* PrefabFactory::SourceType() const { return core::TypeInfoOf<PrefabDocument>(); }

    core::Ref<core::RefCounted> PrefabFactory::Load(resource::ResourceManager&, core::AssetEntry& entry)
    {
        core::Ref<PrefabResource> decoded = DecodeEntry(entry);
        if (!decoded)
            return {};
        return Build(core::Ref<core::RefCounted>(std::move(decoded)));
    }

    core::Ref<core::RefCounted> PrefabFactory::Decode(core::AssetEntry& entry)
    {
        return core::Ref<core::RefCounted>(DecodeEntry(entry));
    }

    core::Ref<core::RefCounted> PrefabFactory::Finalize(resource::ResourceManager&,
                                                        core::Ref<core::RefCounted>&& intermediate)
    {
        return Build(std::move(intermediate));
    }

    core::Ref<PrefabResource> PrefabFactory::DecodeEntry(core::AssetEntry& entry)
    {
        if (entry.TypeName() != core::StringView(PrefabDocument::kReflectedName) ||
            entry.TypeNamespace() != core::StringView(PrefabDocument::kReflectedNamespace))
            return {};
        core::UniquePtr<core::Stream> sidecar = entry.OpenSidecar("scene");
        if (!sidecar)
            return {};
        i64 size = sidecar->Size();
        if (size <= 0)
            return {};
        core::Array<u8> bytes(m_allocator);
        bytes.Resize(static_cast<usize>(size));
        // The first test catches a Resize that did not reach the wanted size and must come before
        // Read, which would otherwise write past the block. A short read is refused too, so a
        // resource does not hold half a payload.
        if (bytes.Size() != static_cast<usize>(size) || sidecar->Read(bytes.Data(), static_cast<u64>(size)) != static_cast<u64>(size))
            return {};
        return core::MakeRef<PrefabResource>(m_allocator, m_allocator, entry.Guid(), entry.Name(), std::move(bytes));
    }

    // Tries to swap a text payload for its binary form, so that later spawns need no XML parse.
    // Whatever fails on the way, the decoded product is returned unchanged. Binary payloads, and
    // factories without a setup service, pass straight through.
    core::Ref<core::RefCounted> PrefabFactory::Build(core::Ref<core::RefCounted> product)
    {
        PrefabResource* resource = core::Cast<PrefabResource>(product.Get());
        if (resource == nullptr || m_setup == nullptr || !m_setup->setup || !resource->IsText())
            return product;
        // The scratch scene gets its systems first, because reading matches component and settings
        // records against what the scene has at that moment.
        Scene scratch(m_allocator, "__prefab_transcode");
        m_setup->setup(&scratch);
        // Starts as an error, so it counts as filled only after the transcode has assigned it. The
        // inner block drops the stream, and its reference to the resource, right after use.
        core::Result<core::Array<u8>> binary = core::ErrorCode::Unknown;
        {
            core::UniquePtr<ByteSpanStream> stream = resource->OpenStream();
            if (!stream)
                return product;
            binary = TranscodeSceneDocument(*stream, scratch, false);
        }
        if (!binary)
            return product;
        // Components without a storage here were only carried along as raw text. The text payload
        // is then kept whole and not replaced by the binary form of a scene that was read only in
        // part.
        if (!scratch.UnresolvedComponents().IsEmpty())
        {
            core::Log(core::LogLevel::Info, "Scene", "PrefabFactory: a prefab kept as text, {} of its components have no manager here",
                      scratch.UnresolvedComponents().Size());
            return product;
        }
        core::Ref<PrefabResource> replacement = core::MakeRef<PrefabResource>(
            m_allocator, m_allocator, resource->Guid(), resource->Name(), std::move(binary.Value()));
        if (!replacement)
            return product;
        return core::Ref<core::RefCounted>(std::move(replacement));
    }

    // Returns a binary document for either encoding. Binary input is copied as it stands from the
    // current position on; text is read into scratch and written out again. Pass a scratch scene
    // with its systems set up and no entities of its own, since the whole scene is written.
    core::Result<core::Array<u8>> TranscodeSceneDocument(core::Stream& stream, Scene& scratch, bool withSystemSettings)
    {
        if (!LooksLikeXml(stream))
        {
            i64 position = stream.Tell();
            i64 size = stream.Size();
            if (position < 0 || size < position)
                return core::ErrorCode::Unknown;
            core::Array<u8> bytes;
            // Grown in pieces as the bytes arrive: a stated size never sizes the block on its own.
            u8 piece[16384];
            for (i64 left = size - position; left > 0;)
            {
                // 40000 bytes arrive as pieces of 16384, 16384 and 7232. One short read fails the
                // whole copy, so a stated size larger than the real data does not give a truncated
                // result.
                u64 want = left < static_cast<i64>(sizeof(piece)) ? static_cast<u64>(left) : sizeof(piece);
                u64 got = stream.Read(piece, want);
                if (got != want)
                    return core::ErrorCode::Unknown;
                usize at = bytes.Size();
                bytes.Resize(at + static_cast<usize>(got));
                std::memcpy(bytes.Data() + at, piece, static_cast<usize>(got));
                left -= static_cast<i64>(got);
            }
            return bytes;
        }
        SceneDocumentReader reader;
        core::Serializer* serializer = reader.Open(stream);
        if (serializer == nullptr)
            return core::ErrorCode::Internal;
        // The last argument changes from true here to false in the write below, which is the
        // actual change of encoding. SerializeScene ignores withSystemSettings when reading, so
        // that flag takes effect only in the write.
        SerializeScene(*serializer, scratch, false, withSystemSettings, true);
        if (!serializer->Ok())
            return serializer->Error();
        core::MemoryStream memory;
        core::BinarySerializer writer(&memory, core::SerializeMode::Write);
        SerializeScene(writer, scratch, false, withSystemSettings, false);
        if (!writer.Ok())
            return writer.Error();
        core::Array<u8> bytes;
        core::Span<const u8> data = memory.Data();
        bytes.Resize(data.Size());
        if (!data.IsEmpty())
            std::memcpy(bytes.Data(), data.Data(), data.Size());
        return bytes;
    }

    // NotFound means there is no sidecar, Internal that no serializer could be made for it, for
    // example from XML that does not parse. Entities are created as they are read, so after a
    // later error the scene can already hold part of the document.
    core::ErrorCode LoadSceneStream(core::AssetEntry& entry, Scene& scene)
    {
        core::UniquePtr<core::Stream> stream = entry.OpenSidecar("scene");
        if (!stream)
            return core::ErrorCode::NotFound;
        SceneDocumentReader reader;
        core::Serializer* serializer = reader.Open(*stream);
        if (serializer == nullptr)
            return core::ErrorCode::Internal;
        SerializeScene(*serializer, scene, false, true, reader.IsText());
        return serializer->Ok() ? core::ErrorCode::Ok : serializer->Error();
    }

    // ---- the prefab scene system and the module

    namespace
    {
        // Places a spawned root: position and rotation given, scale as the prefab gave it.
        EntityHandle SetRootPose(Scene& scene, EntityHandle root, core::Float3 position, core::Quaternion rotation)
        {
            if (!root.IsValid())
                return root;
            // The pose is written as the local transform, so for a root spawned under a parent the
            // position is relative to that parent.
            core::Transform local = scene.GetLocalTransform(root);
            local.position = position;
            local.rotation = rotation;
            scene.SetLocalTransform(root, local);
            return root;
        }
    } // namespace

    EntityHandle ScenePrefabSystem::Spawn(core::Guid prefab, core::Float3 position, core::Quaternion rotation,
                                          EntityHandle parent)
    {
        if (m_scene == nullptr)
            return EntityHandle();
        return SetRootPose(*m_scene, m_scene->SpawnPrefab(m_resources, prefab, parent), position, rotation);
    }

    EntityHandle ScenePrefabSystem::SpawnRef(const resource::ResourceRef<PrefabResource>& ref, core::Float3 position,
                                             core::Quaternion rotation, EntityHandle parent)
    {
        if (m_scene == nullptr || m_resources == nullptr)
            return EntityHandle();
        // The resolver lives on the stack and serves the nested prefabs, so it has to outlast the
        // streams it opens. The object the reference already holds is used first; a load by id
        // happens only without one.
        PrefabPayloads resolver(m_resources);
        PrefabResource* resource = PrefabResourceOf(ref);
        if (resource == nullptr)
            resource = resolver.LoadResource(ref.Id());
        EntityHandle root = m_scene->InstantiatePrefab(m_resources, resolver, resource, parent);
        return SetRootPose(*m_scene, root, position, rotation);
    }

    namespace
    {
        void SetupPrefabScene(Scene* scene)
        {
            if (scene != nullptr && scene->GetSystem<ScenePrefabSystem>() == nullptr)
                scene->CreateSystem<ScenePrefabSystem>();
        }

        core::UniquePtr<resource::ResourceFactory> MakePrefabFactory(core::Allocator* allocator,
                                                                     const resource::FactoryServices& services)
        {
            // A null service is accepted: the factory then has no setup, and Build leaves text
            // payloads as they are.
            const auto* setup =
                static_cast<const SceneSetupService*>(services.Find(core::TypeInfoOf<SceneSetupService>()->id));
            return core::MakeUnique<PrefabFactory>(allocator, allocator, setup);
        }

        const resource::ResourceFactoryDescriptor kPrefabFactories[] = {
            {[] { return core::TypeInfoOf<PrefabResource>(); }, [] { return core::TypeInfoOf<PrefabDocument>(); },
             [] { return core::TypeInfoOf<SceneSetupService>(); }, &MakePrefabFactory, nullptr, 1},
        };
    } // namespace

    const resource::ResourceFactoryGroup& PrefabFactoryGroup()
    {
        static const resource::ResourceFactoryGroup group{
            "scene", &RegisterPrefabTypes, core::Span<const resource::ResourceFactoryDescriptor>(kPrefabFactories)};
        return group;
    }

    const SceneModule& PrefabsModule()
    {
        // The array is static because the module is built with a span over it; a plain local array
        // would leave that span dangling after the return.
        static const resource::ResourceFactoryGroup* const groups[] = {&PrefabFactoryGroup()};
        static const SceneModule module{"prefabs",
                                        {},
                                        &SetupPrefabScene,
                                        &RegisterPrefabTypes,
                                        nullptr,
                                        core::Span<const resource::ResourceFactoryGroup* const>(groups)};
        return module;
    }
} // namespace scene
