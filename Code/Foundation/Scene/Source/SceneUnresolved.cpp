// Records a document held that this build could not place, and their re-parse once the missing
// storage or system exists.

#include "SceneDocumentInternal.h"

#include "Core/Log.h"
#include "Scene/Component.h"
#include "Scene/Prefabs.h"
#include "Scene/Scene.h"
#include "Serialization/BinarySerializer.h"
#include "Xml/Nodes.h"
#include "Xml/XmlSerializer.h"

namespace scene
{
    namespace
    {
        // "<root>", the bytes, "</root>", parsed into the document; false when it is not well-formed.
        bool ParseFramed(xml::Document& document, const core::Array<u8>& bytes)
        {
            // The frame gives the bytes a single root element, which a well-formed document needs.
            core::WideString text("<root>");
            // The size is passed along because the byte array carries no terminating zero.
            text.Append(reinterpret_cast<const char*>(bytes.Data()), bytes.Size());
            text.Append("</root>");
            return document.Parse(text.View()) == xml::ParseStatus::Ok;
        }

        // Whether the record read cleanly into the entity's component (which is otherwise left as it was).
        bool ReadUnresolvedComponent(Scene& scene, ComponentStorage<void>* storage, EntityHandle entity,
                                     const UnresolvedComponentRecord& record)
        {
            // Binary records go straight to the storage; text records need the XML parse below
            // first.
            if (!record.isText)
                return storage->ReadComponentBlob(entity, record.data.AsSpan());
            xml::Document document(scene.Allocator());
            if (!ParseFramed(document, record.data))
            {
                core::Log(core::LogLevel::Warning, "Scene", "unresolved component of type '{}' failed to re-parse",
                          record.type.View());
                // True tells the caller not to keep the record: text that is not well-formed is
                // dropped after the warning.
                return true;
            }
            xml::XmlSerializer serializer(static_cast<const xml::Document&>(document));
            serializer.Key("data");
            serializer.BeginObject();
            // Without a readable "data" object the component is not touched, and false keeps the
            // record for a later try.
            if (!serializer.Ok())
                return false;
            bool whole = storage->DeserializeComponentWhole(serializer, entity);
            serializer.EndObject();
            return whole;
        }

        // Takes the records of this storage out of the scene, then puts back those that do not
        // read. Because they are taken out first, putting one back cannot feed it to this same
        // loop again.
        void ResolveUnresolvedComponents(Scene& scene, ComponentStorage<void>* storage)
        {
            core::Array<UnresolvedComponentRecord> records;
            scene.TakeUnresolvedComponents(storage->Name(), records);
            for (UnresolvedComponentRecord& record : records)
            {
                EntityHandle entity = scene.FindByGuid(record.owner);
                // A record whose entity no longer exists is dropped here, just like one that was
                // read.
                if (!entity.IsValid() || ReadUnresolvedComponent(scene, storage, entity, record))
                    continue;
                // Data the storage's type cannot read stays kept, as it stands.
                core::Log(core::LogLevel::Warning, "Scene",
                          "component '{}' data does not read as this build's version {} - records kept unresolved "
                          "(preserved on save)",
                          record.type.View(), CurrentDataVersion(storage->ComponentType()));
                // The move comes after the log call, which still reads the record's type.
                scene.AddUnresolvedComponent(std::move(record));
            }
        }

