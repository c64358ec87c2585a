// Reading scene documents: telling the encodings apart, the header check, and the read direction
// of SerializeScene. Every count here comes from outside: nothing is reserved from one, elements
// are appended as they arrive and a read ends at the first failure.

#include "SceneDocumentInternal.h"

#include "Core/Log.h"
#include "Scene/Component.h"
#include "Scene/PrefabState.h"
#include "Scene/Prefabs.h"
#include "Scene/Scene.h"
#include "Scene/SceneDocument.h"
#include "Serialization/BinarySerializer.h"
#include "Xml/Nodes.h"
#include "Xml/XmlSerializer.h"

namespace scene
{
    namespace
    {
        // Type names already warned about in one read.
        using WarnedTypes = core::HashMap<core::WideString, bool>;

        // Creates the entities in document order and links them to their parents afterwards.
        // ReadComponents looks owners up by guid, so this has to run before it.
        void ReadEntities(core::Serializer& serializer, Scene& scene)
        {
            serializer.Key("entities");
            u32 count = 0;
            serializer.BeginArray(count);
            core::Array<EntityHandle> created;
            core::Array<core::Guid> parents;
            for (u32 i = 0; i < count && serializer.Ok(); ++i)
            {
                core::Guid id;
                core::WideString name;
                u8 active = 0;
                core::Guid parent;
                core::Transform local;
                serializer.Field("id", id);
                serializer.Field("name", name);
                serializer.Field("active", active);
                serializer.Field("parent", parent);
                SerializeTransformFields(serializer, local);
                // The check comes before any entity is created, so a record cut off in the middle
                // adds nothing. The entities made before it still get their parents linked below.
                if (!serializer.Ok())
                    break;
                EntityHandle entity;
                // The lookup covers entities that were in the scene before this read as well as
                // earlier records. The first holder keeps the id: if two records carry id A,
                // components and children that name A go to the first one, and the second lives on
                // under its fresh id.
                if (scene.FindByGuid(id).IsValid())
                {
                    core::Log(core::LogLevel::Warning, "Scene", "duplicate entity guid in save for '{}' - assigning a fresh id",
                              name.View());
                    entity = scene.CreateEntity(name.View());
                }
                else if (id.IsNil())
                    // The nil id means "no entity" in every reference; such a record gets a fresh one.
                    entity = scene.CreateEntity(name.View());
                else
                    entity = scene.CreateEntity(id, name.View());
                scene.SetActive(entity, active != 0);
                scene.SetLocalTransform(entity, local);
                created.PushBack(entity);
                parents.PushBack(parent);
            }
            serializer.EndArray();
            // Parent ids resolve once the whole list is in (a child may come before its parent);
            // the links are then made together, so a deep chain costs no walk up it per entity.
            core::Array<EntityHandle> above;
            // Sized from the entities that were really made and not from the stated count, so a
            // wrong count cannot ask for a huge block.
            above.Reserve(created.Size());
            // Entry i of above is the parent of entry i of created, so both lists must keep the
            // same length and order. A nil parent gives a default handle, meaning no parent.
            for (const core::Guid& parent : parents)
                above.PushBack(parent.IsNil() ? EntityHandle() : scene.FindByGuid(parent));
            scene.LinkParents(created.AsSpan(), above.AsSpan());
        }

        // The map serves as a set that lives for one ReadComponents call: 200 records of one
        // missing type give a single warning, while the caller still keeps all 200 records.
        void WarnUnresolvedType(WarnedTypes& warned, const core::WideString& type)
        {
            if (warned.Contains(type.View()))
                return;
            warned.InsertOrAssign(core::WideString(type), true);
            core::Log(core::LogLevel::Warning, "Scene",
                      "component type '{}' has no manager in this build - records kept unresolved (preserved on save)",
                      type.View());
        }

        void WarnMisfitComponent(WarnedTypes& warned, const core::WideString& type, core::Span<const u8> blob,
                                 const core::TypeInfo* componentType)
        {
            if (warned.Contains(type.View()))
                return;
            warned.InsertOrAssign(core::WideString(type), true);
            core::Log(core::LogLevel::Warning, "Scene",
                      "component '{}' data was written with data version {} and does not read as this build's "
                      "version {} - records kept unresolved (preserved on save)",
                      type.View(), StoredDataVersion(blob), CurrentDataVersion(componentType));
        }

