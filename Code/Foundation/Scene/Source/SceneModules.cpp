/*
 * Turns a list of scene modules into what the scene system needs: module registration, a set of
 * resource factory groups and scene extensions in dependency order. SceneModuleSet::Build collects
 * all three and hands the extensions to SortByDependsOn, which orders them so that dependencies
 * come first. SceneExtensions then runs the sorted hooks, Apply for each new scene and NotifyAll
 * for the notify hooks. Both finish with the extensions held by SceneExtensionRegistry.
 */
#include "Core/Log.h"
#include "Resource/ResourceFactorySet.h"
#include "Scene/SceneExtensionRegistry.h"
#include "Scene/SceneModule.h"

namespace scene
{
    namespace
    {
        bool Contains(const core::Array<SceneExtension*>& list, const SceneExtension* entry)
        {
            for (const SceneExtension* known : list)
            {
                if (known == entry)
                    return true;
            }
            return false;
        }

        // Every dependency that is one of the sorted entries is already emitted.
        bool IsReady(const SceneExtension& entry, const core::Array<SceneExtension*>& input,
                     const core::Array<SceneExtension*>& emitted)
        {
            for (const SceneExtension* dependency : entry.dependencies)
            {
                // A dependency that isn't among the entries can never be emitted, so it is
                // ignored; waiting for it would look like a cycle.
                if (Contains(input, dependency) && !Contains(emitted, dependency))
                    return false;
            }
            return true;
        }
    } // namespace

    // Each step emits the first pending entry that is ready, so entries without ties between them
    // keep their input order where they can. For A (needs B), B, C the first step skips A and
    // takes B, the next takes A, then C: the result is B, A, C. The repeated scans suit short
    // lists.
    core::Array<SceneExtension> SceneModule::SortByDependsOn(core::Span<SceneExtension* const> entries)
    {
        core::Array<SceneExtension*> input;
        for (SceneExtension* entry : entries)
            input.PushBack(entry);
        core::Array<SceneExtension*> pending(input);
        core::Array<SceneExtension*> emitted;
        core::Array<SceneExtension> output;
        for (usize step = 0; step < input.Size(); ++step)
        {
            usize taken = pending.Size();
            for (usize i = 0; i < pending.Size(); ++i)
            {
                if (IsReady(*pending[i], input, emitted))
                {
                    taken = i;
                    break;
                }
            }
            // Nothing is ready, so the remaining entries contain a cycle; an entry that depends on
            // itself counts as one. Taking the first keeps the loop moving, and every entry is
            // still emitted.
            if (taken == pending.Size())
            {
                taken = 0;
                core::Log(core::LogLevel::Error, "Scene",
                          "scene-module dependency CYCLE - emitting '{}' out of order; fix the dependsOn declarations",
                          pending[0]->name);
            }
            SceneExtension* entry = pending[taken];
            // Readiness is tested by address, so the original pointer is recorded here while the
            // output gets a copy.
            emitted.PushBack(entry);
            SceneExtension& copy = output.EmplaceBack();
            // Dependencies are not copied: they point into the caller's entries, which may not
            // outlive the result, and the order already expresses them.
            copy.name = entry->name;
            copy.attach = entry->attach;
            copy.notify = entry->notify;
            pending.RemoveAt(taken);
        }
        return output;
    }

    // Null modules and null groups are skipped. The result keeps pointers to the given modules and
    // groups, so those must outlive it.
    SceneModuleSet SceneModuleSet::Build(core::Span<const SceneModule* const> modules)
    {
        SceneModuleSet set;
        core::Array<const SceneModule*> participants;
        for (const SceneModule* module : modules)
        {
            if (module == nullptr)
                continue;
            set.m_modules.PushBack(module);
            for (const resource::ResourceFactoryGroup* group : module->factoryGroups)
            {
                if (group == nullptr)
                    continue;
                bool known = false;
                // Groups count as the same when their names match, so if two modules bring a group
                // of one name, the first is kept.
                for (const resource::ResourceFactoryGroup* existing : set.m_factoryGroups)
                    known = known || existing->name == group->name;
                if (!known)
                    set.m_factoryGroups.PushBack(group);
            }
            // A module with neither hook has nothing to run per scene. It stays in m_modules for
            // RegisterModules but gets no extension.
            if (module->setupScene != nullptr || module->registerTypes != nullptr)
                participants.PushBack(module);
        }

        core::Array<SceneExtension> working;
        working.Reserve(participants.Size());
        for (const SceneModule* module : participants)
        {
            SceneExtension& entry = working.EmplaceBack();
            entry.name = module->name;
            entry.attach = module->setupScene;
            entry.notify = module->registerTypes;
        }
        // Dependencies on modules outside the participants are dropped here.
        for (usize i = 0; i < participants.Size(); ++i)
        {
            for (const SceneModule* dependency : participants[i]->dependsOn)
            {
                for (usize j = 0; j < participants.Size(); ++j)
                {
                    // participants and working share their indices, so a match at j also names the
                    // extension. Its address may be stored because working no longer grows after
                    // the loop above.
                    if (participants[j] == dependency)
                        working[i].dependencies.PushBack(&working[j]);
                }
            }
        }
        core::Array<SceneExtension*> pointers;
        for (SceneExtension& entry : working)
            pointers.PushBack(&entry);
        set.m_extensions.entries = SceneModule::SortByDependsOn(pointers.AsSpan());
        return set;
    }

    // Runs in the order the modules were given to Build; the dependency order applies to the
    // extensions only.
    void SceneModuleSet::RegisterModules() const
    {
        for (const SceneModule* module : m_modules)
        {
            if (module->registerModule != nullptr)
                module->registerModule();
        }
    }

    void SceneModuleSet::RegisterFactoryGroupTypes() const
    {
        for (const resource::ResourceFactoryGroup* group : m_factoryGroups)
            group->RunRegisterTypes();
    }

    u64 SceneModuleSet::FactoryCount() const
    {
        u64 count = 0;
        for (const resource::ResourceFactoryGroup* group : m_factoryGroups)
            count += group->Factories().Size();
        return count;
    }

    void SceneModuleSet::AddFactoriesTo(resource::ResourceFactorySet& set, core::Allocator* allocator,
                                        const resource::FactoryServices& services) const
    {
        set.AddModuleFactories(FactoryGroups(), allocator, services);
    }

    // Registry extensions come after all module ones, so they can build on what the modules
    // attached. A null attach is normal, since a module may take part with registerTypes alone.
    void SceneExtensions::Apply(Scene* scene) const
    {
        for (const SceneExtension& entry : entries)
        {
            if (entry.attach != nullptr)
                entry.attach(scene);
        }
        SceneExtensionRegistry::Instance().ApplyTo(scene);
    }

    // Uses the same order as Apply, so a module's notify runs after those of the modules it
    // depends on, unless they form a cycle.
    void SceneExtensions::NotifyAll() const
    {
        for (const SceneExtension& entry : entries)
        {
            if (entry.notify != nullptr)
                entry.notify();
        }
        SceneExtensionRegistry::Instance().NotifyAll();
    }
} // namespace scene