        // The settings counterpart, with at most one record per call, matched by module name. A
        // system without a settings type has nothing to read into.
        void ResolveUnresolvedSettings(Scene& scene, SceneSystem* system)
        {
            const core::TypeInfo* type = system->SettingsType();
            if (type == nullptr)
                return;
            UnresolvedSettingsRecord record;
            if (!scene.TakeUnresolvedSettings(system->ModuleName(), record))
                return;
            bool whole = true;
            if (!record.isText)
                whole = ReadSettingsBlob(system, record.data.AsSpan());
            else
            {
                xml::Document document(scene.Allocator());
                if (!ParseFramed(document, record.data))
                {
                    core::Log(core::LogLevel::Warning, "Scene", "unresolved settings of system '{}' failed to re-parse",
                              record.system.View());
                    // The record was already taken from the scene, so returning here drops it.
                    return;
                }
                xml::XmlSerializer serializer(static_cast<const xml::Document&>(document));
                whole = ReadSettingsWhole(serializer, system);
            }
            if (whole)
                return;
            // Settings the system's type cannot read stay kept, as they stand.
            core::Log(core::LogLevel::Warning, "Scene",
                      "settings of system '{}' do not read as this build's version {} - kept unresolved (preserved "
                      "on save)",
                      record.system.View(), CurrentDataVersion(type));
            // Moved only after the log has read the system's name.
            scene.AddUnresolvedSettings(std::move(record));
        }
    } // namespace

    void Scene::AddUnresolvedComponent(UnresolvedComponentRecord&& record)
    {
        m_unresolvedComponents.PushBack(std::move(record));
    }

    void Scene::AddUnresolvedSettings(UnresolvedSettingsRecord&& record)
    {
        m_unresolvedSettings.PushBack(std::move(record));
    }

    // Appends the matches to out without clearing it. With types X, Y, X, Z and X asked for, out
    // receives index 2, then 0; Y moves to slot 0, Z to slot 1, and the array shrinks to 2.
    void Scene::TakeUnresolvedComponents(core::StringView type, core::Array<UnresolvedComponentRecord>& out)
    {
        usize count = m_unresolvedComponents.Size();
        // Flags are needed because a moved-from record can no longer be told apart by its type.
        core::Array<bool> taken;
        taken.Resize(count, false);
        // Taken last to first; the rest close up in their order.
        for (usize i = count; i-- > 0;)
        {
            if (m_unresolvedComponents[i].type.View() == type)
            {
                taken[i] = true;
                out.PushBack(std::move(m_unresolvedComponents[i]));
            }
        }
        usize kept = 0;
        for (usize i = 0; i < count; ++i)
        {
            if (taken[i])
                continue;
            // Skips moving a record onto itself while nothing before it was taken.
            if (kept != i)
                m_unresolvedComponents[kept] = std::move(m_unresolvedComponents[i]);
            ++kept;
        }
        m_unresolvedComponents.Resize(kept);
    }

    // Hands over the first match and removes it; on false, out is left as it was.
    bool Scene::TakeUnresolvedSettings(core::StringView system, UnresolvedSettingsRecord& out)
    {
        for (usize i = 0; i < m_unresolvedSettings.Size(); ++i)
        {
            if (m_unresolvedSettings[i].system.View() == system)
            {
                out = std::move(m_unresolvedSettings[i]);
                m_unresolvedSettings.RemoveAt(i);
                return true;
            }
        }
        return false;
    }

    // To be called once a storage or system was added: the missing-storage test calls it before
    // and after CreateSystem, and only the second call applies anything. Calling it with nothing
    // to place is harmless, since what still finds no home stays where it is.
    void Scene::ResolveUnresolved()
    {
        if (!m_unresolvedComponents.IsEmpty())
        {
            for (usize i = 0; i < m_systems.Size(); ++i)
            {
                ComponentStorage<void>* storage = m_systems[i]->AsComponentStorage();
                // Only saved storages are offered records, the same condition FindStorageByName
                // applies.
                if (storage != nullptr && storage->IsSaved())
                    ResolveUnresolvedComponents(*this, storage);
            }
        }
        if (!m_unresolvedSettings.IsEmpty())
        {
            for (usize i = 0; i < m_systems.Size(); ++i)
                ResolveUnresolvedSettings(*this, m_systems[i]);
        }
        // Prefab instances keep waiting component ops in their own states, so they are visited
        // even when both record arrays are empty.
        VisitLivePrefabStates([this](PrefabState& state) { ResolvePendingOps(*this, state); });
    }
} // namespace scene
