// UIWidget base behaviour: classes, id and tag, position in set, accessibility texts, context
// menu, drag source; and the MarkupChildHost.

#include "Gui/GuiContext.h"
#include "Gui/Node.h"
#include "Gui/Widgets/Menus.h"

#include <algorithm>

namespace gui
{
    namespace
    {
        bool IsAsciiSpace(char c) { return c == ' ' || (c >= 9 && c <= 13); }

        core::StringView Trim(core::StringView text)
        {
            usize begin = 0, end = text.Size();
            while (begin < end && IsAsciiSpace(text[begin]))
                ++begin;
            while (end > begin && IsAsciiSpace(text[end - 1]))
                --end;
            return text.SubStr(begin, end - begin);
        }

        template <class F>
        void ForEachWord(core::StringView text, F&& f)
        {
            // Read through the pointer: every index is inside the view by the loop bounds.
            const char* const data = text.Data();
            const usize size = text.Size();
            usize i = 0;
            while (i < size)
            {
                while (i < size && IsAsciiSpace(data[i]))
                    ++i;
                const usize start = i;
                while (i < size && !IsAsciiSpace(data[i]))
                    ++i;
                if (i > start)
                    f(core::StringView(data + start, i - start));
            }
        }

        bool SameText(const core::WideString& a, core::StringView b) { return a.Size() == b.Size() && a.View() == b; }
    } // namespace

    // ---- classes, id and tag ----

    bool UIWidget::HasClass(core::StringView name) const
    {
        for (usize i = 0; i < m_classes.Size(); ++i)
            if (SameText(m_classes[i], name))
                return true;
        return false;
    }

    isize UIWidget::FindClass(core::StringView name)
    {
        for (usize i = 0; i < m_classes.Size(); ++i)
        {
            ++m_namesExamined;
            if (SameText(m_classes[i], name))
                return static_cast<isize>(i);
        }
        return -1;
    }

    bool UIWidget::AddClass(core::StringView name)
    {
        if (name.IsEmpty() || FindClass(name) >= 0)
            return true;
        if (m_classes.Size() >= kMaxClasses)
            return false;
        m_classes.PushBack(core::WideString(name));
        MarkIdentityChanged();
        MarkStyleDirty(true);
        InvalidateLayout();
        return true;
    }

    namespace
    {
        // The key of a widget's share for the class names it holds.
        const char kClassNamesKey = 0;
    } // namespace

    u64 UIWidget::GetClassBytes() const
    {
        u64 bytes = 0;
        for (const core::WideString& name : m_classes)
            bytes += name.Size();
        return bytes;
    }

    core::ErrorCode UIWidget::ScriptAddClass(core::StringView name)
    {
        if (name.IsEmpty() || FindClass(name) >= 0)
            return core::ErrorCode::Ok;
        // The script is charged for the names it hands over, not for those a document set.
        const u64 held = GetScriptTextHeld(&kClassNamesKey);
        if (m_classes.Size() >= kMaxClasses || !ScriptTextFits(&kClassNamesKey, held + name.Size()))
            return core::ErrorCode::OutOfMemory;
        static_cast<void>(AddClass(name));
        ChargeScriptText(&kClassNamesKey, held + name.Size());
        return core::ErrorCode::Ok;
    }

    void UIWidget::ScriptRemoveClass(core::StringView name)
    {
        // A removed name gives back its bytes, whoever set it: the share never outgrows the names.
        const u64 held = GetScriptTextHeld(&kClassNamesKey);
        const bool had = FindClass(name) >= 0;
        RemoveClass(name);
        const u64 freed = had ? name.Size() : 0;
        ChargeScriptText(&kClassNamesKey, held > freed ? held - freed : 0);
    }

    core::ErrorCode UIWidget::ScriptToggleClass(core::StringView name)
    {
        if (FindClass(name) >= 0)
        {
            ScriptRemoveClass(name);
            return core::ErrorCode::Ok;
        }
        return ScriptAddClass(name);
    }

    void UIWidget::RemoveClass(core::StringView name)
    {
        const isize at = FindClass(name);
        if (at < 0)
            return;
        m_classes.RemoveAt(static_cast<usize>(at));
        MarkIdentityChanged();
        MarkStyleDirty(true);
        InvalidateLayout();
    }