        // The outcome depends on what is found. With storage and owner, the component is read in
        // place. Without a storage, the record is kept unresolved, even if its owner is missing
        // too. With a storage but no owner, the record is dropped, as there is no entity to carry
        // it. A binary blob that the storage refuses is kept as well.
        void ReadComponents(core::Serializer& serializer, Scene& scene, bool asText)
        {
            serializer.Key("components");
            u32 count = 0;
            serializer.BeginArray(count);
            WarnedTypes warned;
            WarnedTypes misfit;
            for (u32 i = 0; i < count && serializer.Ok(); ++i)
            {
                core::Guid owner;
                core::WideString type;
                if (asText)
                {
                    serializer.BeginObject();
                    if (!serializer.Ok())
                        break;
                }
                serializer.Field("owner", owner);
                serializer.Field("type", type);
                EntityHandle entity = scene.FindByGuid(owner);
                ComponentStorage<void>* storage = scene.FindStorageByName(type.View());
                if (asText)
                {
                    if (storage != nullptr && entity.IsValid())
                    {
                        serializer.Key("data");
                        serializer.BeginObject();
                        if (serializer.Ok())
                        {
                            storage->DeserializeComponent(serializer, entity);
                            serializer.EndObject();
                        }
                    }
                    else if (storage == nullptr && serializer.Ok())
                    {
                        UnresolvedComponentRecord record;
                        record.owner = owner;
                        record.type = type;
                        record.isText = true;
                        // The type is unknown, so its data is taken as raw text and marked isText,
                        // which keeps it apart from the binary blobs stored further down. If
                        // RawData fails, nothing is added and no warning is given.
                        if (serializer.RawData(record.data))
                        {
                            WarnUnresolvedType(warned, type);
                            scene.AddUnresolvedComponent(std::move(record));
                        }
                    }
                    // Closes the record on each path that reaches it, also when the data was
                    // skipped, so that the next record starts at the right place.
                    serializer.EndObject();
                    continue;
                }
                // The blob is taken whole before anything interprets it, so a record that is
                // dropped or refused still leaves the stream at the start of the next one.
                core::Array<u8> data;
                serializer.Field("data", data);
                if (!serializer.Ok())
                    break;
                if (storage != nullptr && !entity.IsValid())
                    continue;
                // A blob this build's type cannot read (other data versions, malformed bytes) is
                // kept as it stands, like the record of a type the build lacks, so that the next
                // save does not write the type's defaults over it.
                if (storage != nullptr && storage->ReadComponentBlob(entity, data.AsSpan()))
                    continue;
                if (storage == nullptr)
                    WarnUnresolvedType(warned, type);
                else
                    WarnMisfitComponent(misfit, type, data.AsSpan(), storage->ComponentType());
                UnresolvedComponentRecord record;
                record.owner = owner;
                record.type = type;
                record.data = std::move(data);
                scene.AddUnresolvedComponent(std::move(record));
            }
            serializer.EndArray();
        }

        // The first system with settings under that module name.
        SceneSystem* FindSettingsSystem(Scene& scene, core::StringView name)
        {
            for (SceneSystem* system : scene.Systems())
            {
                if (system->SettingsType() != nullptr && system->ModuleName() == name)
                    return system;
            }
            return nullptr;
        }

        void WarnUnresolvedSettings(const core::WideString& name)
        {
            core::Log(core::LogLevel::Warning, "Scene",
                      "settings of system '{}' kept unresolved (no such system in this build; preserved on save)",
                      name.View());
        }

        // Systems are matched by module name, so they must exist in the scene before the read;
        // settings whose system is not there yet go to the unresolved list and are not applied
        // here.
        void ReadSettings(core::Serializer& serializer, Scene& scene, bool asText)
        {
            serializer.Key("systemSettings");
            u32 count = 0;
            serializer.BeginArray(count);
            for (u32 i = 0; i < count && serializer.Ok(); ++i)
            {
                core::WideString name;
                if (asText)
                {
                    serializer.BeginObject();
                    if (!serializer.Ok())
                        break;
                    serializer.Field("system", name);
                    SceneSystem* system = FindSettingsSystem(scene, name.View());
                    if (system != nullptr)
                        SerializeSettingsBody(serializer, system);
                    else if (serializer.Ok())
                    {
                        UnresolvedSettingsRecord record;
                        record.system = name;
                        record.isText = true;
                        if (serializer.RawData(record.data))
                        {
                            WarnUnresolvedSettings(name);
                            scene.AddUnresolvedSettings(std::move(record));
                        }
                    }
                    serializer.EndObject();
                    continue;
                }
                core::Array<u8> data;
                serializer.Field("system", name);
                serializer.Field("data", data);
                if (!serializer.Ok())
                    break;
                SceneSystem* system = FindSettingsSystem(scene, name.View());
                // Settings this build cannot read (other data versions, malformed bytes) are kept
                // as they stand, like those of a system the build lacks, and the live settings
                // keep their values.
                if (system != nullptr && ReadSettingsBlob(system, data.AsSpan()))
                    continue;
                // Either the system is missing or its settings refused the blob. Both cases keep
                // the record and only the message differs. The blob is moved into the record after
                // the message, which still reads the version from it.
                if (system == nullptr)
                    WarnUnresolvedSettings(name);
                else
                    core::Log(core::LogLevel::Warning, "Scene",
                              "settings of system '{}' were written with data version {} and do not read as this "
                              "build's version {} - kept unresolved (preserved on save)",
                              name.View(), StoredDataVersion(data.AsSpan()), CurrentDataVersion(system->SettingsType()));
                UnresolvedSettingsRecord record;
                record.system = name;
                record.data = std::move(data);
                scene.AddUnresolvedSettings(std::move(record));
            }
            serializer.EndArray();
        }

