/*
 * Owns the GUI trees of the running game: a main root, optional roots per runtime object, a layer
 * per scene and the hosts of component panels. Init builds the trees, Start hooks them to input,
 * scenes and rendering, and Deinit undoes both so that Init can run again. Each frame BeginFrame
 * refreshes resources, updates scene panels, routes input, advances the Gui, then restyles and
 * lays out the roots. The trees share one Gui, one style engine and one resolver, so a new kind of
 * tree has to be added to the loops that pass on the window, clipboard, debug flags and
 * remeasuring.
 */
#include "GameGui/GuiSystem.h"

#include "GameGui/GameKit/GameKit.h"

#include "Core/FileSystem/FileSystem.h"
#include "Core/IO/Stream.h"
#include "Core/Log.h"
#include "Core/Profiler/Profiler.h"
#include "Core/Runtime/SubsystemRegistry.h"
#include "Fonts/FontResource.h"
#include "Fonts/FontSet.h"
#include "Fonts/HarfBuzz.h"
#include "Fonts/TextShaper.h"
#include "GameGui/GameKit/GameKit.h"
#include "GameGui/GuiAssets.h"
#include "GameGui/GuiRenderer.h"
#include "GameGui/GuiResourceResolver.h"
#include "GameGui/TouchGuide.h"
#include "Gui/Gui.h"
#include "Gui/GuiReflection.h"
#include "Gui/Input/GuiInputBridge.h"
#include "Gui/Markup/MarkupBuilder.h"
#include "Gui/SceneRoot.h"
#include "Gui/Style/StyleSheet.h"
#include "Input/Input.h"
#include "Input/InputActions.h"
#include "Render/Core/RenderSubsystem.h"
#include "ScriptFacades/ScriptRunServices.h"

#include <utility>

namespace gamegui
{
    namespace
    {
        // Start puts the prompt source under this name and Deinit clears the same name, so both
        // must go through the constant.
        constexpr const char* kPromptService = kInputPromptServiceName;

        // A computed display of "stack", set as style so that sheets may still override it.
        void SetStackDisplay(gui::Node& node)
        {
            gui::ScopedStyleApply apply(&node);
            // The whole current style is copied and set back, so only the display value changes.
            gui::ComputedStyle style = *node.GetComputedStyle();
            style.display = 2;
            node.SetComputedStyle(style);
        }

        // Returns an empty reference when the root can't be made; BuildRoot and OnSceneCreated
        // check for that before they use it.
        core::Ref<gui::SceneRoot> MakeStackRoot(core::Allocator* allocator, gui::Gui* owner, gui::ImageSourceCache* images)
        {
            core::Ref<gui::SceneRoot> root(core::MakeRef<GameSceneRoot>(allocator, core::Ref<gui::Gui>(owner), images).Get());
            if (root)
                SetStackDisplay(*root);
            return root;
        }

        // Joins a root's context to the window and the clipboard. Both may still be null here,
        // since SetWindow and SetClipboard pass later values on to bridges and contexts that
        // already exist.
        core::UniquePtr<gui::GuiInputBridge> MakeBridge(core::Allocator* allocator, gui::SceneRoot* root, shell::ShellWindow* window,
                                                        gui::Clipboard* clipboard)
        {
            if (root == nullptr)
                return core::UniquePtr<gui::GuiInputBridge>();
            root->GetContext()->SetClipboard(clipboard);
            core::UniquePtr<gui::GuiInputBridge> bridge = core::MakeUnique<gui::GuiInputBridge>(allocator, root->GetContext());
            if (bridge)
                bridge->SetWindow(window);
            return bridge;
        }

        // A node that is null or has no parent is left alone, so Deinit may call this for nodes
        // that were never attached.
        void Detach(gui::Node* node)
        {
            if (node != nullptr && node->GetParent() != nullptr)
                node->GetParent()->RemoveChild(node);
        }
    } // namespace

