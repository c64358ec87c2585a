#pragma once
// GuiSystem: the engine subsystem that owns the running game's GUI. It owns the GUI library's Gui
// object and style engine, the font sets and theme sheets, the main GUI root of the game window
// (touch guide, screens, overlays layer), optional roots keyed by runtime object, one GUI entry
// per live scene, and the input state it reports to the input system each frame. It listens to
// scenes and to the runtime root, hooks into the render subsystem, and publishes the GuiService
// scripts find their root through. Main thread only.

#include "Core/Containers/Array.h"
#include "Core/Containers/HashMap.h"
#include "Core/Containers/Span.h"
#include "Core/Math/Guid.h"
#include "Core/Memory/Allocator.h"
#include "Core/Runtime/RuntimeObject.h"
#include "Core/Runtime/Subsystem.h"
#include "Fonts/FontSetTextService.h"
#include "GameGui/GameKit/Prompt.h"
#include "GameGui/GuiRoot.h"
#include "GameGui/PointerRouting.h"
#include "GameGui/ScreenPresentation.h"
#include "Gui/GuiService.h"
#include "Gui/NodeHandle.h"
#include "Gui/Observable.h"
#include "Gui/Style/StyleEngine.h"
#include "Render/Core/ScreenOverlay.h"
#include "Scene/SceneSubsystem.h"

namespace core
{
    class FileSystem;
}
namespace fonts
{
    class Font;
    class FontSet;
    class FontSetTextService;
} // namespace fonts
namespace input
{
    class Input;
    class InputActions;
} // namespace input
namespace render
{
    class RenderSubsystem;
}
namespace rhi
{
    class CommandEncoder;
    class Device;
    class RenderPassEncoder;
} // namespace rhi
namespace resource
{
    class ResourceManager;
}
namespace shell
{
    class ShellWindow;
    struct DroppedFile;
} // namespace shell
namespace gui
{
    class Clipboard;
    class GuiInputBridge;
    class Gui;
    class Node;
    class SceneRoot;
    class UIWidget;
    struct ParseProblem;
} // namespace gui

namespace gamegui
{
    class GuiDocument;
    class GuiRenderer;
    class GuiResourceResolver;
    class GuiStyleSheet;
    class TouchGuide;
    struct GuiBillboardComponent;
    struct GuiCanvasComponent;
    struct GuiWorldPanelComponent;
    template <class T>
    class GuiComponentStorage;

    // The input map prompt widgets show, with the observers that re-render them when it or its
    // active device changes. Registered in the Gui as the service "gamekit.input-prompts".
    using PromptSource = InputPromptService;

    class GuiSystem final : public core::Subsystem, public scene::SceneListener, public core::RuntimeListener
    {
    public:
        // Both overlays answer this order, so the GUI draws after lower orders.
        static constexpr i32 kOverlayOrder = 10;
        // Lowest of all subsystems: the GUI frame begins before every other update.
        static constexpr i32 kPriority = -640;

        // Everything the subsystem makes comes from a "GUI" tagged allocator over `allocator`;
        // `fileSystem` (not owned) mounts the data root and the project.
        GuiSystem(core::Allocator* allocator, core::FileSystem* fileSystem);
        ~GuiSystem() override;
        GuiSystem(const GuiSystem&) = delete;
        GuiSystem& operator=(const GuiSystem&) = delete;

        // Subsystem.
        i32 Priority() const override { return kPriority; }
        // Registers the GuiService in the registry (replacing an earlier one).
        void OnRegistered(core::SubsystemRegistry* registry) override;
        void OnUnregistered() override;
        void PreUpdate(f32 dt) override { BeginFrame(dt); }
        void EndFrame() override;
        // Element creators, text services, fonts, theme, the main root with its three layers,
        // the markup source and the service's root provider.
        void Init() override;
        // Finds input, listens to the runtime root and scenes, hooks into the render subsystem.
        void Start() override;
        // Undoes Start and drops every tree; fonts, themes, the touch guide and the resolver stay.
        void Deinit() override;