        void ReadInstanceRecords(core::Serializer& serializer, Scene& scene, bool asText)
        {
            serializer.Key("prefabInstances");
            u32 count = 0;
            serializer.BeginArray(count);
            for (u32 i = 0; i < count && serializer.Ok(); ++i)
            {
                // The record comes from the scene's allocator and is then handed over, so the
                // scene owns it. A failed allocation is put into the serializer as an error,
                // because these functions return nothing and report failure only there.
                core::UniquePtr<PrefabInstanceRecord> record = MakePrefabInstanceRecord(scene.Allocator());
                if (!record)
                {
                    serializer.SetError(core::ErrorCode::OutOfMemory);
                    break;
                }
                ReadPrefabInstanceRecord(serializer, scene, *record, asText);
                scene.AddPrefabInstanceRecord(std::move(record));
            }
            serializer.EndArray();
        }

        // A prefab-section count above the limit ends the read, recorded as a failure.
        bool RefusePrefabCount(core::Serializer& serializer, u32 count)
        {
            // A count equal to kPrefabArrayLimit still passes; one more fails. Callers must stop
            // on true, and the recorded error is what makes the load as a whole fail.
            if (count <= kPrefabArrayLimit)
                return false;
            serializer.SetError(core::ErrorCode::InvalidArgument);
            return true;
        }

        // False when the read must end (the state is then discarded).
        bool ReadStateRecord(core::Serializer& serializer, PrefabState& state)
        {
            serializer.Field("prefab", state.prefab);
            serializer.Field("root", state.root);
            serializer.Field("owner", state.owner);
            serializer.Field("nestedSrcRoot", state.nestedSrcRoot);
            serializer.Key("members");
            u32 members = 0;
            serializer.BeginArray(members);
            if (RefusePrefabCount(serializer, members))
                return false;
            for (u32 i = 0; i < members && serializer.Ok(); ++i)
            {
                core::Guid src;
                core::Guid live;
                core::Transform baseline;
                serializer.Field("src", src);
                serializer.Field("live", live);
                SerializeTransformFields(serializer, baseline);
                // memberSrc, memberLive and baselineTransforms are parallel: index i in all three
                // describes the same member, so they must grow together. Values from a failed read
                // may be pushed here, which does no harm because the final Ok test makes the
                // caller discard the whole state.
                state.memberSrc.PushBack(src);
                state.memberLive.PushBack(live);
                state.baselineTransforms.PushBack(baseline);
            }
            serializer.EndArray();
            serializer.Key("baselines");
            u32 baselines = 0;
            serializer.BeginArray(baselines);
            if (RefusePrefabCount(serializer, baselines))
                return false;
            for (u32 i = 0; i < baselines && serializer.Ok(); ++i)
            {
                Baseline baseline;
                serializer.Field("src", baseline.src);
                serializer.Field("type", baseline.type);
                serializer.Field("blob", baseline.blob);
                state.baselines.PushBack(std::move(baseline));
            }
            serializer.EndArray();
            return serializer.Ok();
        }

        void ReadStateRecords(core::Serializer& serializer, Scene& scene)
        {
            serializer.Key("prefabStates");
            u32 count = 0;
            serializer.BeginArray(count);
            if (RefusePrefabCount(serializer, count))
                return;
            for (u32 i = 0; i < count && serializer.Ok(); ++i)
            {
                core::UniquePtr<PrefabState> state = MakePrefabState(scene.Allocator());
                if (!state)
                {
                    serializer.SetError(core::ErrorCode::OutOfMemory);
                    return;
                }
                // The state is still owned by the local pointer here, so returning frees it, and
                // only states read in full reach the scene. States added earlier stay there; the
                // serializer's error tells the caller that the load failed.
                if (!ReadStateRecord(serializer, *state))
                    return;
                scene.AddPrefabState(std::move(state));
            }
            serializer.EndArray();
        }