    void UIWidget::AddClasses(core::StringView text)
    {
        // Room for every word at once: a class list is written mostly here, from markup, and an
        // exact block is smaller than the one growth would start with. The words of a short
        // list are found in one scan and kept for the adding; a longer one is scanned again.
        constexpr usize kHeldWords = 8;
        core::StringView held[kHeldWords];
        usize words = 0;
        ForEachWord(text, [&](core::StringView word) {
            if (words < kHeldWords)
                held[words] = word;
            ++words;
        });
        if (words == 0)
            return;
        const usize room = m_classes.Size() < kMaxClasses ? kMaxClasses - m_classes.Size() : 0;
        if (m_classes.Size() + std::min(words, room) > m_classes.Capacity())
            m_classes.Reserve(m_classes.Size() + std::min(words, room));
        // The node is marked once for the whole list: the marks only set flags, so one set after
        // the last word leaves what one set per word leaves.
        bool added = false;
        const auto add = [this, &added](core::StringView word) {
            if (m_classes.Size() >= kMaxClasses || FindClass(word) >= 0)
                return;
            m_classes.PushBack(core::WideString(word));
            added = true;
        };
        if (words <= kHeldWords)
            for (usize i = 0; i < words; ++i)
                add(held[i]);
        else
            ForEachWord(text, add);
        if (!added)
            return;
        MarkIdentityChanged();
        MarkStyleDirty(true);
        InvalidateLayout();
    }

    void UIWidget::StartListsIn(core::Allocator* allocator)
    {
        if (m_children.Capacity() == 0)
            m_children = core::Array<core::Ref<Node>>(allocator);
        if (m_attributes.Capacity() == 0)
            m_attributes = core::Array<MarkupAttribute>(allocator);
        if (m_inlineDeclarations.Capacity() == 0)
            m_inlineDeclarations = core::Array<InlineDeclaration>(allocator);
        if (m_styledProperties.Capacity() == 0)
            m_styledProperties = core::Array<StyledPropertyRecord>(allocator);
        if (m_classes.Capacity() == 0)
            m_classes = core::Array<core::WideString>(allocator);
    }

    void UIWidget::RemoveClasses(core::StringView text)
    {
        ForEachWord(text, [this](core::StringView word) { RemoveClass(word); });
    }

    bool UIWidget::ToggleClass(core::StringView name)
    {
        const isize at = FindClass(name);
        if (at < 0)
        {
            if (name.IsEmpty())
                return true;
            if (m_classes.Size() >= kMaxClasses)
                return false;
            m_classes.PushBack(core::WideString(name));
        }
        else
            m_classes.RemoveAt(static_cast<usize>(at));
        MarkIdentityChanged();
        MarkStyleDirty(true);
        InvalidateLayout();
        return true;
    }

    void UIWidget::SetTag(core::StringView tag)
    {
        m_tag = tag;
        MarkIdentityChanged();
        MarkStyleDirty(true);
        InvalidateLayout();
    }

    void UIWidget::SetId(core::StringView id)
    {
        m_id = id;
        MarkIdentityChanged();
        MarkStyleDirty(true);
        InvalidateLayout();
    }

    WidgetRareState& UIWidget::WidgetRare()
    {
        if (!m_widgetRare)
            m_widgetRare = core::MakeUnique<WidgetRareState>(core::DefaultAllocator());
        return *m_widgetRare;
    }

    const WidgetRareState& UIWidget::WidgetRareOrEmpty() const
    {
        static const WidgetRareState kEmpty{};
        return m_widgetRare ? *m_widgetRare : kEmpty;
    }

    void UIWidget::SetWidgetRareText(core::WideString WidgetRareState::* field, core::StringView text)
    {
        if (m_widgetRare || !text.IsEmpty())
            WidgetRare().*field = text;
    }

    void UIWidget::GetPositionInSet(u32* position, u32* setSize)
    {
        Node* parent = GetParent();
        if (parent == nullptr)
        {
            *position = 1;
            *setSize = 1;
            return;
        }
        if (m_setPositionParent != parent || m_setPositionGeneration != parent->GetChildrenGeneration())
        {
            u32 count = 0;
            for (u64 i = 0; i < parent->GetChildCount(); ++i)
                if (core::Cast<UIWidget>(static_cast<core::Object*>(parent->GetChild(i))) != nullptr)
                    ++count;
            u32 at = 0;
            for (u64 i = 0; i < parent->GetChildCount(); ++i)
                if (UIWidget* w = core::Cast<UIWidget>(static_cast<core::Object*>(parent->GetChild(i))))
                {
                    w->m_positionInSet = ++at;
                    w->m_setSize = count;
                    w->m_setPositionParent = parent;
                    w->m_setPositionGeneration = parent->GetChildrenGeneration();
                }
        }
        *position = m_positionInSet;
        *setSize = m_setSize;
    }

    // ---- accessibility texts ----

    void UIWidget::SetRole(const core::WideString& role)
    {
        SetWidgetRareText(&WidgetRareState::role, role.View());
        MarkAccessibilityDirty();
    }