    // The containers and the objects made here draw on m_allocator, so it has to be constructed
    // before them and outlive them.
    GuiSystem::GuiSystem(core::Allocator* allocator, core::FileSystem* fileSystem)
        : m_allocator(allocator, core::RegisterMemoryTag("GUI")), m_fileSystem(fileSystem), m_fonts(&m_allocator),
          m_themes(&m_allocator), m_sceneEntries(&m_allocator), m_componentHosts(&m_allocator)
    {
        m_gui = core::MakeRef<gui::Gui>(&m_allocator);
        m_resolver = core::MakeUnique<GuiResourceResolver>(&m_allocator, &m_allocator);
        m_promptSource = core::MakeUnique<PromptSource>(core::DefaultAllocator());
        // The resolver serves as image cache for the style engine and for the roots, and from Init
        // on also as the Gui's markup source, so it has to stay alive while trees exist.
        m_styleEngine.SetImageSourceCache(m_resolver.Get());
    }

    GuiSystem::~GuiSystem()
    {
        // Trees go before the Gui they were made with; the prompt observers before their source.
        m_promptSource.Reset();
        // The renderer waits for the device before its textures go.
        ReleaseRenderer();
        ClearComponentHosts();
        m_sceneEntries.Clear();
        // Deinit only detaches the touch guide and keeps the reference, so it is dropped here.
        m_touchGuide.Reset();
        m_overlays.Reset();
        m_contextRoots.Clear();
        ReleaseRoot(m_mainRoot);
    }

    void GuiSystem::OnRegistered(core::SubsystemRegistry* registry)
    {
        core::Subsystem::OnRegistered(registry);
        if (registry != nullptr)
            registry->RegisterService<gui::GuiService>(&m_service);
    }

    // Runs in the reverse order of OnRegistered: the service is withdrawn first, then the base
    // class is told.
    void GuiSystem::OnUnregistered()
    {
        if (core::SubsystemRegistry* registry = Registry())
            registry->UnregisterService<gui::GuiService>();
        core::Subsystem::OnUnregistered();
    }

    // May run again after Deinit: the main root, the overlay layer and the touch guide are each
    // made only when absent. Deinit leaves the guide without a parent, so the same guide goes back
    // into the new root.
    void GuiSystem::Init()
    {
        // Element types are registered before any document is built, because the markup builder
        // creates elements through the Gui's factory.
        gui::RegisterGuiElementTypes();
        RegisterGameKitElements();
        InitFonts();
        RebuildThemeSheet();
        RebuildUserSheet();

        if (!m_mainRoot.m_root)
            BuildRoot(m_mainRoot);
        gui::SceneRoot* main = m_mainRoot.m_root.Get();
        if (main != nullptr && !m_overlays)
        {
            m_overlays = core::MakeRef<gui::UIWidget>(&m_allocator);
            m_overlays->SetTag("overlays");
            // The layer is only a container; pointer events are off on it so that it is not itself
            // a target above the screens.
            m_overlays->SetPointerEvents(false);
            SetStackDisplay(*m_overlays);
            main->AddChild(m_overlays.Get());
        }
        if (main != nullptr)
        {
            if (!m_touchGuide)
                m_touchGuide = core::MakeRef<TouchGuide>(&m_allocator);
            // BuildRoot has already added the screens and the overlays were appended after them,
            // so inserting at 0 gives the child order touch guide, screens, overlays.
            if (m_touchGuide && m_touchGuide->GetParent() == nullptr)
                main->InsertChild(m_touchGuide.Get(), 0);
        }
        m_gui->SetMarkupSource(m_resolver.Get());
        // The root is looked up at each call, not fixed here, so the answer follows the script
        // host that is running at that moment. Without script services the host is null, and
        // RootForObject then gives the main root. The lambda captures this, which is why Deinit
        // replaces the provider.
        m_service.SetRootProvider([this]() -> gui::SceneRoot* {
            script::ScriptRunServices* run = core::QueryService<script::ScriptRunServices>();
            return RootForObject(run != nullptr ? run->host : nullptr);
        });
    }