        // SceneListener: a GUI entry per live scene.
        void AfterSceneSetup(scene::Scene* scene) override { OnSceneCreated(scene); }
        void BeforeSceneDestroy(scene::Scene* scene) override { OnSceneDestroyed(scene); }
        void OnSceneCreated(scene::Scene* scene);
        void OnSceneDestroyed(scene::Scene* scene);

        // RuntimeListener: a stopping or removed object's root goes.
        void OnChildAdded(core::RuntimeObject*) override {}
        void OnChildStarted(core::RuntimeObject*) override {}
        void OnChildPauseChanged(core::RuntimeObject*, bool) override {}
        void OnChildStopping(core::RuntimeObject* child) override;
        void OnChildRemoved(core::RuntimeObject* child) override;
        void OnActiveChanged(core::RuntimeObject*) override {}

        // The frame: dt is the raw frame time in seconds.
        void BeginFrame(f32 dt);

        // Pointer and keyboard of this frame into the right root, and the report to the input system.
        void RouteInput();
        // Files dropped on the window since the last frame (the caller keeps them): handed to the
        // bridge of the root this frame's pointer went to, at its local point there, for the main
        // window's drops only. True when a node took them.
        bool DropFiles(core::Span<const shell::DroppedFile> files);
        // The root the pointer goes to this frame, with its local point.
        PointerTarget ChoosePointerTarget(bool pointerPresent, core::Float2 position, bool cursorLocked);
        // The bridge of the GuiRoot, scene entry or component host whose root this is; null when none.
        gui::GuiInputBridge* FindInputBridge(const gui::SceneRoot* root);
        // The component hosts routing picks world panels from (not owned; null: none). From
        // construction it is the subsystem's own hosts; tests put others in their place.
        void SetComponentTargets(ComponentPointerTargets* targets) { m_componentTargets = targets; }
        // The subsystem's own component hosts as routing's targets (owned by the subsystem).
        ComponentPointerTargets* OwnComponentTargets() { return &m_hostTargets; }
        bool TouchSeen() const { return m_touchSeen; }

        // The root fitted into a target of that size with that viewport (x, y, width, height).
        static ScreenPresentation ComputePresentation(const GuiRoot& root, core::Float2 targetSize, core::Float4 viewport);
        // A pointer position (render-target pixels when the root has a design size) in root space,
        // through the presentation of the root's last recording.
        static core::Float2 PointToRoot(const GuiRoot& root, core::Float2 point);
        // Brings the root to that viewport size, restyles and lays it out.
        void PrepareRoot(gui::SceneRoot& root, core::Float2 size);
        // The renderer the screen overlay records through (not owned; null: nothing draws).
        void SetScreenDrawer(ScreenRootDrawer* drawer) { m_screenDrawer = drawer; }
        bool CanDraw() const { return m_screenDrawer != nullptr && m_screenDrawer->CanDraw(); }
        // The screen overlay: the main root (and the current context root) recorded outside the
        // window's overlay pass, then drawn inside it; a Draw for another target records afresh.
        void PrepareScreen(rhi::CommandEncoder* encoder, const OverlayTargetInfo& target);
        void DrawScreen(rhi::RenderPassEncoder* pass, const OverlayTargetInfo& target);

        // The one road from a document to a node tree: its root, or null (empty markup, or markup
        // that does not build, which logs a warning).
        core::Ref<gui::Node> BuildDocument(const GuiDocument& document);
        // A tool's preview: the markup built under a fresh stack root, with `css` attached to the
        // built root; the builder's messages go to `diagnostics` when given. Null when nothing builds.
        core::Ref<gui::Node> BuildPreview(core::StringView markup, core::StringView css,
                                          core::Array<gui::ParseProblem>* diagnostics);
        // Appends the node to the overlays layer unless it has a parent or the layer does not exist.
        void AddOverlay(gui::Node* node);
        // Takes the node out of the overlays layer when that is its parent.
        void RemoveOverlay(gui::Node* node);
        // BuildDocument, then AddOverlay of the result; returns the root (or null).
        core::Ref<gui::Node> ShowDocument(const GuiDocument& document);