    void UIWidget::SetAriaLabel(const core::WideString& text)
    {
        SetWidgetRareText(&WidgetRareState::ariaLabel, text.View());
        MarkAccessibilityDirty();
    }

    void UIWidget::SetAriaLabelledBy(const core::WideString& ids)
    {
        SetWidgetRareText(&WidgetRareState::ariaLabelledBy, ids.View());
        MarkAccessibilityDirty();
    }

    void UIWidget::SetAriaDescribedBy(const core::WideString& ids)
    {
        SetWidgetRareText(&WidgetRareState::ariaDescribedBy, ids.View());
        MarkAccessibilityDirty();
    }

    void UIWidget::SetAriaControls(const core::WideString& ids)
    {
        SetWidgetRareText(&WidgetRareState::ariaControls, ids.View());
        MarkAccessibilityDirty();
    }

    void UIWidget::SetAriaHidden(bool hidden)
    {
        m_ariaHidden = hidden;
        MarkAccessibilityDirty();
    }

    // ---- context menu ----

    void UIWidget::SetContextMenu(const core::WideString& id)
    {
        if (WidgetRareOrEmpty().contextMenu == id)
            return;
        // Not equal to the empty text of a missing rare state, so the state is made.
        WidgetRareState& rare = WidgetRare();
        rare.contextMenu = id;
        rare.contextMenuNode = NodeHandle();
    }

    void UIWidget::OnContextMenu(GuiEvent* event)
    {
        if (!WidgetRareOrEmpty().contextMenu.IsEmpty() && OpenContextMenu(event))
            event->handled = true;
    }

    bool UIWidget::OpenContextMenu(GuiEvent* event)
    {
        // The cached menu counts only while it is still in this widget's tree; a removed one is
        // never opened (and the weak handle keeps nothing alive).
        Node* root = GetRoot();
        WidgetRareState& rare = WidgetRare();
        Menu* menu = core::Cast<Menu>(static_cast<core::Object*>(rare.contextMenuNode.Resolve()));
        if (menu != nullptr && (root == nullptr || static_cast<Node*>(menu)->GetRoot() != root))
            menu = nullptr;
        if (menu == nullptr)
        {
            rare.contextMenuNode = NodeHandle();
            Node* found = root != nullptr ? root->FindById(rare.contextMenu) : nullptr;
            menu = core::Cast<Menu>(static_cast<core::Object*>(found));
            if (menu == nullptr)
                return false;
            rare.contextMenuNode = static_cast<Node*>(menu)->GetHandle();
        }
        GuiContext* context = GetContext();
        if (context == nullptr)
            return false;
        Float2 at;
        if (const auto* pointer = dynamic_cast<const PointerEvent*>(event))
            at = pointer->position;
        const Float2 local = root != nullptr ? root->ScreenToLocal(at) : at;
        PopupOptions options;
        options.useAnchorRect = true;
        options.anchorRect = Rect{local.x, local.y, 0.0f, 0.0f};
        options.takesFocus = true;
        // Closed, the menu goes back where it was declared, so the next press finds it there.
        options.returnToParent = true;
        context->OpenPopup(this, menu, static_cast<PopupOptions&&>(options));
        return true;
    }

    // ---- drag source ----

    void UIWidget::SetDragMode(core::StringView text)
    {
        const core::StringView mode = Trim(text);
        m_dragMode = mode == core::StringView("none") ? 1 : mode == core::StringView("block") ? 2 : 0;
    }

    // ---- MarkupChildHost ----

    MarkupChildHost::MarkupChildHost() { SetDisplayed(false); }

    MarkupChildHost::MarkupChildHost(core::Function<void(MarkupChildHost*)> fn)
        : m_fn(static_cast<core::Function<void(MarkupChildHost*)>&&>(fn))
    {
        SetDisplayed(false);
    }

    void MarkupChildHost::OnChildrenChanged()
    {
        // The function takes the children away, which tells the host again: that is no new batch.
        if (!m_fn || m_held || m_handing || GetChildCount() == 0)
            return;
        core::Ref<MarkupChildHost> hold(this);
        m_handing = true;
        m_fn(this);
        m_handing = false;
    }

    core::Array<core::Ref<Node>> MarkupChildHost::TakeChildren()
    {
        // Removing them from the front one at a time would shift the rest each time.
        core::Array<core::Ref<Node>> children;
        children.Reserve(static_cast<usize>(GetChildCount()));
        for (u64 i = 0; i < GetChildCount(); ++i)
            children.PushBack(core::Ref<Node>(GetChild(i)));
        RemoveAllChildren();
        return children;
    }

    void MarkupChildHost::SetHeld(bool held)
    {
        m_held = held;
        if (!held)
            OnChildrenChanged();
    }
} // namespace gui
