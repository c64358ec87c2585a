// The component passes: every frame the GUI subsystem walks the billboard, canvas and world-panel
// storages of each scene, resolves each component's document and sheet anew and reconciles what
// it built last with what resolves now. The storages announce nothing.
#include "Core/Log.h"
#include "GameGui/CanvasElement.h"
#include "GameGui/GuiComponents.h"
#include "GameGui/GuiResourceResolver.h"
#include "GameGui/GuiSystem.h"

#include "Gui/Gui.h"
#include "Gui/Input/GuiInputBridge.h"
#include "Gui/SceneRoot.h"
#include "Gui/Style/StyleSheet.h"
#include "Input/Input.h"
#include "Scene/Scene.h"

#include <utility>

namespace gamegui
{
    namespace
    {
        // Tolerates a null node and a node without a parent. The parent may hold a counted
        // reference, so callers pass a node that a Ref of theirs (a component's m_root, an entry
        // in m_canvasRoots) still keeps alive while it is moved.
        void DetachFromParent(gui::Node* node)
        {
            if (node != nullptr && node->GetParent() != nullptr)
                node->GetParent()->RemoveChild(node);
        }

        // Linear search by pointer identity. UpdateSceneGui uses it to tell the nodes placed by
        // this frame's walk from those left over by an earlier one.
        bool Contains(const core::Array<gui::Node*>& list, const gui::Node* node)
        {
            for (const gui::Node* entry : list)
            {
                if (entry == node)
                    return true;
            }
            return false;
        }

        bool Shows(scene::Scene* scene, scene::EntityHandle entity, bool visible)
        {
            return visible && scene != nullptr && scene->IsActive(entity);
        }

        // A component whose entity is queued for destruction is passed over before its node enters
        // `kept` or its host is marked used. The cleanup that follows the walk then treats its
        // nodes and host as leftovers, with no teardown path of its own.
        bool Skipped(scene::Scene* scene, scene::EntityHandle entity)
        {
            return scene != nullptr && scene->IsQueuedForDestroy(entity);
        }

        // The order of a canvas layer child; 0 for anything that is not a canvas element.
        i32 OrderOf(gui::Node* node)
        {
            CanvasElement* element = static_cast<CanvasElement*>(node);
            return element != nullptr ? element->Order() : 0;
        }
    } // namespace

    // Change is detected by identity: the document that resolves now against the one m_root was
    // built from. m_builtFrom is a Ref, so the old document stays alive and a new one cannot turn
    // up at the same address and pass for it. The result is true whenever the root was replaced,
    // including replacement by nothing when the document went away.
    template <class Component>
    bool GuiSystem::RebuildDocumentOf(Component& component)
    {
        GuiDocument* document = component.document.Get();
        if (document == component.m_builtFrom.Get())
            return false;
        // Must come before m_root is overwritten: afterwards nothing here could reach the old
        // tree, and it would stay attached to its carrier beside the new one.
        DetachFromParent(component.m_root.Get());
        component.m_root = document != nullptr ? BuildReportedDocument(*document, "a component's document did not build")
                                               : core::Ref<gui::Node>();
        // The new root carries no sheet yet. Forgetting the applied one makes ApplySheetOf see a
        // difference and attach the sheet again, even though the component's sheet itself did not
        // change.
        component.m_appliedSheet.Reset();
        // Recorded whether or not the build gave a root, so a document that does not build is
        // tried and reported once, not every frame. Another attempt needs a different document to
        // resolve.
        component.m_builtFrom = core::Ref<GuiDocument>(document);
        return true;
    }