        // The order matters: the header before anything is changed, and entities before the
        // components that name them as owners. Errors stay in the serializer, and the loops of the
        // later sections do not run once it is not Ok, so no test is needed between the sections.
        void ReadSceneDocumentBody(core::Serializer& serializer, Scene& scene, bool snapshot, bool asText)
        {
            u32 magic = 0;
            u32 version = 0;
            // A text document without the header's key is some other document: it is no scene,
            // whatever the missing key would say.
            const bool headed = !asText || serializer.HasKey("magic");
            if (headed)
            {
                serializer.Field("magic", magic);
                serializer.Field("version", version);
            }
            // The version has to match exactly; older and newer documents are refused alike, and
            // nothing is converted here. The return comes before SetName, so a refused document
            // leaves the scene untouched.
            if (!headed || magic != kSceneDocumentMagic || version != kSceneDocumentVersion)
            {
                // Bytes whose magic is wrong have no version to speak of: they are reported as 0.
                core::Log(core::LogLevel::Error, "Scene",
                          "scene stream is not in the current format (version {} - expected {}); re-save it with the "
                          "build that wrote it",
                          magic == kSceneDocumentMagic ? version : 0u, kSceneDocumentVersion);
                serializer.SetError(core::ErrorCode::NotSupported);
                return;
            }
            core::WideString name;
            serializer.Field("name", name);
            scene.SetName(name.View());
            ReadEntities(serializer, scene);
            ReadComponents(serializer, scene, asText);
            ReadSettings(serializer, scene, asText);

            // snapshot only picks the fallback. When the field is read, the document's own value
            // decides: a load called with snapshot false still reads state records if the document
            // says kPrefabModeStates.
            const u8 preset = snapshot ? kPrefabModeStates : kPrefabModeInstances;
            u8 mode = preset;
            serializer.Field("prefabMode", mode);
            // A mode the serializer could not deliver is no retired layout: the read goes on with
            // the preset one, and the serializer's error still fails the load.
            if (!serializer.Ok())
                mode = preset;
            if (mode == kPrefabModeInstances)
                ReadInstanceRecords(serializer, scene, asText);
            else if (mode == kPrefabModeStates)
                ReadStateRecords(serializer, scene);
            else
            {
                core::Log(core::LogLevel::Error, "Scene",
                          "prefab section uses a retired layout ({}) - the scene fails to load; re-save it with the "
                          "build that wrote it",
                          static_cast<u32>(mode));
                serializer.SetError(core::ErrorCode::NotSupported);
            }
        }
    } // namespace

    // The serializer's mode picks the direction. withSystemSettings reaches only the writer;
    // reading takes whatever settings records the document holds. asText has to match the real
    // encoding, since it decides whether records are framed as objects. When reading,
    // SceneDocumentReader::IsText gives the right value.
    void SerializeScene(core::Serializer& serializer, Scene& scene, bool snapshot, bool withSystemSettings, bool asText)
    {
        if (serializer.Mode() == core::SerializeMode::Write)
            WriteSceneDocument(serializer, scene, snapshot, withSystemSettings, asText);
        else
            ReadSceneDocumentBody(serializer, scene, snapshot, asText);
    }

    // Decides by the first byte that is not a space, tab, line feed or carriage return: a line
    // break, two spaces and '<' count as XML, while an empty or blank stream does not. The
    // position is put back, so the caller can read the document from where it was.
    bool LooksLikeXml(core::Stream& stream)
    {
        i64 start = stream.Tell();
        bool xml = false;
        for (;;)
        {
            u8 byte = 0;
            if (stream.Read(&byte, 1) != 1)
                break;
            if (byte == 0x20 || byte == 0x09 || byte == 0x0A || byte == 0x0D)
                continue;
            xml = byte == '<';
            break;
        }
        stream.Seek(start, core::SeekOrigin::Begin);
        return xml;
    }

