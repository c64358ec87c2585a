// GUI pointer routing: once a frame the pointer and keyboard go to one root (the main root, a
// context root, a scene's canvas layer or a world panel's offscreen host), a press keeps its root
// until release, a root that lost the pointer sees it leave, and the input system learns what
// the GUI took.

#include "GameGui/GuiSystem.h"

#include "GameGui/GameKit/Screens.h"
#include "GameGui/TouchGuide.h"
#include "Gui/GuiContext.h"
#include "Gui/Input/GuiInputBridge.h"
#include "Gui/SceneRoot.h"
#include "Input/Input.h"
#include "Input/InputActions.h"
#include "Shell/ShellTypes.h"
#include "Shell/ShellWindow.h"

namespace gamegui
{
    namespace
    {
        // The shell's Back key.
        constexpr i32 kBackKey = 117;
        // Where a root that lost the pointer is told it went.
        constexpr f32 kFarAway = -1000000.0f;

        // Multiplies the point as a row vector with the matrix, so element [row * 4 + col] carries
        // input component row into output component col. The divide by w undoes the perspective. A
        // w of exactly zero is replaced by 1, which keeps the division defined.
        core::Float4 Unproject(const core::Float4x4& m, f32 x, f32 y, f32 z)
        {
            const f32 v[4] = {x, y, z, 1.0f};
            f32 r[4] = {0.0f, 0.0f, 0.0f, 0.0f};
            for (u32 col = 0; col < 4; ++col)
            {
                for (u32 row = 0; row < 4; ++row)
                    r[col] += v[row] * m.m[row * 4 + col];
            }
            const f32 w = r[3] != 0.0f ? r[3] : 1.0f;
            return {r[0] / w, r[1] / w, r[2] / w, 1.0f};
        }

        // With row vectors the first rows of a world matrix are the object's axes and row 3 is its
        // position, which is how HitWorldPanel reads them.
        core::Float3 Row(const core::Float4x4& m, u32 row) { return {m.m[row * 4 + 0], m.m[row * 4 + 1], m.m[row * 4 + 2]}; }

        // A missing root counts as a miss, so callers can pass a root or layer that may not exist.
        bool HitsNode(gui::SceneRoot* root, core::Float2 point)
        {
            return root != nullptr && root->GetContext()->IsPointerTargetAt(point);
        }

        // A ScreenStack is asked for its own count, while another widget counts as showing a
        // screen as soon as it has a child.
        bool HasScreens(gui::UIWidget* screens)
        {
            if (screens == nullptr)
                return false;
            if (ScreenStack* stack = core::Cast<ScreenStack>(static_cast<core::Object*>(screens)))
                return stack->Count() > 0;
            return screens->GetChildCount() > 0;
        }
    } // namespace

    // Turns a point in the viewport into a world ray from the near plane to the far plane. Depth
    // runs in reverse here: 1 is near and 0 is far. In an 800 x 600 viewport the point (400, 300)
    // becomes (0, 0) in normalized coordinates and (0, 0) becomes (-1, 1), since y is flipped. The
    // viewport sides must not be zero, as they divide the point; PickWorldPanel checks that before
    // it calls.
    ScreenRay ScreenPointToRay(core::Float2 point, core::Float2 viewport, const core::Float4x4& inverseViewProjection)
    {
        ScreenRay ray;
        const f32 ndcX = point.x / viewport.x * 2.0f - 1.0f;
        const f32 ndcY = 1.0f - point.y / viewport.y * 2.0f;
        ray.origin = Unproject(inverseViewProjection, ndcX, ndcY, 1.0f).XYZ();
        const core::Float3 far = Unproject(inverseViewProjection, ndcX, ndcY, 0.0f).XYZ();
        const core::Float3 direction = core::Float3::Sub(far, ray.origin);
        const f32 squared = core::Float3::LengthSquared(direction);
        // The negated comparison also catches NaN from a matrix that can't be inverted. The zero
        // direction returned here makes the edge-on test in HitWorldPanel reject every panel, so
        // such a ray hits nothing.
        if (!(squared > 1e-12f))
        {
            ray.direction = {};
            ray.length = 1e-12f;
            return ray;
        }
        ray.length = core::Math::Sqrt(squared);
        ray.direction = core::Float3::Div(direction, ray.length);
        return ray;
    }