    // Without a registry nothing is hooked up. Each subsystem is optional: a null pointer is kept
    // for one that isn't there, and later code tests for it.
    void GuiSystem::Start()
    {
        core::SubsystemRegistry* registry = Registry();
        if (registry == nullptr)
            return;
        m_input = registry->Get<input::Input>();
        m_runtimeRoot = registry->RuntimeRoot();
        if (m_runtimeRoot != nullptr)
            m_runtimeRoot->AddListener(this);
        // The source is in place under its name before RefreshPromptSource gives it the action
        // map.
        m_gui->SetService(kPromptService, m_promptSource.Get());
        RefreshPromptSource();
        m_scenes = registry->Get<scene::SceneSubsystem>();
        if (m_scenes != nullptr)
        {
            // The listener is added under two values. OnSceneCreated skips a scene that already
            // has an entry, so one reported twice still gets a single layer.
            m_scenes->AddSceneListener(this, 1);
            m_scenes->AddSceneListener(this, 2);
        }
        m_render = registry->Get<render::RenderSubsystem>();
        if (m_render != nullptr)
        {
            // The hooks are members of this object and the render subsystem is handed their
            // addresses, so Deinit has to remove them before this object goes.
            m_render->AddScenePassHook(&m_sceneHook);
            m_render->AddOverlay(&m_screenHook);
        }
    }

    void GuiSystem::Deinit()
    {
        // The textures leave the sprites and decals that show them while the scenes are known.
        ReleaseRenderer();
        if (m_runtimeRoot != nullptr)
        {
            m_runtimeRoot->RemoveListener(this);
            m_runtimeRoot = nullptr;
        }
        if (m_render != nullptr)
        {
            m_render->RemoveScenePassHook(&m_sceneHook);
            m_render->RemoveOverlay(&m_screenHook);
            m_render = nullptr;
        }
        // Listening ends before the entries are cleared below, so no scene callback can add an
        // entry to the emptied list.
        if (m_scenes != nullptr)
        {
            m_scenes->RemoveSceneListener(this);
            m_scenes = nullptr;
        }
        m_hoveredRoot = {};
        m_capturedRoot = {};
        m_pressOnContent = false;
        m_prepared = false;
        m_gui->SetService(kPromptService, nullptr);
        // The source lets go of the action map before m_input is dropped. The cached map and
        // device return to null and -1, the values RefreshPromptSource computes without input, so
        // the next Start sees a real map as a change and sets it.
        if (m_promptSource)
            m_promptSource->SetActions(nullptr);
        m_lastInputMap = nullptr;
        m_lastActiveDevice = -1;
        m_input = nullptr;
        m_sceneEntries.Clear();
        ClearComponentHosts();
        // Screens are taken out while their root is still alive, the same order RemoveContextRoot
        // uses.
        for (core::UniquePtr<GuiRoot>& root : m_contextRoots)
            ClearScreens(*root);
        m_contextRoots.Clear();
        ClearScreens(m_mainRoot);
        if (m_overlays)
        {
            Detach(m_overlays.Get());
            m_overlays.Reset();
        }
        // An empty provider replaces the lambda from Init, so the service no longer calls into
        // this object.
        m_service.SetRootProvider(gui::GuiService::RootProvider());
        if (m_touchGuide)
            Detach(m_touchGuide.Get());
        ReleaseRoot(m_mainRoot);
        m_gui->SetMarkupSource(nullptr);
        m_resolver->SetImageCallback(GuiResourceResolver::ImageCallback());
        // The largest u64 value: a frame counter that rises by one each frame does not reach it in
        // practice, so no coming frame is taken for the last rendered one.
        m_lastRenderedFrame = ~u64(0);
    }

    // Used for the main root and for context roots. It returns false only when the scene root
    // itself can't be made; a missing screen stack or bridge still counts as success, so users of
    // m_screens and m_bridge have to test them.
    bool GuiSystem::BuildRoot(GuiRoot& root)
    {
        root.m_root = MakeStackRoot(&m_allocator, m_gui.Get(), m_resolver.Get());
        if (!root.m_root)
            return false;
        // BeginFrame restyles and lays these roots out right after the GUI frame.
        root.m_root->SetLayoutFollowsRestyle(true);
        root.m_screens = core::MakeRef<ScreenStack>(&m_allocator);
        if (root.m_screens)
        {
            root.m_screens->SetId("screens");
            root.m_root->AddChild(root.m_screens.Get());
        }
        root.m_bridge = MakeBridge(&m_allocator, root.m_root.Get(), m_window, m_clipboard);
        return true;
    }