        // Drawing. Creates the renderer once for the device (not owned); a render system that does
        // not start logs an error and leaves a renderer that draws nothing for the run.
        void InitRenderer(rhi::Device* device, i32 framesInFlight);
        // Once per frame, before the render subsystem begins: draws render-texture canvases and
        // world panels into their textures and releases the textures nobody acquired.
        void RenderScene(rhi::CommandEncoder* encoder, i32 frameIndex);
        // The scene overlay: the view's scene's canvases and billboards over its viewport.
        void DrawSceneView(rhi::RenderPassEncoder* pass, const render::SceneViewInfo& view);
        // Moves and scales the displayed billboard roots of the entry for one camera view.
        void PlaceBillboards(const GuiSceneEntry& entry, const render::SceneViewInfo& view);
        // The distance scale of a billboard at that distance from the camera.
        static f32 BillboardScale(const GuiBillboardComponent& billboard, f32 distance);
        // The texture size of a world panel's document (each axis 16..2044 pixels).
        static void WorldPanelPixels(const GuiWorldPanelComponent& panel, u32* width, u32* height);
        // The texture size of a render-texture canvas (each axis 1..maxDimension).
        static void CanvasTexturePixels(const GuiCanvasComponent& canvas, u32 maxDimension, u32* width, u32* height);
        GuiRenderer* Renderer() const { return m_renderer.Get(); }

        // The component passes of one scene, billboards, canvases, world panels in that order.
        void UpdateSceneGui(GuiSceneEntry& entry);
        // True when the component's root was rebuilt because another document resolves.
        bool RebuildComponentDocument(GuiBillboardComponent& component);
        bool RebuildComponentDocument(GuiCanvasComponent& component);
        bool RebuildComponentDocument(GuiWorldPanelComponent& component);
        // Attaches, replaces or detaches the resolved sheet on the component's root.
        void ApplyComponentSheet(GuiBillboardComponent& component, core::StringView sourceName);
        void ApplyComponentSheet(GuiCanvasComponent& component, core::StringView sourceName);
        void ApplyComponentSheet(GuiWorldPanelComponent& component, core::StringView sourceName);
        void UpdateBillboardDocuments(GuiComponentStorage<GuiBillboardComponent>& storage, GuiSceneEntry& entry,
                                      core::Array<gui::Node*>& kept);
        void UpdateCanvasDocuments(GuiComponentStorage<GuiCanvasComponent>& storage, GuiSceneEntry& entry,
                                   core::Array<gui::Node*>& kept);
        void UpdateWorldPanelDocuments(GuiComponentStorage<GuiWorldPanelComponent>& storage, GuiSceneEntry& entry);
        // The node of the unused host of that entity carrying root, made when none is left.
        core::Ref<gui::SceneRoot> AcquireComponentHost(scene::Scene* scene, scene::EntityHandle entity, gui::Node* root);
        core::Span<const core::UniquePtr<ComponentHost>> ComponentHosts() const { return m_componentHosts.AsSpan(); }
        // Hosts looked at by AcquireComponentHost so far (the work per canvas and panel).
        u64 GetHostsExamined() const { return m_hostsExamined; }

        // The project's font set when one is set, else the built-in one (null before Init).
        fonts::FontSet* ActiveFontSet() const;
        // The project's UI fonts: the default one first (may be null), then the others (nulls
        // skipped). Unchanged fonts change nothing; otherwise the project set is rebuilt (the old
        // one retired), the theme's root font follows it and every tree measures anew.
        void SetFonts(core::Ref<fonts::Font> defaultFont, core::Span<const core::Ref<fonts::Font>> fonts);
        // Init's font steps: installs the shaper and bidirectional levels, bakes the built-in font
        // from the data root into a new built-in set (or logs that it is missing) and hands the
        // active set to the style engine and the text service.
        void InitFonts();
        // The whole file at the path of the data root; false when it cannot be opened, is empty
        // or reads short.
        bool ReadDataRootFile(core::StringView path, core::Array<u8>& bytes);
        // Frees the font sets (and the resolver's images and pictures) retired at least
        // max(framesInFlight, 1) frames before frameIndex, once a later frame restyled every root.
        void ReleaseRetired(u64 frameIndex);
        // The text service GUI text is drawn through, over the active font set.
        fonts::FontSetTextService* TextService() const { return m_textService.Get(); }
        // The project's theme sheet ids in project order; rebuilds the user sheet.
        void SetThemes(core::Span<const core::Guid> themes);
        // Installs the theme sheet: the built-in theme text and a root rule for the active font set.
        void RebuildThemeSheet();
        // Installs the user sheet, one import per project theme sheet, and counts the rebuild.
        void RebuildUserSheet();
        // The built-in theme text compiled into the program.
        static core::StringView BuiltinThemeText();