    // Intersects the ray with the panel's plane and measures the hit along the panel's axes. For a
    // 2 x 1 panel a hit 0.5 right of and 0.25 above the centre gives uv (0.75, 0.25), with v
    // running down from the top edge. The axes are normalized, so scale in the world matrix
    // doesn't change the size tested. Both faces can be hit. The outputs are written only on a
    // hit.
    bool HitWorldPanel(const ScreenRay& ray, const WorldPanelTarget& panel, f32& distance, core::Float2& uv)
    {
        const core::Float3 axisX = core::Float3::Normalized(Row(panel.world, 0));
        const core::Float3 axisY = core::Float3::Normalized(Row(panel.world, 1));
        const core::Float3 centre = Row(panel.world, 3);
        const core::Float3 normal = core::Float3::Cross(axisX, axisY);
        const f32 d = core::Float3::Dot(normal, ray.direction);
        // Edge-on (and NaN) never hits.
        if (!(core::Math::Abs(d) >= 1e-6f))
            return false;
        const f32 t = core::Float3::Dot(normal, core::Float3::Sub(centre, ray.origin)) / d;
        // A plane behind the ray's origin gives a negative t, and a NaN fails the comparison too.
        if (!(t > 0.0f))
            return false;
        const core::Float3 hit = core::Float3::Add(ray.origin, core::Float3::Mul(ray.direction, t));
        const core::Float3 rel = core::Float3::Sub(hit, centre);
        const f32 u = core::Float3::Dot(axisX, rel);
        const f32 v = core::Float3::Dot(axisY, rel);
        const f32 w = panel.size.x, h = panel.size.y;
        if (!(core::Math::Abs(u) <= w * 0.5f) || !(core::Math::Abs(v) <= h * 0.5f))
            return false;
        distance = t;
        uv = {u / w + 0.5f, 0.5f - v / h};
        return true;
    }

    // The override wins over the input system's own map. The result is null when there is neither.
    input::InputActions* GuiSystem::ActiveInputMap() const
    {
        if (m_inputMapOverride != nullptr)
            return m_inputMapOverride;
        return m_input != nullptr ? &m_input->Actions() : nullptr;
    }

    GuiRoot* GuiSystem::FindGuiRoot(const gui::SceneRoot* root)
    {
        // An empty GuiRoot also holds a null pointer, so without this check a null argument would
        // match it.
        if (root == nullptr)
            return nullptr;
        if (m_mainRoot.m_root.Get() == root)
            return &m_mainRoot;
        for (core::UniquePtr<GuiRoot>& context : m_contextRoots)
        {
            if (context->m_root.Get() == root)
                return context.Get();
        }
        return nullptr;
    }

    // Looks through the main and context roots, then the scene layers, then the component hosts.
    // Null means that routing doesn't feed this root, and callers use that as the test for whether
    // a remembered root still counts.
    gui::GuiInputBridge* GuiSystem::FindInputBridge(const gui::SceneRoot* root)
    {
        if (root == nullptr)
            return nullptr;
        if (GuiRoot* owner = FindGuiRoot(root))
            return owner->m_bridge.Get();
        for (GuiSceneEntry& entry : m_sceneEntries)
        {
            if (entry.m_layer.Get() == root)
                return entry.m_bridge.Get();
        }
        return m_componentTargets != nullptr ? m_componentTargets->FindHostBridge(root) : nullptr;
    }

    bool GuiSystem::InInputView(const GuiSceneEntry& entry) const
    {
        if (m_input == nullptr)
            return false;
        // A non-zero source tag names the scene that takes input; without one every scene does
        // unless input is exclusive.
        const usize tag = m_input->SourceTag();
        if (tag != 0)
            return tag == reinterpret_cast<usize>(entry.m_scene);
        return !m_input->TargetFlag();
    }