    void GuiSystem::ReleaseRoot(GuiRoot& root)
    {
        // The bridge was made with the root's context, so it goes before the root.
        root.m_bridge.Reset();
        root.m_screens.Reset();
        root.m_root.Reset();
    }

    // Leaves the container in place but without children. The stack clears itself first so that
    // its own record of screens is emptied too; whatever is still attached is then removed.
    void GuiSystem::ClearScreens(GuiRoot& root)
    {
        gui::UIWidget* screens = root.m_screens.Get();
        if (screens == nullptr)
            return;
        if (ScreenStack* stack = core::Cast<ScreenStack>(static_cast<core::Object*>(screens)))
            stack->Clear();
        // Removing from the end means that no remaining child has to change its index.
        while (screens->GetChildCount() > 0)
            screens->RemoveChild(screens->GetChild(screens->GetChildCount() - 1));
    }

    // Call this before a root is dropped, as OnSceneDestroyed and RemoveContextRoot do, so that
    // hover, capture and key focus don't go on naming a tree that has gone.
    void GuiSystem::ForgetPointerRoot(const gui::SceneRoot* root)
    {
        if (PointerRoot(m_hoveredRoot) == root)
            m_hoveredRoot = {};
        if (PointerRoot(m_capturedRoot) == root)
            m_capturedRoot = {};
        if (PointerRoot(m_keyRoot) == root)
            m_keyRoot = {};
    }

    gui::SceneRoot* GuiSystem::PointerRoot(const gui::NodeHandle& handle)
    {
        // Only scene roots are ever kept in these handles.
        return static_cast<gui::SceneRoot*>(handle.Resolve());
    }

    // Gives a scene its own layer, with a container for billboards and an input bridge. Null
    // scenes and scenes already known are ignored; if the layer can't be made, no entry is stored
    // and FindSceneEntry keeps returning null for that scene.
    void GuiSystem::OnSceneCreated(scene::Scene* scene)
    {
        if (scene == nullptr || FindSceneEntry(scene) != nullptr)
            return;
        GuiSceneEntry entry;
        entry.m_scene = scene;
        entry.m_layer = MakeStackRoot(&m_allocator, m_gui.Get(), m_resolver.Get());
        if (!entry.m_layer)
            return;
        entry.m_billboards = core::MakeRef<gui::UIWidget>(&m_allocator);
        if (entry.m_billboards)
        {
            entry.m_billboards->SetTag("billboards");
            entry.m_layer->AddChild(entry.m_billboards.Get());
        }
        entry.m_bridge = MakeBridge(&m_allocator, entry.m_layer.Get(), m_window, m_clipboard);
        m_sceneEntries.PushBack(std::move(entry));
    }

    void GuiSystem::OnSceneDestroyed(scene::Scene* scene)
    {
        // Component hosts of the scene go first, while its entry and layer still exist.
        RemoveComponentHostsOf(scene);
        for (usize i = 0; i < m_sceneEntries.Size(); ++i)
        {
            if (m_sceneEntries[i].m_scene == scene)
            {
                ForgetPointerRoot(m_sceneEntries[i].m_layer.Get());
                m_sceneEntries.RemoveAt(i);
                // OnSceneCreated allows one entry per scene, so the search can end here. Leaving
                // at once also avoids going on with an index that the removal has shifted.
                return;
            }
        }
    }

    // Entries are held by value, so don't keep the returned pointer across a scene being created
    // or destroyed.
    const GuiSceneEntry* GuiSystem::FindSceneEntry(const scene::Scene* scene) const
    {
        for (const GuiSceneEntry& entry : m_sceneEntries)
        {
            if (entry.m_scene == scene)
                return &entry;
        }
        return nullptr;
    }

    // The root goes as soon as the object begins to stop. OnChildRemoved repeats the call:
    // normally it finds nothing, but if FindRoot was asked for the object in between, it made a
    // new root, which is removed then.
    void GuiSystem::OnChildStopping(core::RuntimeObject* child)
    {
        if (child != nullptr)
            RemoveContextRoot(child->Serial());
    }