        // Setters the player calls.
        // The main root's design size, (0, 0) unless both are non-zero, and its fit mode.
        void SetRenderSize(u32 width, u32 height, i32 fit);
        void SetRenderSize(core::RuntimeObject* object, u32 width, u32 height, i32 fit);
        void SetOrientation(i32 orientation);
        void SetOrientation(core::RuntimeObject* object, i32 orientation);
        // The main window (not owned), handed to the bridges of every root and scene entry.
        void SetWindow(shell::ShellWindow* window);
        // An input map (not owned) that wins over the input system's.
        void SetInputMapOverride(input::InputActions* actions) { m_inputMapOverride = actions; }
        // The clipboard (not owned) every root's context copies to and pastes from, later roots too.
        void SetClipboard(gui::Clipboard* clipboard);
        // The project's resource manager (not owned); rebuilds the user sheet.
        void SetResourceManager(resource::ResourceManager* resources);
        // The debug drawing of every GUI tree (the main and context roots, the scenes' canvas
        // layers and the world panels' and texture canvases' hosts, later ones too): the four
        // layout overlay flags, then focus path, focus order, navigation, hover and redraw flashes.
        void SetDebugFlags(const bool flags[9]);
        const bool* DebugFlags() const { return m_debugFlags; }

        // The root scripts of that runtime object act on: the main root unless multi-root is on.
        gui::SceneRoot* RootForObject(core::RuntimeObject* object);
        // Drops the context root of that key (its screens popped) and clears the current key.
        void RemoveContextRoot(u64 key);
        void SetCurrentContext(core::RuntimeObject* object) { m_currentContextKey = object != nullptr ? object->Serial() : 0; }
        u64 CurrentContextKey() const { return m_currentContextKey; }

        // Accessors.
        core::Allocator* GetAllocator() { return &m_allocator; }
        gui::Gui* GetGui() const { return m_gui.Get(); }
        gui::StyleEngine* GetStyleEngine() { return &m_styleEngine; }
        GuiResourceResolver* Resolver() const { return m_resolver.Get(); }
        usize RetiredFontSetCount() const { return m_retiredFontSets.Size(); }
        usize ContextRootCount() const { return m_contextRoots.Size(); }
        bool MultiRoot() const { return m_multiRoot; }
        void SetMultiRoot(bool multiRoot) { m_multiRoot = multiRoot; }
        const GuiRoot& MainRoot() const { return m_mainRoot; }
        gui::SceneRoot* MainSceneRoot() const { return m_mainRoot.m_root.Get(); }
        gui::UIWidget* MainScreens() const { return m_mainRoot.m_screens.Get(); }
        // The screens of the root RootForObject answers, or null.
        gui::UIWidget* ScreensForObject(core::RuntimeObject* object);
        u64 UserSheetGeneration() const { return m_userSheetGeneration; }
        core::Span<const core::Guid> Themes() const { return m_themes.AsSpan(); }
        gui::UIWidget* Overlays() const { return m_overlays.Get(); }
        usize OverlayCount() const;
        TouchGuide* GetTouchGuide() const { return m_touchGuide.Get(); }
        PromptSource* GetPromptSource() { return m_promptSource.Get(); }
        // The root the pointer went to last frame, null once it is gone.
        gui::SceneRoot* HoveredRoot() const { return PointerRoot(m_hoveredRoot); }
        // How many times routing has looked the hovered and captured roots up (a handle each).
        u64 PointerRootResolveCount() const { return m_pointerRootResolves; }
        bool WantsPointer() const { return m_wantsPointer; }
        bool WantsText() const { return m_wantsText; }
        bool BackUnhandled() const { return m_backUnhandled; }
        u64 FrameIndex() const { return m_frameIndex; }
        // The step the last BeginFrame handed the GUI library, in nanoseconds.
        i64 LastFrameNanoseconds() const { return m_lastFrameNanoseconds; }
        core::Span<const GuiSceneEntry> SceneEntries() const { return m_sceneEntries.AsSpan(); }
        // The entry of that scene, or null.
        const GuiSceneEntry* FindSceneEntry(const scene::Scene* scene) const;
        gui::GuiService* Service() { return &m_service; }