    // Casts the pointer through each scene that takes input and keeps the nearest panel over all
    // of them. The uv of the hit times the panel's pixel size gives the point in the panel's own
    // root: uv (0.75, 0.25) on a 400 x 200 panel is (300, 50). An empty target means that no panel
    // was hit.
    PointerTarget GuiSystem::PickWorldPanel(core::Float2 position, bool cursorLocked)
    {
        PointerTarget best;
        if (m_componentTargets == nullptr)
            return best;
        f32 bestDistance = 0.0f;
        bool found = false;
        for (GuiSceneEntry& entry : m_sceneEntries)
        {
            if (!InInputView(entry) || !entry.m_layer)
                continue;
            const core::Float2 size = entry.m_layer->GetSize();
            // The size divides both the aspect ratio and the pointer position, so a layer without
            // an area, or with NaN sides, is passed over.
            if (!(size.x > 0.0f) || !(size.y > 0.0f))
                continue;
            core::Float4x4 inverse;
            if (!m_componentTargets->MainCameraInverseViewProjection(entry.m_scene, size.x / size.y, inverse))
                continue;
            // A locked cursor has no useful position, so the ray goes through the middle of the
            // layer.
            const core::Float2 from = cursorLocked ? core::Float2{size.x * 0.5f, size.y * 0.5f} : position;
            const ScreenRay ray = ScreenPointToRay(from, size, inverse);
            m_componentTargets->ForEachPickablePanel(entry.m_scene, [&](const WorldPanelTarget& panel) {
                f32 distance = 0.0f;
                core::Float2 uv;
                if (panel.root == nullptr || !HitWorldPanel(ray, panel, distance, uv))
                    return;
                // The found flag is needed because bestDistance starts at 0, which no hit could
                // beat. At equal distances the panel visited first stays.
                if (found && !(distance < bestDistance))
                    return;
                found = true;
                bestDistance = distance;
                best.root = panel.root;
                best.point = {uv.x * panel.pixelSize.x, uv.y * panel.pixelSize.y};
                best.scaled = true;
                best.worldPanel = true;
            });
        }
        return best;
    }

    // Finds the root whose modal popup takes the keyboard, in a fixed order: the main root, the
    // current context root, then for each scene in the input view its layer before its panels. The
    // first match wins. Null means that no popup is open in those roots.
    gui::SceneRoot* GuiSystem::ModalKeyRoot()
    {
        auto modal = [](gui::SceneRoot* root) { return root != nullptr && root->GetContext()->HasModalPopup(); };
        if (modal(m_mainRoot.m_root.Get()))
            return m_mainRoot.m_root.Get();
        if (GuiRoot* context = CurrentContextRoot(); context != nullptr && modal(context->m_root.Get()))
            return context->m_root.Get();
        gui::SceneRoot* found = nullptr;
        for (GuiSceneEntry& entry : m_sceneEntries)
        {
            if (!InInputView(entry) || !entry.m_layer)
                continue;
            if (modal(entry.m_layer.Get()))
                return entry.m_layer.Get();
            if (m_componentTargets == nullptr)
                continue;
            // The callback can't end the walk, so the test for null keeps the first modal panel
            // and ignores later ones.
            m_componentTargets->ForEachPickablePanel(entry.m_scene, [&](const WorldPanelTarget& panel) {
                if (found == nullptr && modal(panel.root))
                    found = panel.root;
            });
            if (found != nullptr)
                return found;
        }
        return nullptr;
    }

    // Hands the keyboard to the root that was pressed and clears the focus in the root that had
    // it, so two roots don't both show a focused field. Null gives the keyboard to no root. The
    // holder is stored as a handle, because the root may be gone by the time it is next looked up.
    void GuiSystem::PressTakesKeys(gui::SceneRoot* pressed)
    {
        gui::SceneRoot* holder = PointerRoot(m_keyRoot);
        if (holder != nullptr && holder != pressed)
            holder->GetContext()->SetFocus(nullptr);
        m_keyRoot = pressed != nullptr ? pressed->GetHandle() : gui::NodeHandle{};
    }

