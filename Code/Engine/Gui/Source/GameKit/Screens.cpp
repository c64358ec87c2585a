/*
 * Manages a stack of screens that are also child nodes, the last entry being the top. Push wraps a
 * plain node in a screen when needed, adds it to the list and the tree, then updates the states,
 * moves focus and sends the enter event. Removal goes through RemoveTop, which unlinks the screen
 * before telling it to leave. UpdateScreens derives which screens are inert or hidden, and whether
 * the stack is paused, from the flags of the screens above, so it has to run after each change to
 * the list or to a flag.
 */
#include "GameGui/GameKit/Screens.h"

#include "Gui/Actions.h"
#include "Gui/Gui.h"
#include "Gui/GuiContext.h"
#include "Gui/GuiEvent.h"
#include "Gui/GuiReflection.h"
#include "Gui/Markup/MarkupBuilder.h"
#include "Gui/Markup/MarkupSource.h"
#include "Gui/SceneRoot.h"

namespace gamegui
{
    namespace
    {
        constexpr u8 kNavScopeContain = 3;

        // Sets the stack display mode as a style default, so a sheet can still change it.
        void DisplayAsStack(gui::Node& node)
        {
            // The whole computed style is copied and written back, so display is the only value
            // that differs.
            gui::ComputedStyle style = *node.GetComputedStyle();
            style.display = 2;
            gui::ScopedStyleApply apply(&node);
            node.SetComputedStyle(style);
        }

        // Focuses the node, or the descendant focus should enter it at; false when none can.
        bool FocusInto(gui::Node& node)
        {
            gui::GuiContext* context = node.GetContext();
            if (context == nullptr)
                return false;
            gui::Node* target = nullptr;
            if (node.CanTakeFocus())
                target = &node;
            else
            {
                core::Array<gui::Node*> focusable;
                node.CollectFocusableNodes(&focusable);
                // The first focusable descendant is only a suggestion, null when there is none;
                // EntryFocus makes the final choice.
                target = node.EntryFocus(focusable.IsEmpty() ? nullptr : focusable[0]);
            }
            if (target == nullptr)
                return false;
            context->SetFocus(target);
            // SetFocus may not end on the target, so success is read back from the context.
            return context->GetFocused() == target;
        }
    } // namespace

    // ---- Screen ----

    Screen::Screen()
    {
        SetTag("screen");
        SetNavScope(kNavScopeContain);
        SetKeepsFocusOnPress(true);
        // The event is passed on only while the screen belongs to a stack; one that is leaving has
        // already lost its m_stack.
        AddEventListener(gui::event::kEntered, [this](gui::GuiEvent&) {
            if (m_stack != nullptr)
                DispatchCustomEvent("screenshown", "");
        });
    }

    Screen::~Screen() = default;

    // Makes a changed flag take effect at once. Off a stack the flag is just stored, and the
    // UpdateScreens call in Push picks it up later.
    void Screen::UpdateStack()
    {
        if (m_stack != nullptr)
            m_stack->UpdateScreens();
    }

    void Screen::SetCovers(bool covers)
    {
        m_covers = covers;
        UpdateStack();
    }

    void Screen::SetBlocks(bool blocks)
    {
        m_blocks = blocks;
        UpdateStack();
    }

    void Screen::SetPauses(bool pauses)
    {
        m_pauses = pauses;
        UpdateStack();
    }

    // ---- ScreenStack ----

    ScreenStack::ScreenStack()
    {
        SetTag("screens");
        DisplayAsStack(*this);
        AddCommandHandler("back", [this]() { return Back(); });
    }

    ScreenStack::~ScreenStack()
    {
        // A screen can outlive the stack through references held elsewhere, so its plain back
        // pointer is cleared here.
        for (core::Ref<Screen>& screen : m_screens)
        {
            if (screen.Get() != nullptr && screen->m_stack == this)
                screen->m_stack = nullptr;
        }
    }

    Screen* ScreenStack::Top() const
    {
        return m_screens.IsEmpty() ? nullptr : m_screens[m_screens.Size() - 1].Get();
    }

