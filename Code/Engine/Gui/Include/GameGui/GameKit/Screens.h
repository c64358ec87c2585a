#pragma once
// Screens and the screen stack: full-size GUI pages laid over each other. The stack decides which
// pages show and which take input, reports whether the game below should pause (it pauses
// nothing itself), moves focus to the top page, answers the "back" command, and raises custom
// events on every change: "screenenter", "screenshown", "screenleave", "screenhidden" and
// "screenrevealed" on the screen, "pausechange" ("paused" or "running") on the stack.

#include "Core/Containers/Array.h"
#include "Core/Function.h"
#include "Gui/Node.h"

namespace gamegui
{
    class ScreenStack;

    // One page; element tag "screen". Free (no stack) or held by exactly one stack.
    class Screen final : public gui::UIWidget
    {
        CORE_REFLECTED_OBJECT(Screen, "rtti::gui::gamekit")

        Screen();
        ~Screen() override;

        bool GetCovers() const { return m_covers; }
        bool GetBlocks() const { return m_blocks; }
        bool GetPauses() const { return m_pauses; }
        // Each stores the flag, then updates the stack that holds the screen.
        void SetCovers(bool covers);
        void SetBlocks(bool blocks);
        void SetPauses(bool pauses);
        // "pop" while back may pop the screen, else "none".
        core::StringView GetBack() const { return m_back ? "pop" : "none"; }
        // Exactly "none" turns back off; any other text turns it on. The stack is not updated.
        void SetBack(core::StringView text) { m_back = !(text == "none"); }
        bool AllowsBack() const { return m_back; }
        // A screen above covers this one.
        bool IsCovered() const { return m_isCovered; }
        ScreenStack* GetStack() const { return m_stack; }

    private:
        friend class ScreenStack;
        void UpdateStack();

        // The stack whose list holds this screen (not owned); the stack clears it.
        ScreenStack* m_stack = nullptr;
        bool m_covers = false;
        bool m_blocks = true;
        bool m_pauses = false;
        bool m_back = true;
        bool m_isCovered = false;
    };

    // The stack of pages; element tag "screens". Holds one reference per screen, bottom first.
    class ScreenStack final : public gui::UIWidget
    {
        CORE_REFLECTED_OBJECT(ScreenStack, "rtti::gui::gamekit")

        ScreenStack();
        // Clears the stack field of every screen still listed, so a screen held elsewhere never
        // reaches a freed stack; raises no event.
        ~ScreenStack() override;

        // Pushes a free screen, or a new screen wrapping any other node; null (nothing changed)
        // for a screen already in a stack, a null node or one too deep to join the stack.
        Screen* Push(gui::Node* node);
        // Builds the GUI document named by its Guid text and pushes it; null when nothing builds.
        Screen* PushDocument(core::StringView name);
        // Removes the top (no update in between), then pushes.
        Screen* Replace(gui::Node* node);
        Screen* ReplaceDocument(core::StringView name);
        // Removes the top; false when empty.
        bool Pop();
        // Removes every screen, top first.
        void Clear();
        // Pops when the top allows it, more than one screen is held and no push waits for its
        // GUI frame.
        bool Back();
        Screen* Top() const;
        i32 Count() const { return static_cast<i32>(m_screens.Size()); }
        Screen* At(i32 index) const { return m_screens[static_cast<usize>(index)].Get(); }
        bool IsPaused() const { return m_isPaused; }
        bool IsPushPending() const { return m_pushPending; }
        // Replaces the pause handler; it receives the new paused state.
        void SetPauseHandler(core::Function<void(bool)> handler) { m_pauseHandler = static_cast<core::Function<void(bool)>&&>(handler); }
        // False when the top blocks; otherwise true unless the point (screen coordinates) is
        // over a node of this tree that takes pointer input.
        bool PassesPointer(core::Float2 point);

        // A free screen that is not leaving is pushed; anything else is added as a plain child.
        gui::Node* AddChild(gui::Node* child) override;

        // The built root of the named document, or null (no markup source or builder, no such
        // document, markup that does not build).
        core::Ref<gui::Node> BuildDocument(core::StringView name);
        // Walks the screens top down: inert below a blocking screen, hidden below a covering one;
        // reports the pause state when it changed.
        void UpdateScreens();

    private:
        // Whether the node (or the screen made for it) stays within the tree's levels here.
        bool FitsAsScreen(const gui::Node& node) const;
        void RemoveTop();
        void BeginPushTransition();
        void FocusScreen(Screen* screen);

        core::Array<core::Ref<Screen>> m_screens;
        bool m_isPaused = false;
        bool m_pushPending = false;
        bool m_inPush = false;
        core::Function<void(bool)> m_pauseHandler;
    };
} // namespace gamegui