    void GuiSystem::OnChildRemoved(core::RuntimeObject* child)
    {
        if (child != nullptr)
            RemoveContextRoot(child->Serial());
    }

    gui::SceneRoot* GuiSystem::RootForObject(core::RuntimeObject* object)
    {
        GuiRoot* root = FindRoot(object);
        return root != nullptr ? root->m_root.Get() : nullptr;
    }

    // Finds the root for an object and, with m_multiRoot on, makes one at the first request, so
    // even a plain lookup such as ScreensForObject can build a tree. With m_multiRoot off or a
    // null object the answer is the main root. While the main root doesn't exist the result is
    // null, whatever the object.
    GuiRoot* GuiSystem::FindRoot(core::RuntimeObject* object)
    {
        if (!m_multiRoot || object == nullptr || !m_mainRoot.m_root)
            return m_mainRoot.m_root ? &m_mainRoot : nullptr;
        const u64 key = object->Serial();
        for (core::UniquePtr<GuiRoot>& root : m_contextRoots)
        {
            if (root->m_contextKey == key)
                return root.Get();
        }
        core::UniquePtr<GuiRoot> made = core::MakeUnique<GuiRoot>(&m_allocator);
        if (!made)
            return nullptr;
        made->m_contextKey = key;
        // A root that fails to build is never stored, so the next request tries again.
        if (!BuildRoot(*made))
            return nullptr;
        // The list holds owning pointers, so a GuiRoot stays at its address when the list grows
        // and the returned pointer lasts until that root is removed.
        m_contextRoots.PushBack(std::move(made));
        return m_contextRoots.Back().Get();
    }

    void GuiSystem::RemoveContextRoot(u64 key)
    {
        for (usize i = 0; i < m_contextRoots.Size(); ++i)
        {
            if (m_contextRoots[i]->m_contextKey == key)
            {
                ForgetPointerRoot(m_contextRoots[i]->m_root.Get());
                ClearScreens(*m_contextRoots[i]);
                m_contextRoots.RemoveAt(i);
                break;
            }
        }
        // Done outside the loop, so the current key is cleared even when the object never had a
        // root.
        if (m_currentContextKey == key)
            m_currentContextKey = 0;
    }

    gui::UIWidget* GuiSystem::ScreensForObject(core::RuntimeObject* object)
    {
        GuiRoot* root = FindRoot(object);
        return root != nullptr ? root->m_screens.Get() : nullptr;
    }

    void GuiSystem::SetRenderSize(u32 width, u32 height, i32 fit)
    {
        m_mainRoot.m_renderFit = fit;
        // A size with either side 0 is stored as 0 by 0: 1920 by 0 becomes {0, 0}, never {1920,
        // 0}, so readers don't meet a half-set size.
        m_mainRoot.m_renderSize = width != 0 && height != 0
                                      ? core::Float2{static_cast<f32>(width), static_cast<f32>(height)}
                                      : core::Float2{0.0f, 0.0f};
    }

    // Goes through FindRoot, so it may create the object's root; a null object sets the size of
    // the main root.
    void GuiSystem::SetRenderSize(core::RuntimeObject* object, u32 width, u32 height, i32 fit)
    {
        GuiRoot* root = FindRoot(object);
        if (root == nullptr)
            return;
        root->m_renderFit = fit;
        root->m_renderSize = width != 0 && height != 0 ? core::Float2{static_cast<f32>(width), static_cast<f32>(height)}
                                                       : core::Float2{0.0f, 0.0f};
    }

    void GuiSystem::SetOrientation(i32 orientation) { m_mainRoot.m_orientation = orientation; }

    void GuiSystem::SetOrientation(core::RuntimeObject* object, i32 orientation)
    {
        if (GuiRoot* root = FindRoot(object))
            root->m_orientation = orientation;
    }