    // Returns null, with the stack unchanged, for a null node, one that does not fit, or a screen
    // that is already on a stack, this one included.
    Screen* ScreenStack::Push(gui::Node* node)
    {
        if (node == nullptr || !FitsAsScreen(*node))
            return nullptr;
        core::Ref<Screen> screen;
        if (Screen* given = core::Cast<Screen>(static_cast<core::Object*>(node)))
        {
            if (given->m_stack != nullptr)
                return nullptr;
            screen = core::Ref<Screen>(given);
        }
        else
        {
            screen = gui::MakeChild<Screen>(*this);
            DisplayAsStack(*screen);
            screen->AddChild(node);
        }
        // A screen still leaving this stack comes back as a fresh child.
        if (screen->GetParent() == this && screen->IsLeaving())
            RemoveChild(screen.Get());
        // Clear can take a screen out while it is covered, which leaves it invisible and marked as
        // covered. Resetting the state here lets it start as a visible top screen.
        screen->m_stack = this;
        screen->m_isCovered = false;
        screen->SetInert(false);
        screen->SetVisible(true);
        m_screens.PushBack(screen);
        // The flag sends AddChild straight to the base class, so the screen is not considered for
        // another Push.
        m_inPush = true;
        AddChild(screen.Get());
        m_inPush = false;
        BeginPushTransition();
        UpdateScreens();
        FocusScreen(screen.Get());
        screen->DispatchCustomEvent("screenenter", "");
        screen->Enter();
        return screen.Get();
    }

    // Adding a free screen as a plain child, as markup may do, becomes a Push so that it enters
    // the list too. Other nodes, and screens that are leaving or already on a stack, are added as
    // ordinary children.
    gui::Node* ScreenStack::AddChild(gui::Node* child)
    {
        if (!m_inPush && child != nullptr)
        {
            Screen* screen = core::Cast<Screen>(static_cast<core::Object*>(child));
            if (screen != nullptr && screen->m_stack == nullptr && !screen->IsLeaving())
            {
                Push(screen);
                return this;
            }
        }
        UIWidget::AddChild(child);
        return this;
    }

    void ScreenStack::BeginPushTransition()
    {
        m_pushPending = true;
        gui::TransitionRunner* runner = GetTransitionRunner();
        if (runner == nullptr)
        {
            // With no runner nothing would clear the flag later, and Back would keep refusing.
            m_pushPending = false;
            return;
        }
        // The callback holds a counted reference, so the stack is still alive when it runs.
        runner->Add([stack = core::Ref<ScreenStack>(this)]() { stack->m_pushPending = false; });
    }

    // The list must not be empty. The caller has to run UpdateScreens afterwards, since the
    // screens below are not touched here.
    void ScreenStack::RemoveTop()
    {
        // Keeps the screen alive through the event and Leave after the list has dropped its
        // reference.
        core::Ref<Screen> top = m_screens[m_screens.Size() - 1];
        m_screens.PopBack();
        top->m_stack = nullptr;
        top->DispatchCustomEvent("screenleave", "");
        top->Leave();
    }

    bool ScreenStack::Pop()
    {
        if (m_screens.IsEmpty())
            return false;
        RemoveTop();
        UpdateScreens();
        if (Screen* top = Top())
            FocusScreen(top);
        return true;
    }

    void ScreenStack::Clear()
    {
        // The size is tested again each round, so a screen pushed by a leave handler is removed as
        // well. The states are updated once, at the end, which also ends a pause.
        while (!m_screens.IsEmpty())
            RemoveTop();
        UpdateScreens();
    }

    bool ScreenStack::FitsAsScreen(const gui::Node& node) const
    {
        // A node that is not a screen joins a screen made for it, a level below the stack.
        return node.FitsUnder(*this, core::Cast<Screen>(static_cast<const core::Object*>(&node)) != nullptr ? 0 : 1);
    }

    // The checks Push makes are done first, so a refused node does not cost the stack its current
    // top. On an empty stack this is a plain Push.
    Screen* ScreenStack::Replace(gui::Node* node)
    {
        if (node == nullptr)
            return nullptr;
        if (Screen* given = core::Cast<Screen>(static_cast<core::Object*>(node)); given != nullptr && given->m_stack != nullptr)
            return nullptr;
        if (!FitsAsScreen(*node))
            return nullptr;
        // The node may be held only by the screen being replaced.
        core::Ref<gui::Node> keep(node);
        if (!m_screens.IsEmpty())
            RemoveTop();
        return Push(node);
    }

