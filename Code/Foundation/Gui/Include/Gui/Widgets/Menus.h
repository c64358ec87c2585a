#pragma once
// The menus, the menu bar and the menu rows. Skeletons: each has its base, its style tag and its
// reflected record; their behaviour is filled in by the widget code.

#include "Core/Function.h"
#include "Gui/Node.h"

namespace gui
{
    // Simple lower-casing of Latin, Latin Extended-A, Greek and Cyrillic capitals for type-ahead.
    u32 FoldCase(u32 codepoint);
    // Whether the text begins with the prefix, code point by code point after FoldCase.
    bool StartsWithCaseless(core::StringView text, core::StringView prefix);

    // The prefix typed for a type-ahead search; a pause over one second starts a new one.
    class TypeAheadBuffer
    {
    public:
        // Appends the text and finds the row to go to: a letter typed again and again cycles
        // through the rows it begins, a longer prefix refines the current match; -1 for none.
        // `label` gives the text to match of a row (empty for rows that cannot be chosen).
        i32 Find(core::StringView text, f32 time, i32 count, i32 current,
                 const core::Function<core::StringView(i32)>& label);
        core::StringView Buffer() const { return m_buffer.View(); }
        void Clear() { m_buffer.Clear(); }

    private:
        core::WideString m_buffer;
        f32 m_lastTime = -10.0f;
    };

    // A pop-up menu.
    class Menu : public UIWidget
    {
        CORE_REFLECTED_OBJECT(Menu, "rtti::gui")
        Menu();
    };

    // A bar of menus.
    class MenuBar : public UIWidget
    {
        CORE_REFLECTED_OBJECT(MenuBar, "rtti::gui")
        MenuBar();
    };

    // Base of the rows of a menu.
    class MenuRow : public UIWidget
    {
    public:
        const core::TypeInfo* GetType() const override;
    };

    // A menu entry.
    class MenuItem : public MenuRow
    {
        CORE_REFLECTED_OBJECT(MenuItem, "rtti::gui")
        MenuItem();
    };

    // A line between menu entries.
    class MenuSeparator : public MenuRow
    {
        CORE_REFLECTED_OBJECT(MenuSeparator, "rtti::gui")
        MenuSeparator();
    };
} // namespace gui

namespace core
{
    template <>
    const TypeInfo* TypeInfoOf<gui::MenuRow>();
} // namespace core
