#pragma once
// Scene documents: one layout, written and read through the structured serializer in XML text or
// in binary with the same field order. It carries a scene's stream, a prefab's payload and scene
// snapshots. A document begins with the magic 0xD5C35CEE and the version 3; readers accept nothing
// else. What a build cannot place (components of unknown types, settings of unknown systems, and
// binary component or settings data whose data versions its types do not read) is kept on the
// scene and written back into documents of the same encoding.

#include "Core/Containers/Array.h"
#include "Core/Function.h"
#include "Core/Math/Quaternion.h"
#include "Core/Memory/Allocator.h"
#include "Core/Result.h"
#include "Scene/Handles.h"

namespace core
{
    class Serializer;
    class Stream;
} // namespace core

namespace xml
{
    class Document;
    class XmlSerializer;
} // namespace xml

namespace core
{
    class BinarySerializer;
} // namespace core

namespace scene
{
    class Scene;
    class SceneSystem;
    struct PrefabState;
    struct PrefabInstanceRecord;
    template <class T>
    class ComponentStorage;

    constexpr u32 kSceneDocumentMagic = 0xD5C35CEEu;
    constexpr u32 kSceneDocumentVersion = 3;
    // "prefabMode" values: instance records (saved documents), state records (snapshots).
    constexpr u8 kPrefabModeInstances = 4;
    constexpr u8 kPrefabModeStates = 3;

    // Reads (Read mode) or writes (Write mode) a whole scene document. Reading adds to what the
    // scene holds; failures are recorded in the serializer and logged on "Scene". snapshot: every
    // entity and the prefab states (layout 3); otherwise members of live instances are left out
    // and instances are written as records (layout 4). asText: the serializer is the XML one.
    void SerializeScene(core::Serializer& serializer, Scene& scene, bool snapshot, bool withSystemSettings, bool asText);

    // Writes "magic" and "version".
    void SerializeDocumentHeader(core::Serializer& serializer);
    // "position", "rotation", "scale", in either direction.
    void SerializeTransformFields(core::Serializer& serializer, core::Transform& transform);

    // The version of a binary document header at the stream's position (the stream then stays
    // behind it); 0, with the position restored, when the magic is not there.
    u32 PeekSceneVersion(core::Stream& stream);
    // Whether the first byte other than space, tab, line feed and carriage return is '<'; the
    // position is restored.
    bool LooksLikeXml(core::Stream& stream);
    // Whether the bytes could be a scene document: a binary header with the scene magic, XML whose
    // root holds the scene magic, or XML that does not parse (the reader says it is damaged). The
    // position is restored.
    bool MayBeSceneDocument(core::Stream& stream);

    // Opens the right read-mode serializer for a document stream and owns it.
    class SceneDocumentReader
    {
    public:
        SceneDocumentReader();
        ~SceneDocumentReader();
        SceneDocumentReader(const SceneDocumentReader&) = delete;
        SceneDocumentReader& operator=(const SceneDocumentReader&) = delete;

        // XML (read whole and parsed) or binary (read from the stream, which must outlive the
        // reader); null when the XML text cannot be read or parsed.
        core::Serializer* Open(core::Stream& stream);
        // Whether the last opened document is XML.
        bool IsText() const { return m_text; }

    private:
        core::UniquePtr<xml::Document> m_document;
        core::UniquePtr<xml::XmlSerializer> m_xml;
        core::UniquePtr<core::BinarySerializer> m_binary;
        bool m_text = false;
    };

    // Reads a whole scene document from the stream into the scene: the serializer's error, Ok on success.
    core::ErrorCode ReadSceneDocument(core::Stream& stream, Scene& scene);
    // Writes the scene as a saved document (layout 4, with settings) to the stream.
    core::ErrorCode SaveSceneDocument(Scene& scene, core::Stream& stream, bool asText);

    // The entity and its subtree, depth first in pre-order, children in sibling order.
    void CollectSubtree(Scene& scene, EntityHandle root, core::Array<EntityHandle>& out);
    // One component record of the entity.
    void WriteComponentRecord(core::Serializer& serializer, Scene& scene, ComponentStorage<void>* storage,
                              EntityHandle entity, bool asText);
    // One settings record of a system that has a settings type.
    void WriteSystemSettingsRecord(core::Serializer& serializer, SceneSystem* system, bool asText);

    // The prefab document of root's subtree; instances nested inside become instance records.
    void WriteSubtreeDocument(core::ErrorCode& result, core::Serializer& serializer, bool asText, Scene& scene,
                              EntityHandle root);
    // Gives an owned stream over a nested instance's prefab payload, or an empty pointer.
    using NestedPayloadResolver = core::Function<core::UniquePtr<core::Stream>(const PrefabState&)>;
    // The prefab document of a live instance with the prefab's own ids (NotFound when its root is gone).
    void WriteAppliedPrefabDocument(core::ErrorCode& result, core::Serializer& serializer, bool asText, Scene& scene,
                                    PrefabState& state, const NestedPayloadResolver& resolver);
    // WriteSubtreeDocument into the stream in the chosen encoding (NotFound for an invalid root).
    void SaveSubtreeDocument(core::ErrorCode& result, Scene& scene, EntityHandle root, core::Stream& stream, bool asText);
    // WriteAppliedPrefabDocument into the stream in the chosen encoding.
    void SaveAppliedPrefabDocument(core::ErrorCode& result, Scene& scene, PrefabState& state, core::Stream& stream,
                                   const NestedPayloadResolver& resolver, bool asText);
} // namespace scene
