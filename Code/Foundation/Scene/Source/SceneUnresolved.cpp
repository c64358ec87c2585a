// Records a document held that this build could not place, and their re-parse once the missing
// storage or system exists.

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
            core::WideString text("<root>");
            text.Append(reinterpret_cast<const char*>(bytes.Data()), bytes.Size());
            text.Append("</root>");
            return document.Parse(text.View()) == xml::ParseStatus::Ok;
        }

        void ResolveUnresolvedComponents(Scene& scene, ComponentStorage<void>* storage)
        {
            core::Array<UnresolvedComponentRecord> records;
            scene.TakeUnresolvedComponents(storage->Name(), records);
            for (UnresolvedComponentRecord& record : records)
            {
                EntityHandle entity = scene.FindByGuid(record.owner);
                if (!entity.IsValid())
                    continue;
                if (!record.isText)
                {
                    storage->ReadComponentBlob(entity, record.data.AsSpan());
                    continue;
                }
                xml::Document document(scene.Allocator());
                if (!ParseFramed(document, record.data))
                {
                    core::Log(core::LogLevel::Warning, "Scene", "unresolved component of type '{}' failed to re-parse",
                              record.type.View());
                    continue;
                }
                xml::XmlSerializer serializer(static_cast<const xml::Document&>(document));
                serializer.Key("data");
                serializer.BeginObject();
                if (serializer.Ok())
                {
                    storage->DeserializeComponent(serializer, entity);
                    serializer.EndObject();
                }
            }
        }

        void ResolveUnresolvedSettings(Scene& scene, SceneSystem* system)
        {
            const core::TypeInfo* type = system->SettingsType();
            if (type == nullptr)
                return;
            UnresolvedSettingsRecord record;
            if (!scene.TakeUnresolvedSettings(system->ModuleName(), record))
                return;
            if (!record.isText)
            {
                core::MemoryStream memory;
                if (!record.data.IsEmpty())
                    memory.Write(record.data.Data(), record.data.Size());
                memory.Seek(0, core::SeekOrigin::Begin);
                core::BinarySerializer serializer(&memory, core::SerializeMode::Read);
                serializer.DataVersions(*type);
                serializer.Key("settings");
                serializer.BeginObject();
                system->SerializeSettings(serializer);
                serializer.EndObject();
                serializer.PopDataVersions();
                return;
            }
            xml::Document document(scene.Allocator());
            if (!ParseFramed(document, record.data))
            {
                core::Log(core::LogLevel::Warning, "Scene", "unresolved settings of system '{}' failed to re-parse",
                          record.system.View());
                return;
            }
            xml::XmlSerializer serializer(static_cast<const xml::Document&>(document));
            serializer.DataVersions(*type);
            serializer.Key("settings");
            serializer.BeginObject();
            if (serializer.Ok())
            {
                system->SerializeSettings(serializer);
                serializer.EndObject();
            }
            serializer.PopDataVersions();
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

    void Scene::TakeUnresolvedComponents(core::StringView type, core::Array<UnresolvedComponentRecord>& out)
    {
        usize count = m_unresolvedComponents.Size();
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
            if (kept != i)
                m_unresolvedComponents[kept] = std::move(m_unresolvedComponents[i]);
            ++kept;
        }
        m_unresolvedComponents.Resize(kept);
    }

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

    void Scene::ResolveUnresolved()
    {
        if (!m_unresolvedComponents.IsEmpty())
        {
            for (usize i = 0; i < m_systems.Size(); ++i)
            {
                ComponentStorage<void>* storage = m_systems[i]->AsComponentStorage();
                if (storage != nullptr && storage->IsSaved())
                    ResolveUnresolvedComponents(*this, storage);
            }
        }
        if (!m_unresolvedSettings.IsEmpty())
        {
            for (usize i = 0; i < m_systems.Size(); ++i)
                ResolveUnresolvedSettings(*this, m_systems[i]);
        }
        VisitLivePrefabStates([this](PrefabState& state) { ResolvePendingOps(*this, state); });
    }
} // namespace scene