    // The window is remembered as well as passed on, because bridges made later take it from
    // m_window.
    void GuiSystem::SetWindow(shell::ShellWindow* window)
    {
        m_window = window;
        if (m_mainRoot.m_bridge)
            m_mainRoot.m_bridge->SetWindow(window);
        for (core::UniquePtr<GuiRoot>& root : m_contextRoots)
        {
            if (root->m_bridge)
                root->m_bridge->SetWindow(window);
        }
        for (GuiSceneEntry& entry : m_sceneEntries)
        {
            if (entry.m_bridge)
                entry.m_bridge->SetWindow(window);
        }
    }

    // The clipboard lives in each root's context, not in the bridge, so it is set even on roots
    // that have no bridge. Trees made later get it from m_clipboard through MakeBridge.
    void GuiSystem::SetClipboard(gui::Clipboard* clipboard)
    {
        m_clipboard = clipboard;
        if (m_mainRoot.m_root)
            m_mainRoot.m_root->GetContext()->SetClipboard(clipboard);
        for (core::UniquePtr<GuiRoot>& root : m_contextRoots)
        {
            if (root->m_root)
                root->m_root->GetContext()->SetClipboard(clipboard);
        }
        for (GuiSceneEntry& entry : m_sceneEntries)
        {
            if (entry.m_layer)
                entry.m_layer->GetContext()->SetClipboard(clipboard);
        }
    }

    void GuiSystem::SetResourceManager(resource::ResourceManager* resources)
    {
        m_resources = resources;
        m_resolver->SetResourceManager(resources);
        // The user sheet is rebuilt because it may resolve differently through the new manager.
        RebuildUserSheet();
    }

    usize GuiSystem::OverlayCount() const
    {
        return m_overlays ? static_cast<usize>(m_overlays->GetChildCount()) : 0;
    }

    // Called from Start and once per frame. It tells the source only about changes, so prompts
    // aren't rebuilt each frame.
    void GuiSystem::RefreshPromptSource()
    {
        if (!m_promptSource)
            return;
        // An override map wins over the one from input; without either the map is null.
        input::InputActions* map = m_inputMapOverride != nullptr ? m_inputMapOverride
                                   : m_input != nullptr           ? &m_input->Actions()
                                                                  : nullptr;
        const i32 device = m_input != nullptr ? static_cast<i32>(m_input->DeviceTracker().Active()) : -1;
        if (map != m_lastInputMap)
        {
            m_lastInputMap = map;
            // The device is recorded along with the map, so that a change of both in one frame
            // leads to SetActions alone and not to a NotifyChanged in the next frame as well.
            m_lastActiveDevice = device;
            m_promptSource->SetActions(map);
        }
        else if (device != m_lastActiveDevice)
        {
            // With the same map, a device going from 0 to 1 notifies once; in the next frame both
            // values match and nothing is sent.
            m_lastActiveDevice = device;
            m_promptSource->NotifyChanged();
        }
    }

    // BeginFrame calls this when images have changed, since an element sized by its image may now
    // need other room.
    void GuiSystem::InvalidateMeasureOfEveryTree()
    {
        if (m_mainRoot.m_root)
            m_mainRoot.m_root->InvalidateMeasureTree();
        for (core::UniquePtr<GuiRoot>& root : m_contextRoots)
        {
            if (root->m_root)
                root->m_root->InvalidateMeasureTree();
        }
        for (GuiSceneEntry& entry : m_sceneEntries)
        {
            if (entry.m_layer)
                entry.m_layer->InvalidateMeasureTree();
        }
        for (core::UniquePtr<ComponentHost>& host : m_componentHosts)
        {
            if (host->m_node)
                host->m_node->InvalidateMeasureTree();
        }
    }

    // The array parameter is only a pointer in C++, so the caller must supply nine values; the
    // length isn't checked.
    void GuiSystem::SetDebugFlags(const bool flags[9])
    {
        for (int i = 0; i < 9; ++i)
            m_debugFlags[i] = flags[i];
        ApplyDebugFlags();
    }