    // Does nothing while the resolved sheet is the one recorded in m_appliedSheet, so parsing
    // happens on a change and not per frame. It must run after RebuildDocumentOf, which replaces
    // the root and clears that record.
    template <class Component>
    void GuiSystem::ApplySheetOf(Component& component, core::StringView sourceName)
    {
        GuiStyleSheet* sheet = component.sheet.Get();
        gui::Node* root = component.m_root.Get();
        if (root == nullptr || sheet == component.m_appliedSheet.Get())
            return;
        if (sheet != nullptr)
        {
            core::WideString text = sheet->m_text;
            core::Array<gui::ParseProblem> problems(&m_allocator);
            m_styleEngine.AttachSheet(*root, gui::StyleSheet::Parse(text.View(), sourceName, &problems));
            // Problems do not hold the sheet back: what could be parsed is attached already, and
            // this only reports the rest.
            ReportSheetProblems(*sheet, problems);
        }
        else
            m_styleEngine.DetachSheet(*root);
        // Null is recorded as well, so a component that lost its sheet detaches it once and then
        // takes the early return.
        component.m_appliedSheet = core::Ref<GuiStyleSheet>(sheet);
    }

    // Makes text taken from a sheet fit for one log line: control characters, line breaks
    // included, become '?', and at most 120 bytes are copied. A 130-byte message gives its first
    // 120 bytes and "...", while one of exactly 120 bytes is copied whole without the dots.
    core::WideString GuiSystem::QuotedProblem(core::StringView text)
    {
        constexpr usize kLimit = 120;
        core::WideString quoted;
        for (usize i = 0; i < text.Size() && i < kLimit; ++i)
        {
            const u8 c = static_cast<u8>(text[i]);
            quoted.AppendChar(c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c));
        }
        if (text.Size() > kLimit)
            quoted.Append("...");
        return quoted;
    }

    void GuiSystem::ReportSheetProblems(GuiStyleSheet& sheet, const core::Array<gui::ParseProblem>& problems)
    {
        // The flag lives on the sheet, not on the component, so ten components sharing one faulty
        // sheet log a single warning. The empty test also guarantees that problems[0] exists
        // below.
        if (problems.IsEmpty() || sheet.m_problemsReported)
            return;
        sheet.m_problemsReported = true;
        const core::StringView name = sheet.m_sourcePath.IsEmpty() ? core::StringView("(made in code)") : sheet.m_sourcePath.View();
        core::Log(core::LogLevel::Warning, "GUI", "style sheet '{}' does not read in full: {} problem(s), what they hold is "
                  "skipped; the first: {} (line {})", name, static_cast<u64>(problems.Size()),
                  QuotedProblem(problems[0].message.View()).View(), problems[0].line);
    }

    // These overloads and the ApplyComponentSheet ones instantiate the templates above for the
    // three component types. The component types need no common base, just the same member names:
    // document, sheet, m_root, m_builtFrom and m_appliedSheet.
    bool GuiSystem::RebuildComponentDocument(GuiBillboardComponent& component) { return RebuildDocumentOf(component); }
    bool GuiSystem::RebuildComponentDocument(GuiCanvasComponent& component) { return RebuildDocumentOf(component); }
    bool GuiSystem::RebuildComponentDocument(GuiWorldPanelComponent& component) { return RebuildDocumentOf(component); }

    void GuiSystem::ApplyComponentSheet(GuiBillboardComponent& component, core::StringView sourceName)
    {
        ApplySheetOf(component, sourceName);
    }
    void GuiSystem::ApplyComponentSheet(GuiCanvasComponent& component, core::StringView sourceName)
    {
        ApplySheetOf(component, sourceName);
    }
    void GuiSystem::ApplyComponentSheet(GuiWorldPanelComponent& component, core::StringView sourceName)
    {
        ApplySheetOf(component, sourceName);
    }

    // Brings each billboard's tree up to date and hangs it under the scene's billboards node.
    // Roots are collected in `kept`; UpdateSceneGui removes the children of that node that are not
    // in the list. Screen position and scale are not set here but per view in PlaceBillboards.
    void GuiSystem::UpdateBillboardDocuments(GuiBillboardStorage& storage, GuiSceneEntry& entry, core::Array<gui::Node*>& kept)
    {
        scene::Scene* scene = entry.m_scene;
        storage.ForEach([&](GuiBillboardComponent& billboard, scene::EntityHandle entity) {
            if (Skipped(scene, entity))
                return;
            RebuildComponentDocument(billboard);
            gui::Node* root = billboard.m_root.Get();
            if (root == nullptr)
                return;
            if (root->GetParent() == nullptr && entry.m_billboards)
            {
                // Runs for a root without a parent, which in practice means a freshly built one.
                // If the billboards node does not exist yet, the root stays parentless and is
                // tried again next frame.
                gui::ComputedStyle style = *root->GetComputedStyle();
                style.position = 2;
                root->SetComputedStyle(style);
                entry.m_billboards->AddChild(root);
            }
            // Added before visibility is looked at: a hidden billboard stays attached and is
            // merely not displayed, so showing it again needs no rebuild.
            kept.PushBack(root);
            ApplyComponentSheet(billboard, "billboard");
            root->SetDisplayed(Shows(scene, entity, billboard.visible));
        });
    }

    // A canvas tree hangs either under a CanvasElement in the scene's layer or under a component
    // host that is drawn into a texture. The mode is read anew each frame, so this walk also
    // carries out a switch between the two. Overlay elements go into `kept`; texture hosts are
    // tracked by their used mark instead.
    void GuiSystem::UpdateCanvasDocuments(GuiCanvasStorage& storage, GuiSceneEntry& entry, core::Array<gui::Node*>& kept)
    {
        scene::Scene* scene = entry.m_scene;
        storage.ForEach([&](GuiCanvasComponent& canvas, scene::EntityHandle entity) {
            if (Skipped(scene, entity))
                return;
            const bool toTexture = canvas.renderMode == GuiCanvasRenderMode::RenderTexture;
            const bool rebuilt = RebuildComponentDocument(canvas);
            // A root whose carrier no longer matches the mode leaves it and gets its sheet again.
            if (!rebuilt && canvas.m_root && (canvas.m_textureHost != nullptr) != toTexture)
            {
                // Example: an overlay canvas switched to RenderTexture has no m_textureHost yet
                // while toTexture is true, so its root leaves the CanvasElement here. In the other
                // direction this step is essential, because the overlay branch below adopts the
                // root only when it has no parent. After a rebuild the old root is detached
                // already.
                DetachFromParent(canvas.m_root.Get());
                canvas.m_appliedSheet.Reset();
            }
            if (toTexture)
            {
                // This drops just the component's reference. The element is still in the layer and
                // in m_canvasRoots, but as it is not added to `kept`, UpdateSceneGui takes it out
                // of both in the same pass.
                canvas.m_overlayElement.Reset();
                canvas.m_textureHost = canvas.m_root ? core::Ref<gui::Node>(AcquireComponentHost(scene, entity, canvas.m_root.Get()).Get())
                                                     : core::Ref<gui::Node>();
            }
            else
            {
                canvas.m_textureHost.Reset();
                // Plain pointers to what the texture pool holds. The host is no longer acquired,
                // so its texture goes unused and will be swept; the pointers must not outlive it.
                canvas.m_texture = nullptr;
                canvas.m_textureView = nullptr;
                if (!canvas.m_overlayElement && entry.m_layer)
                {
                    core::Ref<CanvasElement> element = core::MakeRef<CanvasElement>(&m_allocator);
                    if (element)
                    {
                        // The new element is referenced from three places: the layer as its
                        // parent, m_canvasRoots for cleanup and ordering, and the component to
                        // find it again next frame.
                        entry.m_layer->AddChild(element.Get());
                        entry.m_canvasRoots.PushBack(core::Ref<gui::UIWidget>(element.Get()));
                        canvas.m_overlayElement = core::Ref<gui::Node>(element.Get());
                    }
                }
                if (CanvasElement* element = static_cast<CanvasElement*>(canvas.m_overlayElement.Get()))
                {
                    // Repeated every frame, so a changed order, scaler mode or reference
                    // resolution takes effect without a notification. The order must be current
                    // before UpdateSceneGui sorts the elements.
                    element->Configure(canvas.order, canvas.scalerMode, canvas.referenceResolution);
                    kept.PushBack(element);
                    if (canvas.m_root && canvas.m_root->GetParent() == nullptr)
                        element->AddChild(canvas.m_root.Get());
                }
            }
            if (gui::Node* root = canvas.m_root.Get())
            {
                ApplyComponentSheet(canvas, "canvas");
                root->SetDisplayed(Shows(scene, entity, canvas.visible));
                // The library's inert flag is its hit-test exclusion: the subtree takes no
                // pointer and the context drops hover, press, focus and capture inside it.
                root->SetInert(!canvas.interactive);
            }
        });
    }

    void GuiSystem::UpdateWorldPanelDocuments(GuiWorldPanelStorage& storage, GuiSceneEntry& entry)
    {
        scene::Scene* scene = entry.m_scene;
        storage.ForEach([&](GuiWorldPanelComponent& panel, scene::EntityHandle entity) {
            if (Skipped(scene, entity))
                return;
            RebuildComponentDocument(panel);
            // Acquired anew each frame even when nothing changed, since acquiring is what marks
            // the host as used. A panel without a root acquires none, and a host it had before is
            // left for SweepComponentHosts.
            panel.m_textureHost = panel.m_root ? core::Ref<gui::Node>(AcquireComponentHost(scene, entity, panel.m_root.Get()).Get())
                                               : core::Ref<gui::Node>();
            gui::Node* root = panel.m_root.Get();
            if (root == nullptr)
            {
                panel.m_texture = nullptr;
                panel.m_textureView = nullptr;
                return;
            }
            ApplyComponentSheet(panel, "panel");
            root->SetDisplayed(Shows(scene, entity, panel.visible));
            root->SetInert(!panel.interactive);
        });
    }

    // Finds or makes the host that carries `root` for one component, marks it used and moves the
    // root under it. Returns null when an allocation fails; the render passes skip components
    // without a host.
    core::Ref<gui::SceneRoot> GuiSystem::AcquireComponentHost(scene::Scene* scene, scene::EntityHandle entity, gui::Node* root)
    {
        // The host already carrying the root keeps it; otherwise the last unused host of the
        // entity. Taking the last one alone would make two components of one entity trade hosts
        // every frame, losing each tree's hover, focus and capture.
        ComponentHost* host = nullptr;
        core::Array<ComponentHost*>* own = m_hostsByEntity.Find(entity.ToU64());
        for (usize i = own != nullptr ? own->Size() : 0; i-- > 0;)
        {
            ComponentHost& candidate = *(*own)[i];
            ++m_hostsExamined;
            // The index is keyed by the entity handle alone, so hosts of another scene with an
            // equal handle value can be in the list. A host marked used already belongs to another
            // component this frame.
            if (candidate.m_scene != scene || candidate.m_used)
                continue;
            if (host == nullptr)
                host = &candidate;
            // Example: component A's root sits in host 0 and B's in host 1. Searching for A from
            // the end, host 1 becomes the fallback, then host 0 matches and wins. B then finds
            // host 1 at once.
            if (root != nullptr && root->GetParent() == candidate.m_node.Get())
            {
                host = &candidate;
                break;
            }
        }
        if (host == nullptr)
        {
            core::UniquePtr<ComponentHost> made = core::MakeUnique<ComponentHost>(&m_allocator);
            if (!made)
                return core::Ref<gui::SceneRoot>();
            made->m_scene = scene;
            made->m_entity = entity;
            made->m_node = core::Ref<gui::SceneRoot>(
                core::MakeRef<GameSceneRoot>(&m_allocator, core::Ref<gui::Gui>(m_gui.Get()), m_resolver.Get()).Get());
            if (!made->m_node)
                return core::Ref<gui::SceneRoot>();
            {
                gui::ScopedStyleApply apply(made->m_node.Get());
                gui::ComputedStyle style = *made->m_node->GetComputedStyle();
                style.display = 2;
                made->m_node->SetComputedStyle(style);
            }
            made->m_node->GetContext()->SetClipboard(m_clipboard);
            made->m_bridge = core::MakeUnique<gui::GuiInputBridge>(&m_allocator, made->m_node->GetContext());
            if (made->m_bridge)
                made->m_bridge->SetWindow(m_window);
            core::Array<ComponentHost*>* list = m_hostsByEntity.Find(entity.ToU64());
            if (list == nullptr)
                list = m_hostsByEntity.Insert(entity.ToU64(), core::Array<ComponentHost*>(&m_allocator));
            if (list == nullptr)
                return core::Ref<gui::SceneRoot>();
            // The index stores plain pointers while m_componentHosts owns the hosts. Growing or
            // compacting that array moves the owning pointers, not the hosts, so the indexed
            // addresses stay valid until a host is removed.
            list->PushBack(made.Get());
            host = made.Get();
            m_componentHosts.PushBack(std::move(made));
        }
        host->m_used = true;
        gui::SceneRoot* node = host->m_node.Get();
        if (root != nullptr && root->GetParent() != node)
        {
            DetachFromParent(root);
            // A reused host may still carry the tree of the component that had it before. It is
            // emptied first so that it holds this root alone.
            while (node->GetChildCount() > 0)
                node->RemoveChild(node->GetChild(0));
            node->AddChild(root);
        }
        return host->m_node;
    }

    // Runs the three component walks for one scene and clears up after each. Without a billboard
    // or canvas storage `kept` stays empty, and all nodes left from earlier frames are removed.
    void GuiSystem::UpdateSceneGui(GuiSceneEntry& entry)
    {
        scene::Scene* scene = entry.m_scene;
        if (scene == nullptr)
            return;
        core::Array<gui::Node*> kept(&m_allocator);
        // Billboards: children of the billboards node that no billboard placed leave it.
        if (GuiBillboardStorage* billboards = scene->GetSystem<GuiBillboardStorage>())
            UpdateBillboardDocuments(*billboards, entry, kept);
        if (gui::UIWidget* node = entry.m_billboards.Get())
        {
            // Backwards, so removing a child does not shift those still to be visited.
            for (u64 i = node->GetChildCount(); i-- > 0;)
            {
                gui::Node* child = node->GetChild(i);
                if (!Contains(kept, child))
                    node->RemoveChild(child);
            }
        }
        // Canvases: stale elements go, the rest stack by ascending order (stable).
        kept.Clear();
        if (GuiCanvasStorage* canvases = scene->GetSystem<GuiCanvasStorage>())
            UpdateCanvasDocuments(*canvases, entry, kept);
        for (usize i = 0; i < entry.m_canvasRoots.Size();)
        {
            gui::UIWidget* element = entry.m_canvasRoots[i].Get();
            if (Contains(kept, element))
            {
                ++i;
                continue;
            }
            // The element leaves the layer first, while the array's reference still keeps it
            // alive; RemoveAt may release the last one.
            DetachFromParent(element);
            entry.m_canvasRoots.RemoveAt(i);
        }
        if (entry.m_canvasRoots.Size() > 1 && entry.m_layer)
        {
            gui::SceneRoot* layer = entry.m_layer.Get();
            core::Array<gui::Node*> sequence(&m_allocator);
            for (core::Ref<gui::UIWidget>& element : entry.m_canvasRoots)
                sequence.PushBack(element.Get());
            // First sort: by the position each element has in the layer now. m_canvasRoots is in
            // creation order, which earlier reordering may have left behind, so this step is what
            // makes the later sort stable against what is on screen.
            for (usize i = 1; i < sequence.Size(); ++i)
            {
                gui::Node* moving = sequence[i];
                const i64 index = layer->IndexOfChild(moving);
                usize j = i;
                for (; j > 0 && layer->IndexOfChild(sequence[j - 1]) > index; --j)
                    sequence[j] = sequence[j - 1];
                sequence[j] = moving;
            }
            // In a frame where the orders did not change the check passes and no child is moved.
            bool ordered = true;
            for (usize i = 1; i < sequence.Size() && ordered; ++i)
                ordered = OrderOf(sequence[i - 1]) <= OrderOf(sequence[i]);
            if (!ordered)
            {
                // Second sort: by order. The strict comparison leaves equal orders as they stand,
                // so a, b, c with orders 5, 1, 5 become b, a, c.
                for (usize i = 1; i < sequence.Size(); ++i)
                {
                    gui::Node* moving = sequence[i];
                    const i32 order = OrderOf(moving);
                    usize j = i;
                    for (; j > 0 && OrderOf(sequence[j - 1]) > order; --j)
                        sequence[j] = sequence[j - 1];
                    sequence[j] = moving;
                }
                // Moving each element to the end in ascending order leaves the canvases as the
                // last children of the layer, the highest order last of all. Other children of the
                // layer come before them.
                for (gui::Node* element : sequence)
                    layer->MoveChild(element, layer->GetChildCount() - 1);
            }
        }
        if (GuiWorldPanelStorage* panels = scene->GetSystem<GuiWorldPanelStorage>())
            UpdateWorldPanelDocuments(*panels, entry);
    }

    template <class Pick>
    void GuiSystem::RemoveComponentHostsWhere(const Pick& remove)
    {
        // One pass that keeps the survivors in order: removing many hosts in one frame (a scene of
        // canvases destroyed at once) moves each survivor once, not once per removed host.
        usize kept = 0;
        for (usize i = 0; i < m_componentHosts.Size(); ++i)
        {
            ComponentHost& host = *m_componentHosts[i];
            if (!remove(host))
            {
                // Skipped while nothing has been removed yet, as the slot would be moved onto
                // itself. With hosts A, B, C, D and B and D removed, C moves to slot 1 and the
                // array ends at size 2.
                if (kept != i)
                    m_componentHosts[kept] = std::move(m_componentHosts[i]);
                ++kept;
                continue;
            }
            // The plain pointer must leave the index before the host is destroyed, or a later
            // acquire for this entity would follow it. An emptied list is erased so that the map
            // does not keep keys of entities without hosts.
            if (core::Array<ComponentHost*>* list = m_hostsByEntity.Find(host.m_entity.ToU64()))
            {
                for (usize j = 0; j < list->Size(); ++j)
                {
                    if ((*list)[j] == &host)
                    {
                        list->RemoveAt(j);
                        break;
                    }
                }
                if (list->Size() == 0)
                    m_hostsByEntity.Erase(host.m_entity.ToU64());
            }
            // Goes before the host's node is released, while its pointer still identifies the
            // root. The bridge was made on the context of that node and is therefore dropped ahead
            // of it too.
            ForgetPointerRoot(host.m_node.Get());
            host.m_bridge.Reset();
            m_componentHosts[i].Reset();
        }
        // Slots from `kept` on hold empty pointers by now, moved from or reset, so shrinking
        // destroys no further host.
        m_componentHosts.Resize(kept);
    }

    // Relies on the used marks having been cleared before this frame's walks and must run after
    // the walks of all scenes. Run earlier, it would remove hosts whose components had not been
    // visited yet.
    void GuiSystem::SweepComponentHosts()
    {
        RemoveComponentHostsWhere([](const ComponentHost& host) { return !host.m_used; });
    }

    // The scene pointer is compared, never followed. Hosts of this scene go whether or not they
    // are marked used.
    void GuiSystem::RemoveComponentHostsOf(const scene::Scene* scene)
    {
        RemoveComponentHostsWhere([scene](const ComponentHost& host) { return host.m_scene == scene; });
    }

    void GuiSystem::ClearComponentHosts()
    {
        m_componentHosts.Clear();
        m_hostsByEntity.Clear();
    }
} // namespace gamegui