    bool ScreenStack::Back()
    {
        Screen* top = Top();
        // The bottom screen stays: with two screens Back can pop one, with one it returns false.
        // It also refuses while a push transition is pending, or when the top has m_back off.
        if (top == nullptr || !top->m_back || m_screens.Size() < 2 || m_pushPending)
            return false;
        return Pop();
    }

    void ScreenStack::UpdateScreens()
    {
        bool blocked = false;
        bool covered = false;
        bool paused = false;
        // Events may run handlers that change the list: walk a copy of the references.
        core::Array<core::Ref<Screen>> screens = m_screens;
        // Walks from the top down and applies the flags before merging in the screen's own, so a
        // screen affects only those below it. With A at the bottom, B blocking and C on top
        // covering: C stays active, B is hidden but not inert, and A is both hidden and inert.
        for (usize i = screens.Size(); i-- > 0;)
        {
            Screen& screen = *screens[i];
            screen.SetInert(blocked);
            if (covered != screen.m_isCovered)
            {
                // Stored before the event, so an update started by a handler does not announce the
                // same change again.
                screen.m_isCovered = covered;
                screen.SetVisible(!covered);
                screen.DispatchCustomEvent(covered ? "screenhidden" : "screenrevealed", "");
            }
            blocked = blocked || screen.m_blocks;
            covered = covered || screen.m_covers;
            paused = paused || screen.m_pauses;
        }
        // One pausing screen anywhere in the stack is enough, and the handler and event fire only
        // when the combined state flips.
        if (paused != m_isPaused)
        {
            m_isPaused = paused;
            if (m_pauseHandler)
                m_pauseHandler(paused);
            DispatchCustomEvent("pausechange", paused ? "paused" : "running");
        }
    }

    void ScreenStack::FocusScreen(Screen* screen)
    {
        if (FocusInto(*screen))
            return;
        // When nothing inside accepts focus, the screen itself is given it, so focus does not stay
        // on a screen below.
        if (gui::GuiContext* context = GetContext())
            context->SetFocus(screen);
    }

    bool ScreenStack::PassesPointer(core::Float2 point)
    {
        // Only the top screen's m_blocks is looked at. Otherwise the pointer passes where the
        // context finds no target, or when there is no context.
        if (Screen* top = Top(); top != nullptr && top->m_blocks)
            return false;
        gui::GuiContext* context = GetContext();
        if (context == nullptr)
            return true;
        return !context->IsPointerTargetAt(point);
    }

    core::Ref<gui::Node> ScreenStack::BuildDocument(core::StringView name)
    {
        gui::Gui* owner = GetGui();
        gui::MarkupSource* source = owner != nullptr ? owner->GetMarkupSource() : nullptr;
        if (source == nullptr)
            return core::Ref<gui::Node>();
        core::WideString markup;
        if (!source->FindMarkup(name, markup))
            return core::Ref<gui::Node>();
        gui::MarkupBuilder builder(MemoryAllocator(), GetImageSourceCache(), GetFontSet(), gui::LengthContext{});
        // A source was found, so owner is known to be non-null from here on.
        builder.SetElementFactory(&owner->GetElementFactory());
        if (GetSceneRoot() != nullptr)
            builder.SetDataContext(*owner->GetStoreRef());
        // The document joins the stack's tree, inside a screen when its root is none: a stack in a
        // deep document keeps its screens within the depth every walk over the tree is sized for.
        return builder.Build(markup.View(), gui::MarkupBuilder::DepthUnder(this, 1));
    }

    Screen* ScreenStack::PushDocument(core::StringView name)
    {
        // The local reference owns the built tree until Push has attached it; a failed build gives
        // null without touching the stack.
        core::Ref<gui::Node> built = BuildDocument(name);
        return built.Get() != nullptr ? Push(built.Get()) : nullptr;
    }

    Screen* ScreenStack::ReplaceDocument(core::StringView name)
    {
        core::Ref<gui::Node> built = BuildDocument(name);
        return built.Get() != nullptr ? Replace(built.Get()) : nullptr;
    }
} // namespace gamegui