    // The holder keeps the keys while it still resolves, has a focused node and is still fed by
    // routing. If one of these fails, the keys go to the root under the pointer.
    gui::SceneRoot* GuiSystem::FocusedKeyRoot(gui::SceneRoot* pointed)
    {
        gui::SceneRoot* holder = PointerRoot(m_keyRoot);
        if (holder != nullptr && holder->GetContext()->GetFocused() != nullptr && FindInputBridge(holder) != nullptr)
            return holder;
        return pointed;
    }

    // Works out where the pointer is for a root that holds a press while the pointer is over
    // something else. A panel's root gets the last point that hit a panel, because off the panel
    // there is no new hit to convert. A main or context root maps the position through its fit,
    // and a scene layer takes it unchanged.
    PointerTarget GuiSystem::CapturedTarget(gui::SceneRoot* captured, core::Float2 position)
    {
        PointerTarget target;
        target.root = captured;
        if (m_componentTargets != nullptr && m_componentTargets->FindHostBridge(captured) != nullptr)
        {
            target.point = m_worldPanelPoint;
            target.scaled = true;
            target.worldPanel = true;
        }
        else if (GuiRoot* owner = FindGuiRoot(captured))
        {
            target.point = PointToRoot(*owner, position);
            target.scaled = owner->HasRenderSize();
        }
        else
            target.point = position;
        return target;
    }

    // Turns the stored handles into pointers that are valid for now. Dispatching an event can drop
    // a root, so the pointers must be fetched again after a dispatch and not be kept across it.
    void GuiSystem::ResolvePointerRoots(gui::SceneRoot*& hovered, gui::SceneRoot*& captured)
    {
        ++m_pointerRootResolves;
        // A root that went (a component host dropped with its panel, also by a handler of an
        // earlier event) is forgotten before anything is sent to it: its handle no longer
        // resolves, or it resolves to a root routing no longer feeds.
        hovered = PointerRoot(m_hoveredRoot);
        if (hovered == nullptr || FindInputBridge(hovered) == nullptr)
        {
            hovered = nullptr;
            m_hoveredRoot = {};
        }
        captured = PointerRoot(m_capturedRoot);
        if (captured == nullptr || FindInputBridge(captured) == nullptr)
        {
            // The flag describes the captured press, so it ends together with the root that held
            // it.
            if (!m_capturedRoot.IsEmpty())
                m_pressOnContent = false;
            captured = nullptr;
            m_capturedRoot = {};
        }
    }