    private:
        // Builds markup with the subsystem's resolver, fonts, element factory and value store; the
        // builder's messages go to `problems` when given.
        core::Ref<gui::Node> BuildMarkup(core::StringView markup, core::Array<gui::ParseProblem>* problems);

        // The render subsystem's hooks: both answer kOverlayOrder.
        class SceneHook final : public render::ScenePassHook
        {
        public:
            explicit SceneHook(GuiSystem* owner) : m_owner(owner) {}
            i32 Order() const override { return kOverlayOrder; }
            void Draw(rhi::RenderPassEncoder* pass, const render::SceneViewInfo& view) override
            {
                m_owner->DrawSceneView(pass, view);
            }

        private:
            GuiSystem* m_owner;
        };
        class ScreenHook final : public render::ScreenOverlay
        {
        public:
            explicit ScreenHook(GuiSystem* owner) : m_owner(owner) {}
            i32 Order() const override { return kOverlayOrder; }
            void Prepare(rhi::CommandEncoder* encoder, const render::OverlayTarget& target) override
            {
                m_owner->PrepareScreen(encoder, OverlayTargetInfo::From(target));
            }
            void Draw(rhi::RenderPassEncoder* pass, const render::OverlayTarget& target) override
            {
                m_owner->DrawScreen(pass, OverlayTargetInfo::From(target));
            }

        private:
            GuiSystem* m_owner;
        };

        // The subsystem's component hosts as routing sees them: a host root's bridge, the
        // pickable world panels of a scene and the scene's primary camera. Keeps only its owner.
        class HostTargets final : public ComponentPointerTargets
        {
        public:
            explicit HostTargets(GuiSystem* owner) : m_owner(owner) {}
            gui::GuiInputBridge* FindHostBridge(const gui::SceneRoot* root) override;
            bool MainCameraInverseViewProjection(scene::Scene* scene, f32 aspect, core::Float4x4& out) override;
            void ForEachPickablePanel(scene::Scene* scene, const core::Function<void(const WorldPanelTarget&)>& visit) override;

        private:
            GuiSystem* m_owner;
        };

