/*
 * Turns scene callbacks into lines of text, so a test can compare the exact order of calls as one
 * list. Systems and storages push into a Journal that the test owns and that has to outlive them;
 * several can share one, and a null journal switches recording off. The optional std::function
 * hooks run after their event has been written, so whatever they trigger appears later in the
 * list.
 */
#pragma once
// Shared fixtures of the scene tests: a recording system, a small component with its storage, and
// scene helpers.

#include "Scene/Component.h"
#include "Scene/Scene.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace scenetest
{
    // One event a recording system heard, as text ("start", "update 2", "destroyed 3" ...).
    using Journal = std::vector<std::string>;

    // A system that writes what it hears into a shared journal, under its own label.
    class RecordingSystem : public scene::SceneSystem
    {
    public:
        RecordingSystem(Journal* journal, std::string label, i32 order = 0, bool playOnly = false)
            : m_journal(journal), m_label(std::move(label)), m_order(order), m_playOnly(playOnly)
        {
        }
        void OnAttach(scene::Scene* scene) override
        {
            // The parameter hides the member of the same name, hence this->. OnEntityDestroyed
            // reads names through this pointer, so the attach has to come first.
            this->scene = scene;
            Write("attach");
        }
        void Start() override { Write("start"); }
        void Stop() override { Write("stop"); }
        void OnEntityDestroyed(scene::EntityHandle entity) override
        {
            // Reads the name inside the hook, so the entity's name still has to be available while
            // it is being destroyed.
            Write("destroyed " + std::string(scene->GetName(entity).Data(), scene->GetName(entity).Size()));
        }
        void OnEntityActiveChanged(scene::EntityHandle entity, bool active) override
        {
            Write("active " + std::to_string(entity.index) + " " + (active ? "1" : "0"));
        }
        void Update(u8 phase, f32 dt) override
        {
            lastDt = dt;
            Write("update " + std::to_string(phase));
            if (onUpdate)
                onUpdate(phase);
        }
        void FixedUpdate(f32 step) override
        {
            lastStep = step;
            Write("fixed");
        }
        i32 Order() override { return m_order; }
        bool PlayOnly() override { return m_playOnly; }

        void Write(const std::string& event)
        {
            // An empty label leaves the event bare: "start" stays "start", while label "a" gives
            // "a: start".
            if (m_journal != nullptr)
                m_journal->push_back(m_label.empty() ? event : m_label + ": " + event);
        }

        scene::Scene* scene = nullptr;
        // Negative until the first call, so a step of zero can be told from no update at all.
        f32 lastDt = -1.0f;
        f32 lastStep = -1.0f;
        std::function<void(u8)> onUpdate;

    private:
        Journal* m_journal;
        std::string m_label;
        i32 m_order;
        bool m_playOnly;
    };

    // A component with a value and a heap-owning member (so moves and destruction matter).
    struct Health
    {
        f32 points = 100.0f;
        std::shared_ptr<int> token;
    };

    // Health storage whose hooks write into a journal.
    class HealthStorage : public scene::ComponentStorage<Health>
    {
    public:
        explicit HealthStorage(Journal* journal = nullptr) : ComponentStorage<Health>("health"), m_journal(journal) {}
        bool IsSaved() override { return true; }
        void OnComponentAdded(void* component, scene::EntityHandle entity) override
        {
            Write("added", component, entity);
        }
        void OnComponentStart(void* component, scene::EntityHandle entity) override
        {
            Write("start", component, entity);
            if (onStart)
                onStart(entity);
        }
        void OnComponentRemoved(void* component, scene::EntityHandle entity) override
        {
            // The line includes the component's points, so the component must still be alive when
            // this hook runs.
            Write("removed", component, entity);
        }

        std::function<void(scene::EntityHandle)> onStart;

    private:
        void Write(const char* what, void* component, scene::EntityHandle entity)
        {
            // Event, entity index, then points cut to a whole number: a default Health on index 3
            // gives "added 3 100", and 99.7 points would show as 99.
            if (m_journal != nullptr)
                m_journal->push_back(std::string(what) + " " + std::to_string(entity.index) + " " +
                                     std::to_string(static_cast<int>(static_cast<Health*>(component)->points)));
        }
        Journal* m_journal;
    };

    inline std::unique_ptr<scene::Scene> MakeScene(const char* name = "test")
    {
        return std::make_unique<scene::Scene>(core::DefaultAllocator(), name);
    }
} // namespace scenetest