    // Sends the frame's mouse events one by one and updates hover, capture and key holder along
    // the way. It returns true if a press or release was among them, which tells RouteInput not to
    // send the polled edges; routed is true if any mouse event was handled, a plain move included.
    // The caller must have checked m_input.
    bool GuiSystem::RouteMouseEvents(core::Span<const shell::InputEvent> events, bool cursorLocked, bool& routed)
    {
        routed = false;
        using K = shell::InputEventKind;
        input::InputSource& source = m_input->Source();
        auto isMouse = [](const shell::InputEvent& event) {
            return event.kind == K::MouseMove || event.kind == K::MouseDown || event.kind == K::MouseUp;
        };
        // Starts from the buttons the last frame ended with, so a release of a button pressed in
        // an earlier frame is counted correctly.
        u8 held = m_mouseHeld;
        bool buttons = false;
        for (usize i = 0; i < events.Size(); ++i)
        {
            const shell::InputEvent& event = events[i];
            if (!isMouse(event))
                continue;
            // Of a run of moves only the last is routed: a fast mouse on a slow frame queues
            // hundreds, and each would cost a hit test and a ray cast per panel.
            if (event.kind == K::MouseMove)
            {
                // Looks past keys and other events to the next mouse event. In the sequence move,
                // move, press, move the first move is dropped, while the second stays because it
                // is followed by the press. The last one is routed as well.
                usize next = i + 1;
                while (next < events.Size() && !isMouse(events[next]))
                    ++next;
                if (next < events.Size() && events[next].kind == K::MouseMove)
                    continue;
            }
            routed = true;
            gui::SceneRoot* hovered = nullptr;
            gui::SceneRoot* captured = nullptr;
            // Looked up anew for each event, since the handler of the previous one may have
            // dropped either root.
            ResolvePointerRoots(hovered, captured);
            const core::Float2 position = source.MapEventPoint({event.x, event.y});
            // The root the press began in keeps the pointer until its last button is up.
            PointerTarget target = ChoosePointerTarget(true, position, cursorLocked);
            // Overrides the choice only if the pointer has left the captured root. A fresh hit on
            // a panel is remembered, so that CapturedTarget has a point once the pointer leaves
            // it.
            if (captured != nullptr && captured != target.root)
                target = CapturedTarget(captured, position);
            else if (target.worldPanel)
                m_worldPanelPoint = target.point;
            // The old root must hear that the pointer left, or its hover state would stay on.
            if (target.root != hovered && hovered != nullptr)
                hovered->GetContext()->PointerMove({kFarAway, kFarAway}, 0);
            m_hoveredRoot = target.root != nullptr ? target.root->GetHandle() : gui::NodeHandle{};
            // A press or release the events carried is never sent again from the polled edges.
            buttons = buttons || event.kind != K::MouseMove;
            // Each of the three buttons has its own bit: with button 0 held (1), pressing button 1
            // gives 3, and releasing button 0 then leaves 2. A button outside 0 to 2 gives an
            // empty bit and changes nothing.
            const u8 bit = event.mouseButton >= 0 && event.mouseButton < 3 ? static_cast<u8>(1u << event.mouseButton) : 0;
            held = event.kind == K::MouseDown ? static_cast<u8>(held | bit)
                   : event.kind == K::MouseUp ? static_cast<u8>(held & ~bit)
                                              : held;
            gui::GuiInputBridge* bridge = FindInputBridge(target.root);
            // Only the first button of a press moves the keyboard; a second button during a
            // capture doesn't. A press on a target without a bridge takes the keys from the holder
            // and gives them to no root.
            if (event.kind == K::MouseDown && captured == nullptr)
                PressTakesKeys(bridge != nullptr ? target.root : nullptr);
            if (bridge != nullptr)
            {
                if (event.kind == K::MouseDown && captured == nullptr)
                {
                    // Capture and content flag are set before the dispatch, because the handler
                    // may drop the root and target.root must not be used after it.
                    m_capturedRoot = target.root->GetHandle();
                    m_pressOnContent = target.worldPanel || target.root->GetContext()->IsPointerTargetAt(target.point);
                }
                bridge->DispatchAt(event, target.point);
            }
            // Comes after the dispatch, so the captured root still gets the release that ends its
            // press. With two buttons down, the first release leaves held non-zero and the capture
            // stays.
            if (event.kind == K::MouseUp && held == 0)
            {
                m_capturedRoot = {};
                m_pressOnContent = false;
            }
        }
        return buttons;
    }