        // Records one root for a target: presentation, pre-rotation, pixel ratio, layout; then
        // into the slot outside the pass, or (inPass) straight into the pass.
        void RecordScreenRoot(GuiRoot& root, const OverlayTargetInfo& target, u32 slot, rhi::CommandEncoder* encoder,
                              rhi::RenderPassEncoder* pass, bool inPass);
        // The context root drawn together with the main root, or null.
        GuiRoot* CurrentContextRoot();
        // The GuiRoot whose tree this is, or null.
        GuiRoot* FindGuiRoot(const gui::SceneRoot* root);
        // The scene entry takes input this frame (the input system's input scene, or none named and
        // not exclusive).
        bool InInputView(const GuiSceneEntry& entry) const;
        // The nearest world panel along the pointer's ray across the scenes in the input view.
        PointerTarget PickWorldPanel(core::Float2 position, bool cursorLocked);
        // A root taking input whose tree has a modal popup open (it has the keyboard wherever
        // the pointer is), or null: the main root, the context root, then canvas layers and world
        // panels in the input view.
        gui::SceneRoot* ModalKeyRoot();
        // A press gives the keyboard to the root it lands in (none: no root): the root that held
        // it drops its focus, so that no field keeps its focus ring while the keys go elsewhere.
        void PressTakesKeys(gui::SceneRoot* pressed);
        // The root the keys go to while no modal box holds them: the one the last press landed in
        // while a node of it holds the focus, else the root under the pointer.
        gui::SceneRoot* FocusedKeyRoot(gui::SceneRoot* pointed);
        // The root a press began in, with the pointer's point in it, while the press holds.
        PointerTarget CapturedTarget(gui::SceneRoot* captured, core::Float2 position);
        // The frame's mouse moves, presses and releases in order, each to the root under it (the
        // press's root while one holds) at its own point; true when a press or release was among
        // them. The hovered and captured roots follow the events; `routed` tells whether any
        // event was sent (and so whether a handler may have dropped a root).
        bool RouteMouseEvents(core::Span<const shell::InputEvent> events, bool cursorLocked, bool& routed);
        // The hovered and captured roots, each null (and forgotten) once it went or routing no
        // longer feeds it.
        void ResolvePointerRoots(gui::SceneRoot*& hovered, gui::SceneRoot*& captured);
        // The scene holds world panels (their picking needs the canvas layer sized to the view).
        static bool HasWorldPanels(scene::Scene* scene);
        // The map the touch guide and the back key consult: the override, else the input system's.
        input::InputActions* ActiveInputMap() const;

        bool BuildRoot(GuiRoot& root);
        void ReleaseRoot(GuiRoot& root);
        GuiRoot* FindRoot(core::RuntimeObject* object);
        void ForgetPointerRoot(const gui::SceneRoot* root);
        // The root a kept pointer handle names; null when empty or the root is gone.
        static gui::SceneRoot* PointerRoot(const gui::NodeHandle& handle);
        void RefreshPromptSource();
        // Pops every screen of the root's stack.
        static void ClearScreens(GuiRoot& root);
        void InvalidateMeasureOfEveryTree();
        void RestyleAndLayout(gui::SceneRoot& root);
        // Hands m_debugFlags to every tree (equal flags change nothing in a tree).
        void ApplyDebugFlags();
        template <class Component>
        bool RebuildDocumentOf(Component& component);
        // BuildDocument with `heading` logged before the problems when no root builds (empty: none).
        core::Ref<gui::Node> BuildReportedDocument(const GuiDocument& document, core::StringView heading);
        template <class Component>
        void ApplySheetOf(Component& component, core::StringView sourceName);
        // One warning for a sheet whose text did not read in full: its file, the problem count and
        // the first problem; once per sheet.
        static void ReportSheetProblems(GuiStyleSheet& sheet, const core::Array<gui::ParseProblem>& problems);
        // A problem's text as a message may quote it: control bytes shown as '?' (damaged content
        // must not drive the terminal) and at most 120 bytes.
        static core::WideString QuotedProblem(core::StringView text);
        void RenderCanvasTextures(GuiSceneEntry& entry, rhi::CommandEncoder* encoder, i32 frameIndex);
        void RenderWorldPanelTextures(GuiSceneEntry& entry, rhi::CommandEncoder* encoder, i32 frameIndex);
        void SweepTextures();
        // Withdraws every texture from the sprites and decals showing it, then destroys the renderer.
        void ReleaseRenderer();
        void SweepComponentHosts();
        void RemoveComponentHostsOf(const scene::Scene* scene);
        // Removes the hosts `remove` picks, keeping the others' order and the per-entity lists.
        template <class Pick>
        void RemoveComponentHostsWhere(const Pick& remove);
        void ClearComponentHosts();
        // Hands the active font set to the style engine and the text service.
        void ApplyActiveFontSet();
        u32 RetireFrames() const;