    // Returns the version from a binary header, or 0 when the stream is too short or does not
    // start with the magic, so a caller can test for 0 alone.
    u32 PeekSceneVersion(core::Stream& stream)
    {
        i64 start = stream.Tell();
        u8 bytes[4] = {0, 0, 0, 0};
        // Built from single bytes, lowest first, so the result does not depend on the machine's
        // byte order: 02 01 00 00 gives 258. The casts to u32 come before the shifts because a
        // byte of 0x80 or more shifted by 24 would not fit a signed int.
        if (stream.Read(bytes, 4) != 4 ||
            (static_cast<u32>(bytes[0]) | static_cast<u32>(bytes[1]) << 8 | static_cast<u32>(bytes[2]) << 16 |
             static_cast<u32>(bytes[3]) << 24) != kSceneDocumentMagic)
        {
            stream.Seek(start, core::SeekOrigin::Begin);
            return 0;
        }
        if (stream.Read(bytes, 4) != 4)
            return 0;
        return static_cast<u32>(bytes[0]) | static_cast<u32>(bytes[1]) << 8 | static_cast<u32>(bytes[2]) << 16 |
               static_cast<u32>(bytes[3]) << 24;
    }

    // Answers whether the stream is worth handing to the reader, not whether it will load. For
    // binary, any non-zero version passes, so a scene of another version still reaches the reader
    // and gets its version message. For text, the whole XML is parsed to look at the header.
    bool MayBeSceneDocument(core::Stream& stream)
    {
        const i64 start = stream.Tell();
        bool may = true;
        if (!LooksLikeXml(stream))
            may = PeekSceneVersion(stream) != 0;
        else
        {
            // XML that does not parse is left to the reader, which says it is damaged.
            SceneDocumentReader reader;
            core::Serializer* serializer = reader.Open(stream);
            u32 magic = 0;
            if (serializer != nullptr)
            {
                if (serializer->HasKey("magic"))
                    serializer->Field("magic", magic);
                may = magic == kSceneDocumentMagic;
            }
        }
        // Both branches can have moved the position by now, the text one as far as the end of the
        // stream, so it is set back before the caller reads the document for real.
        stream.Seek(start, core::SeekOrigin::Begin);
        return may;
    }

    SceneDocumentReader::SceneDocumentReader() = default;

    // The XML serializer reads from the document, so it has to be destroyed first; the explicit
    // resets fix that order whatever order the members are declared in.
    SceneDocumentReader::~SceneDocumentReader()
    {
        m_xml.Reset();
        m_binary.Reset();
        m_document.Reset();
    }

    // The returned serializer belongs to this reader and must not be used once the reader is gone.
    // In binary mode it reads straight from the stream, which must therefore outlive its use; in
    // text mode the stream is read to its end here. Ask IsText only after this call, which sets
    // it.
    core::Serializer* SceneDocumentReader::Open(core::Stream& stream)
    {
        m_text = LooksLikeXml(stream);
        if (!m_text)
        {
            m_binary = core::MakeUnique<core::BinarySerializer>(core::DefaultAllocator(), &stream, core::SerializeMode::Read);
            return m_binary.Get();
        }
        // A serializer from an earlier call still refers to the old document, so it is dropped
        // before that document is replaced.
        m_xml.Reset();
        m_document = core::MakeUnique<xml::Document>(core::DefaultAllocator(), core::DefaultAllocator());
        if (!m_document)
            return nullptr;
        i64 position = stream.Tell();
        i64 size = stream.Size();
        if (position < 0 || size < position)
            return nullptr;
        core::WideString text;
        // Read in pieces, so memory follows the bytes that arrive rather than the stated size.
        char piece[16384];
        for (i64 left = size - position; left > 0;)
        {
            u64 want = left < static_cast<i64>(sizeof(piece)) ? static_cast<u64>(left) : sizeof(piece);
            u64 got = stream.Read(piece, want);
            if (got != want)
                return nullptr;
            text.Append(piece, static_cast<usize>(got));
            left -= static_cast<i64>(got);
        }
        if (m_document->Parse(text.View()) != xml::ParseStatus::Ok)
            return nullptr;
        m_xml = core::MakeUnique<xml::XmlSerializer>(core::DefaultAllocator(),
                                                     static_cast<const xml::Document&>(*m_document));
        return m_xml.Get();
    }

    // Adds the document to whatever the scene holds already; nothing is cleared first or undone on
    // failure. The reader has to stay alive until the final Ok test, because it owns the
    // serializer. InvalidArgument means that no serializer could be made, for example from XML
    // that does not parse.
    core::ErrorCode ReadSceneDocument(core::Stream& stream, Scene& scene)
    {
        SceneDocumentReader reader;
        core::Serializer* serializer = reader.Open(stream);
        if (serializer == nullptr)
            return core::ErrorCode::InvalidArgument;
        SerializeScene(*serializer, scene, false, true, reader.IsText());
        return serializer->Ok() ? core::ErrorCode::Ok : serializer->Error();
    }
} // namespace scene