    // Picks the root for the pointer in order of precedence: a displayed overlay, the main or
    // context root, the scene layers, and last the nearest world panel. If nothing is hit, or
    // there is no pointer, a root is still returned so that the keys have somewhere to go. The
    // target is empty only when the main root is missing.
    PointerTarget GuiSystem::ChoosePointerTarget(bool pointerPresent, core::Float2 position, bool cursorLocked)
    {
        PointerTarget target;
        gui::SceneRoot* main = m_mainRoot.m_root.Get();
        if (main == nullptr)
            return target;
        // A displayed overlay that takes the pointer (the loading screen, overlay documents) takes it all.
        if (m_overlays)
        {
            for (u32 i = 0; i < m_overlays->GetChildCount(); ++i)
            {
                gui::Node* overlay = m_overlays->GetChild(i);
                if (overlay != nullptr && overlay->IsDisplayed() && overlay->GetPointerEvents())
                {
                    target.root = main;
                    target.point = PointToRoot(m_mainRoot, position);
                    target.scaled = m_mainRoot.HasRenderSize();
                    return target;
                }
            }
        }
        GuiRoot* candidate = &m_mainRoot;
        // The context root takes the place of the main root only if the source tag belongs to a
        // scene in m_sceneEntries. With another tag, or with no current context, the main root
        // stays the candidate.
        if (m_multiRoot && m_input != nullptr && m_input->SourceTag() != 0)
        {
            for (const GuiSceneEntry& entry : m_sceneEntries)
            {
                if (reinterpret_cast<usize>(entry.m_scene) == m_input->SourceTag())
                {
                    if (GuiRoot* context = CurrentContextRoot())
                        candidate = context;
                    break;
                }
            }
        }
        const core::Float2 mapped = PointToRoot(*candidate, position);
        if (pointerPresent)
        {
            // The last two values of the target are scaled and worldPanel. Main and context roots
            // are scaled if they have a render size, while scene layers take the position as it
            // is.
            if (HitsNode(candidate->m_root.Get(), mapped))
                return {candidate->m_root.Get(), mapped, candidate->HasRenderSize(), false};
            for (GuiSceneEntry& entry : m_sceneEntries)
            {
                if (InInputView(entry) && HitsNode(entry.m_layer.Get(), position))
                    return {entry.m_layer.Get(), position, false, false};
            }
            const PointerTarget panel = PickWorldPanel(position, cursorLocked);
            if (panel.root != nullptr)
                return panel;
        }
        // Keys reach a scene's canvases while no screen shows.
        if (!HasScreens(candidate->m_screens.Get()))
        {
            for (GuiSceneEntry& entry : m_sceneEntries)
            {
                if (!InInputView(entry) || !entry.m_layer)
                    continue;
                // A layer without canvases and billboards has nothing to receive keys, so the
                // search goes on to the next scene.
                if (!entry.m_canvasRoots.IsEmpty() || (entry.m_billboards && entry.m_billboards->GetChildCount() > 0))
                    return {entry.m_layer.Get(), position, false, false};
            }
        }
        // Reached without a hit. The caller tells by IsPointerTargetAt that the pointer is not on
        // the GUI's content.
        return {candidate->m_root.Get(), mapped, candidate->HasRenderSize(), false};
    }

    // Uses the hovered root, point and scaling that the last RouteInput stored. It returns false
    // without a file or a bridge; FindInputBridge takes the null of a vanished root and returns
    // null for it.
    bool GuiSystem::DropFiles(core::Span<const shell::DroppedFile> files)
    {
        if (files.Size() == 0)
            return false;
        // The root this frame's pointer went to takes the drop (the platform drops where the
        // pointer is); a root gone since then takes nothing.
        gui::SceneRoot* root = PointerRoot(m_hoveredRoot);
        gui::GuiInputBridge* bridge = FindInputBridge(root);
        if (bridge == nullptr)
            return false;
        core::Array<shell::DroppedFile> placed(&m_allocator);
        for (const shell::DroppedFile& file : files)
        {
            // The position is changed on a copy, so the caller's list stays as it was. In a scaled
            // root every file of the drop gets the same point.
            shell::DroppedFile& copy = placed.EmplaceBack();
            copy = file;
            // A scaled root (a world panel, a design-size root) is fed its own local point, as
            // the pointer is.
            if (m_pointerScaled)
            {
                copy.x = m_pointerPoint.x;
                copy.y = m_pointerPoint.y;
            }
        }
        return bridge->DropFiles(placed, m_window != nullptr ? m_window->Id() : 0u);
    }