        core::TaggedAllocator m_allocator;
        core::FileSystem* m_fileSystem;
        core::Ref<gui::Gui> m_gui;
        gui::StyleEngine m_styleEngine;
        core::UniquePtr<GuiResourceResolver> m_resolver;
        core::UniquePtr<fonts::FontSet> m_builtinFontSet;
        core::UniquePtr<fonts::FontSet> m_projectFontSet;
        core::Array<core::UniquePtr<fonts::FontSet>> m_retiredFontSets;
        // The frame index at which each retired set was replaced.
        core::Array<u64> m_retiredFontFrames;
        core::UniquePtr<fonts::FontSetTextService> m_textService;
        core::Ref<fonts::Font> m_defaultFont;
        core::Array<core::Ref<fonts::Font>> m_fonts;
        core::Array<core::Guid> m_themes;
        u64 m_userSheetGeneration = 0;
        GuiRoot m_mainRoot;
        core::Array<core::UniquePtr<GuiRoot>> m_contextRoots;
        bool m_multiRoot = false;
        u64 m_currentContextKey = 0;
        core::RuntimeRoot* m_runtimeRoot = nullptr;
        core::Ref<gui::UIWidget> m_overlays;
        core::Ref<TouchGuide> m_touchGuide;
        gui::GuiService m_service;
        core::Array<GuiSceneEntry> m_sceneEntries;
        core::Array<core::UniquePtr<ComponentHost>> m_componentHosts;
        // The hosts of each entity (its 64-bit form; the scene is checked per host) in the order
        // they were made, so a component finds its host without a search of every host.
        core::HashMap<u64, core::Array<ComponentHost*>> m_hostsByEntity;
        mutable u64 m_hostsExamined = 0;
        core::UniquePtr<GuiRenderer> m_renderer;
        u64 m_lastRenderedFrame = ~u64(0);
        u64 m_frameIndex = 0;
        i64 m_lastFrameNanoseconds = 0;
        SceneHook m_sceneHook{this};
        ScreenHook m_screenHook{this};
        ScreenRootDrawer* m_screenDrawer = nullptr;
        HostTargets m_hostTargets{this};
        ComponentPointerTargets* m_componentTargets = &m_hostTargets;
        // The screen overlay's Prepare ran for m_preparedTarget and its Draw has not consumed it.
        bool m_prepared = false;
        bool m_hasContextRecord = false;
        OverlayTargetInfo m_preparedTarget;
        render::RenderSubsystem* m_render = nullptr;
        scene::SceneSubsystem* m_scenes = nullptr;
        input::Input* m_input = nullptr;
        core::UniquePtr<PromptSource> m_promptSource;
        input::InputActions* m_inputMapOverride = nullptr;
        input::InputActions* m_lastInputMap = nullptr;
        // The input system's active device class at the last refresh; -1 for none.
        i32 m_lastActiveDevice = -1;
        resource::ResourceManager* m_resources = nullptr;
        shell::ShellWindow* m_window = nullptr;
        gui::Clipboard* m_clipboard = nullptr;
        // Weak: a root freed between frames resolves to null, and a root made at its address is
        // never taken for it.
        gui::NodeHandle m_hoveredRoot;
        gui::NodeHandle m_capturedRoot;
        u64 m_pointerRootResolves = 0;
        // The root the last press landed in.
        gui::NodeHandle m_keyRoot;
        // Latched once the input system delivered a touch.
        bool m_touchSeen = false;
        // The last root-local point inside a world panel.
        core::Float2 m_worldPanelPoint{0.0f, 0.0f};
        // The debug drawing every tree gets at frame begin.
        bool m_debugFlags[9] = {};
        // The local point this frame's pointer has in m_hoveredRoot, and whether that root is fed
        // its own points (a world panel, a design-size root).
        core::Float2 m_pointerPoint{0.0f, 0.0f};
        bool m_pointerScaled = false;
        // The press that started the capture began over GUI content.
        bool m_pressOnContent = false;
        // The mouse buttons (bits of the shell's numbers 0 to 2) held at the end of the last frame.
        u8 m_mouseHeld = 0;
        bool m_wantsPointer = false;
        bool m_wantsText = false;
        bool m_backUnhandled = false;
    };
} // namespace gamegui