    // Besides SetDebugFlags, BeginFrame calls this each frame, so the flags set directly on a tree
    // are overwritten by those stored here.
    void GuiSystem::ApplyDebugFlags()
    {
        if (m_mainRoot.m_root)
            m_mainRoot.m_root->SetDebugFlags(m_debugFlags);
        for (core::UniquePtr<GuiRoot>& root : m_contextRoots)
        {
            if (root->m_root)
                root->m_root->SetDebugFlags(m_debugFlags);
        }
        for (GuiSceneEntry& entry : m_sceneEntries)
        {
            if (entry.m_layer)
                entry.m_layer->SetDebugFlags(m_debugFlags);
        }
        for (core::UniquePtr<ComponentHost>& host : m_componentHosts)
        {
            if (host->m_node)
                host->m_node->SetDebugFlags(m_debugFlags);
        }
    }

    void GuiSystem::RestyleAndLayout(gui::SceneRoot& root)
    {
        // One style engine serves the roots in turn, so the media environment has to be set for
        // this root before Update; otherwise its media rules would be judged by the environment of
        // the root styled before it. Layout comes last because it needs the new styles.
        m_styleEngine.SetMediaEnvironment(root.GetMediaEnvironment());
        m_styleEngine.Update(root);
        root.LayoutPass();
    }

    // The order matters: resources and sheets are refreshed first, then scene panels are updated,
    // input is routed, the Gui advances, and only then are the roots restyled and laid out, so the
    // layout includes what input and updates changed in this frame.
    void GuiSystem::BeginFrame(f32 dt)
    {
        core::ProfileScope scope("GUI.BeginFrame");
        ++m_frameIndex;
        if (m_renderer && m_renderer->Surface() != nullptr)
            m_renderer->Surface()->BeginFrame();
        if (m_resolver->Refresh())
            RebuildUserSheet();
        if (m_resolver->TakeImagesChanged())
            InvalidateMeasureOfEveryTree();
        RefreshPromptSource();
        // Mark and sweep: marks are cleared, UpdateSceneGui goes through the scenes, and
        // SweepComponentHosts then deals with hosts left unmarked. Clearing the marks later would
        // make hosts in use look abandoned.
        for (core::UniquePtr<ComponentHost>& host : m_componentHosts)
            host->m_used = false;
        for (GuiSceneEntry& entry : m_sceneEntries)
            UpdateSceneGui(entry);
        SweepComponentHosts();
        // Trees made since the last frame (a new scene, a new panel's host) draw as the others do.
        ApplyDebugFlags();
        RouteInput();
        // Seconds become whole nanoseconds, with the fraction cut off: 0.015625 gives 15625000.
        // The product is taken in f64 because f32 has too few digits for values of this size.
        const i64 nanoseconds = static_cast<i64>(static_cast<f64>(dt) * 1e9);
        m_lastFrameNanoseconds = nanoseconds;
        m_gui->Update(nanoseconds);
        if (m_mainRoot.m_root)
            RestyleAndLayout(*m_mainRoot.m_root);
        for (core::UniquePtr<GuiRoot>& root : m_contextRoots)
        {
            if (root->m_root)
                RestyleAndLayout(*root->m_root);
        }
        // Every root restyled above: what was replaced before this frame may go once its frames passed.
        ReleaseRetired(m_frameIndex);
    }

    // Lowers both capture flags on the action map, so a capture lasts beyond this frame only if it
    // is raised again.
    void GuiSystem::EndFrame()
    {
        if (m_input == nullptr)
            return;
        m_input->EditMap([](input::InputActions& actions) { actions.SetCaptureFlags(false, false); });
    }

    core::Ref<gui::Node> GuiSystem::BuildMarkup(core::StringView markup, core::Array<gui::ParseProblem>* problems)
    {
        gui::LengthContext lengths;
        // Both base sizes are fixed at 16 while building, so a length of 1.5 times the font size
        // comes to 24.
        lengths.rootFontSize = 16.0f;
        lengths.fontSize = 16.0f;
        gui::MarkupBuilder builder(&m_allocator, m_resolver.Get(), ActiveFontSet(), lengths);
        // Elements come from the Gui's own factory and the data context is its store, so built
        // markup sees the registered element types and the shared data.
        builder.SetElementFactory(&m_gui->GetElementFactory());
        builder.SetDataContext(*m_gui->GetStoreRef());
        builder.SetProblems(problems);
        return builder.Build(markup);
    }