    // Runs a frame's routing in an order that matters: forget dropped roots, replay the mouse
    // events, poll the pointer, send the keys, and then report to the input system what the GUI
    // took. The later steps read the hover, capture and key holder that the earlier ones left
    // behind.
    void GuiSystem::RouteInput()
    {
        // Cleared before the early returns, so a frame that can't route doesn't repeat the last
        // frame's answer.
        m_wantsPointer = false;
        m_backUnhandled = false;
        if (m_input == nullptr || !m_mainRoot.m_root)
            return;
        gui::SceneRoot* hovered = nullptr;
        gui::SceneRoot* captured = nullptr;
        ResolvePointerRoots(hovered, captured);
        input::InputSource& source = m_input->Source();
        shell::MouseState* mouse = source.Mouse();
        shell::TouchState* touches = source.Touches();
        shell::KeyboardState* keyboard = source.Keyboard();
        const core::Span<const shell::InputEvent> events = source.InputEvents();

        const bool touchDown = touches != nullptr && touches->Count() > 0;
        core::Float2 position{0.0f, 0.0f};
        shell::TouchPoint first;
        // The first finger takes precedence over the mouse. If its point can't be read, the mouse
        // position is used.
        if (touchDown && touches->GetTouch(0, first))
            position = {first.windowX, first.windowY};
        else if (mouse != nullptr)
            position = {mouse->X(), mouse->Y()};
        const bool pointerPresent = touchDown || mouse != nullptr;

        // Once set, the flag stays set. The events are searched too, because a short tap can begin
        // and end between two polls and would not show in the touch count.
        if (!m_touchSeen)
        {
            bool touched = touchDown;
            for (const shell::InputEvent& event : events)
                touched = touched || event.kind == shell::InputEventKind::TouchDown;
            m_touchSeen = touched;
        }
        if (m_touchGuide)
            m_touchGuide->Update(ActiveInputMap(), m_touchSeen);

        const bool buttonDown = touchDown || (mouse != nullptr && (mouse->IsDown(0) || mouse->IsDown(2) || mouse->IsDown(1)));
        const bool cursorLocked = mouse != nullptr && mouse->IsRelativeMode();

        // Mouse events come in order, each where it happened, so a slow frame neither moves a click
        // to where the pointer ended up nor merges two clicks; while a finger is down they are the
        // platform's echoes of it, and the touches reach the GUI through the poll below.
        bool routed = false;
        // With a finger down the call is skipped, routed stays false, and the polled edges carry
        // the press.
        const bool edgesFromEvents = !touchDown && RouteMouseEvents(events, cursorLocked, routed);
        // Only a handler of a routed event can have dropped a root since the look-up above: a
        // frame without mouse events keeps its answer.
        if (routed)
            ResolvePointerRoots(hovered, captured);

        PointerTarget target = ChoosePointerTarget(pointerPresent, position, cursorLocked);
        // A capture counts here only while a button or finger is down now. After a release the
        // root under the pointer takes over again.
        if (buttonDown && captured != nullptr && captured != target.root)
            target = CapturedTarget(captured, position);
        else if (target.worldPanel)
            m_worldPanelPoint = target.point;

        // Kept for DropFiles, which may be called after routing and needs the point in the root's
        // own units.
        m_pointerPoint = target.point;
        m_pointerScaled = target.scaled;
        gui::SceneRoot* root = target.root;
        if (root != hovered && hovered != nullptr && pointerPresent)
            hovered->GetContext()->PointerMove({kFarAway, kFarAway}, 0);
        m_hoveredRoot = root != nullptr ? root->GetHandle() : gui::NodeHandle{};

        gui::GuiInputBridge* bridge = FindInputBridge(root);
        // Handles a press that was seen only by polling, such as a touch. Presses from events have
        // already moved the keyboard in RouteMouseEvents.
        if (buttonDown && captured == nullptr && !edgesFromEvents)
            PressTakesKeys(bridge != nullptr ? root : nullptr);
        if (bridge == nullptr)
            return;
        gui::GuiContext* context = root->GetContext();
        // If an event in this frame started the press, captured is already set by the second
        // look-up and the content flag keeps the value from the press.
        if (buttonDown && captured == nullptr)
        {
            m_capturedRoot = root->GetHandle();
            m_pressOnContent = target.worldPanel || context->IsPointerTargetAt(target.point);
        }

        // The poll still moves the pointer (hover follows a tree that moved under it) and wheels;
        // presses and releases the events delivered are not sent again.
        const core::Float2 polled = mouse != nullptr && !target.scaled ? core::Float2{mouse->X(), mouse->Y()} : target.point;
        // The last argument lets the button edges through only if no press or release came as an
        // event; otherwise one click would arrive twice.
        PointerAdapter adapter(mouse, polled, !edgesFromEvents);
        shell::MouseState* pointer = mouse != nullptr ? &adapter : nullptr;
        // A scaled root gets no touches, because their points are in window units and not in its
        // own.
        bridge->Poll(pointer, target.scaled ? nullptr : touches, keyboard);
        // An open modal box has the keyboard while the pointer is elsewhere (off its panel).
        gui::SceneRoot* keyRoot = context->HasModalPopup() ? root : ModalKeyRoot();
        // A modal popup comes first, then the root with the focused node, then the root under the
        // pointer.
        if (keyRoot == nullptr)
            keyRoot = FocusedKeyRoot(root);
        gui::GuiInputBridge* keyBridge = keyRoot != nullptr ? FindInputBridge(keyRoot) : nullptr;
        // Root and bridge are replaced together. They must stay a pair, since the text input state
        // is read from keyRoot below.
        if (keyBridge == nullptr)
        {
            keyRoot = root;
            keyBridge = bridge;
        }
        // Both flags are about the Back key alone. If it comes several times in a frame, one use
        // by the GUI is enough to count it as used.
        bool keyPressed = false;
        bool keyUsed = false;
        for (const shell::InputEvent& event : events)
        {
            using K = shell::InputEventKind;
            switch (event.kind)
            {
            case K::KeyDown:
            {
                const bool used = keyBridge->Dispatch(event);
                if (event.key == kBackKey)
                {
                    keyPressed = true;
                    keyUsed = keyUsed || used;
                }
                break;
            }
            case K::KeyUp:
            case K::TextInput:
            case K::PadButtonDown:
            case K::PadButtonUp:
            case K::PadAxis:
            case K::Composition: keyBridge->Dispatch(event); break;
            // The platform's pinches go where the pointer (the touch) went.
            case K::PinchBegin:
            case K::PinchUpdate:
            case K::PinchEnd: bridge->Dispatch(event); break;
            // Mouse and touch events are ignored here, as the event routing and the poll above
            // have dealt with them.
            default: break;
            }
        }

        // During a press the answer is fixed by where the press began. A drag that starts on a
        // button stays with the GUI when it leaves it, and one that starts beside the GUI stays
        // with the game when it crosses a panel.
        if (!pointerPresent)
            m_wantsPointer = false;
        else if (buttonDown)
            m_wantsPointer = m_pressOnContent;
        else
            m_wantsPointer = target.worldPanel || context->IsPointerTargetAt(target.point);
        m_wantsText = keyRoot->GetContext()->WantsTextInput();
        // The window's text input follows the root the keys go to, whichever root the pointer
        // polled last: the typing reaches the focused field off its panel too.
        if (keyBridge != bridge)
            keyBridge->SyncTextInput();
        // Ends a capture that no mouse-up event has ended, such as that of a lifted finger.
        if (!buttonDown)
        {
            m_capturedRoot = {};
            m_pressOnContent = false;
        }
        // Rebuilt from the polled state as the start value for the next frame's events, so a
        // missed event can't leave a bit set. Buttons 0 and 2 held give 1 + 4 = 5.
        m_mouseHeld = 0;
        for (i32 button = 0; button < 3 && mouse != nullptr; ++button)
            if (mouse->IsDown(button))
                m_mouseHeld = static_cast<u8>(m_mouseHeld | (1u << button));

        bool backBound = false;
        const bool wantsPointer = m_wantsPointer;
        const bool wantsText = m_wantsText;
        m_input->EditMap([&](input::InputActions& actions) {
            const input::InputCaptureFlags flags = actions.CaptureFlags();
            // The flags are only added to: a capture that is already set in the map stays set when
            // the GUI wants nothing.
            actions.SetCaptureFlags(flags.pointer || wantsPointer, flags.keyboard || wantsText);
            backBound = backBound || actions.IsKeyBound(kBackKey);
        });
        // EditMap works on the input system's maps, so the override has to be asked separately.
        if (m_inputMapOverride != nullptr)
            backBound = backBound || m_inputMapOverride->IsKeyBound(kBackKey);
        // Back is reported as unhandled only if it was pressed, no node used it and no map binds
        // it.
        m_backUnhandled = keyPressed && !keyUsed && !backBound;
    }
} // namespace gamegui