    core::Ref<gui::Node> GuiSystem::BuildDocument(const GuiDocument& document)
    {
        return BuildReportedDocument(document, core::StringView());
    }

    // Builds a document and logs what went wrong. The heading is written only when the build fails
    // and the heading isn't empty, ahead of the problems. A document without text returns null and
    // logs nothing.
    core::Ref<gui::Node> GuiSystem::BuildReportedDocument(const GuiDocument& document, core::StringView heading)
    {
        if (document.m_text.IsEmpty())
            return core::Ref<gui::Node>();
        core::Array<gui::ParseProblem> problems(&m_allocator);
        core::Ref<gui::Node> root = BuildMarkup(document.m_text.View(), &problems);
        if (!root && !heading.IsEmpty())
            core::Log(core::LogLevel::Warning, "GUI", "{}", heading);
        // Each problem once, with the file it is in; a document that does not build says why.
        const core::StringView name = document.m_sourcePath.IsEmpty() ? core::StringView("(made in code)")
                                                                      : document.m_sourcePath.View();
        for (usize i = 0; i < problems.Size(); ++i)
        {
            const gui::ParseProblem& problem = problems[i];
            const core::WideString text = QuotedProblem(problem.message.View());
            // Only the first problem of a failed build carries the "does not build" wording. A
            // failure with three problems logs one such line and two plain ones; a document that
            // builds with problems logs plain lines only.
            if (!root && i == 0)
                core::Log(core::LogLevel::Warning, "GUI", "document '{}' does not build: {} (line {})", name, text.View(),
                          problem.line);
            else
                core::Log(core::LogLevel::Warning, "GUI", "document '{}': {} (line {})", name, text.View(), problem.line);
        }
        // Covers a failure for which the builder recorded no problem, so that it doesn't pass in
        // silence.
        if (!root && problems.IsEmpty())
            core::Log(core::LogLevel::Warning, "GUI", "document '{}' does not build", name);
        return root;
    }

    // Builds markup under a root of its own. That root joins none of the lists here, so BeginFrame
    // neither restyles nor lays it out, and the caller has to hold the reference and drive it.
    // Empty markup returns null without touching the diagnostics.
    core::Ref<gui::Node> GuiSystem::BuildPreview(core::StringView markup, core::StringView css,
                                                 core::Array<gui::ParseProblem>* diagnostics)
    {
        if (markup.IsEmpty())
            return core::Ref<gui::Node>();
        core::Ref<gui::Node> built = BuildMarkup(markup, diagnostics);
        if (!built)
            return core::Ref<gui::Node>();
        core::Ref<gui::SceneRoot> root = MakeStackRoot(&m_allocator, m_gui.Get(), m_resolver.Get());
        if (!root)
            return core::Ref<gui::Node>();
        root->AddChild(built.Get());
        // The sheet is attached to the built node and not to the root around it. Problems in the
        // css are not reported, as the parser is given no list for them.
        if (!css.IsEmpty())
            m_styleEngine.AttachSheet(*built, gui::StyleSheet::Parse(css, "preview", nullptr));
        return core::Ref<gui::Node>(root.Get());
    }

    // A node that already has a parent is refused, so detach it before moving it here. Before Init
    // there is no overlay layer and the call does nothing.
    void GuiSystem::AddOverlay(gui::Node* node)
    {
        if (node == nullptr || !m_overlays || node->GetParent() != nullptr)
            return;
        m_overlays->AddChild(node);
    }

    void GuiSystem::RemoveOverlay(gui::Node* node)
    {
        // Only a direct child of the overlay layer is removed; a node deeper in an overlay stays
        // where it is.
        if (node != nullptr && m_overlays && node->GetParent() == m_overlays.Get())
            m_overlays->RemoveChild(node);
    }

    // The returned node is what RemoveOverlay needs later. It is returned even when there is no
    // overlay layer to show it in, so a result that isn't null means that the document was built,
    // not that it is on screen.
    core::Ref<gui::Node> GuiSystem::ShowDocument(const GuiDocument& document)
    {
        core::Ref<gui::Node> root = BuildDocument(document);
        if (root)
            AddOverlay(root.Get());
        return root;
    }
} // namespace gamegui
