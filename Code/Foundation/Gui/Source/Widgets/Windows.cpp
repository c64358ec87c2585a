/*
 * Runs movable windows inside the widget tree and the message boxes built on them. Drag handles
 * turn pointer events into small deltas, which Window applies as moves or resizes and then limits
 * so the title bar stays in reach. Showing a window either opens a modal popup through the
 * GuiContext or adds a plain child; both ways of closing lead to MarkClosed and then OnClosed.
 * MessageBox adds buttons, turns a request to close into an answer, and goes back to its old place
 * in the tree afterwards. Callbacks may drop the last reference, so code that calls out takes a
 * Hold first.
 */
#include "Gui/Widgets/Windows.h"

#include "Gui/GuiContext.h"
#include "Gui/GuiEvent.h"
#include "Gui/GuiReflection.h"
#include "Gui/ValueStore.h"
#include "Gui/Widgets/TextWidgets.h"
#include "GuiTypeRecord.h"
#include "WidgetPaint.h"

#include <algorithm>
#include <cmath>

namespace gui
{
    namespace
    {
        constexpr u8 kCursorResizeDiagonal = 14, kCursorResizeOtherDiagonal = 15;
        // How much of the title bar a user drag leaves inside the parent's content box.
        constexpr f32 kReachableTitle = 24.0f;


        // Writes the size into the computed style as well as the node, so that a layout reading
        // the style's width and height finds the same numbers. The style is copied, changed and
        // set back whole, which keeps its other fields.
        void StyleSize(Node* node, Float2 size)
        {
            ComputedStyle style = *node->GetComputedStyle();
            style.width = Length::Px(size.x);
            style.height = Length::Px(size.y);
            node->SetComputedStyle(style);
            node->SetSize(size);
        }
    } // namespace

    // ---- drag handle ----

    const core::TypeInfo* DragHandle::GetType() const { return core::TypeInfoOf<DragHandle>(); }

    void DragHandle::OnMouseDown(GuiEvent* event)
    {
        const PointerEvent* pointer = static_cast<const PointerEvent*>(event);
        if (pointer == nullptr)
            return;
        event->handled = true;
        core::Ref<DragHandle> hold = paint::Hold(this);
        // Runs for any button and whether or not dragging is enabled; the drag itself needs button
        // 0 and m_enabled. The hold above keeps the members written below valid if the callback
        // lets go of the handle.
        if (m_onDragStart)
            m_onDragStart(event);
        if (pointer->button == 0 && m_enabled)
        {
            m_dragging = true;
            m_moved = false;
            m_lastPointer = pointer->position;
        }
    }

    void DragHandle::OnMouseMove(GuiEvent* event)
    {
        const PointerEvent* pointer = static_cast<const PointerEvent*>(event);
        if (!m_dragging || pointer == nullptr)
            return;
        // The step since the last event, not the distance from the press: going from (100, 50) to
        // (103, 48) reports (3, -2). Handlers therefore add it to the current position.
        const Float2 delta{pointer->position.x - m_lastPointer.x, pointer->position.y - m_lastPointer.y};
        m_lastPointer = pointer->position;
        // A press and release without movement leaves this false, so EndDrag reports nothing for a
        // plain click.
        if (delta.x != 0.0f || delta.y != 0.0f)
            m_moved = true;
        core::Ref<DragHandle> hold = paint::Hold(this);
        if (m_onDrag)
            m_onDrag(delta);
    }

    void DragHandle::EndDrag()
    {
        // The state is read and cleared before the callback, so a second release or a cancel
        // arriving from inside it finds no drag and does not report twice.
        const bool moved = m_dragging && m_moved;
        m_dragging = false;
        m_moved = false;
        if (moved && m_onDragEnd)
        {
            core::Ref<DragHandle> hold = paint::Hold(this);
            m_onDragEnd();
        }
    }

    void DragHandle::OnMouseUp(GuiEvent*) { EndDrag(); }

    // A cancelled pointer ends the drag as a release does: the distance already moved stays and
    // the end callback still runs.
    void DragHandle::OnPointerCancel(GuiEvent*) { EndDrag(); }

    // ---- grip ----

    const core::TypeInfo* WindowGrip::GetType() const { return core::TypeInfoOf<WindowGrip>(); }

    WindowGrip::WindowGrip() { SetTag("grip"); }

    void WindowGrip::SetColor(const core::Color& color)
    {
        m_color = color;
        InvalidateLayout();
    }

    void WindowGrip::DrawContent(GuiCanvas* canvas, const Rect&)
    {
        const Rect r = GetLocalRect();
        const f32 right = r.x + r.width, bottom = r.y + r.height;
        const bool rtl = IsRightToLeft();
        // Mirrors an x position inside the rectangle for right-to-left layouts: with r.x 0 and
        // width 16, 13 becomes 3. The strokes then lean into the left corner, where ArrangeParts
        // puts the grip.
        auto x = [&](f32 p) { return rtl ? 2.0f * r.x + r.width - p : p; };
        // Three parallel diagonals, each longer than the last. For b = 4 the line runs from 3 left
        // of and 7 above the corner to 7 left of and 3 above it.
        for (f32 b : {4.0f, 8.0f, 12.0f})
        {
            const Float2 stroke[2] = {{x(right - 3.0f), bottom - 3.0f - b}, {x(right - 3.0f - b), bottom - 3.0f}};
            paint::StrokePolyline(canvas, stroke, 2, m_color, 1.2f);
        }
    }

    // ---- close button ----

    const core::TypeInfo* WindowCloseButton::GetType() const { return core::TypeInfoOf<WindowCloseButton>(); }

    WindowCloseButton::WindowCloseButton()
    {
        SetTag("close");
        SetFocusable(false);
    }

    void WindowCloseButton::DrawContent(GuiCanvas* canvas, const Rect&)
    {
        const Rect r = GetContentRect();
        // Half the shorter side keeps the cross square: a 20 by 12 content box gives arms that
        // span 12 by 12 around its centre.
        const f32 c = std::min(r.width, r.height) * 0.5f;
        const f32 cx = r.x + r.width * 0.5f, cy = r.y + r.height * 0.5f;
        const Float2 a[2] = {{cx - c, cy - c}, {cx + c, cy + c}};
        const Float2 b[2] = {{cx + c, cy - c}, {cx - c, cy + c}};
        paint::StrokePolyline(canvas, a, 2, GetTextColor(), 1.5f);
        paint::StrokePolyline(canvas, b, 2, GetTextColor(), 1.5f);
    }

    void WindowCloseButton::OnMouseDown(GuiEvent* event)
    {
        // Taken here so the title bar under it starts no drag and does not raise the window; the
        // click arrives through the button's own click handling.
        const PointerEvent* pointer = static_cast<const PointerEvent*>(event);
        if (pointer != nullptr && pointer->button == 0)
            event->handled = true;
    }

    // ---- window ----

    namespace
    {
        // GetTitle is not const, while the title property in DescribeType is given a getter that
        // takes a const Window.
        core::StringView WindowTitleOf(const Window& window) { return const_cast<Window&>(window).GetTitle(); }
    } // namespace

    // Builds the parts once; later changes hide or restyle them but do not replace them. The grip
    // is added after the content it overlaps, and the part styles come last because they write to
    // both the title bar and the grip.
    Window::Window()
    {
        SetTag("window");
        {
            // Widget defaults, which a sheet's overflow may override.
            ScopedStyleApply apply(this);
            SetClipChildren(true);
        }
        SetBoxStyle(BoxStyle(m_backgroundColor, 0, 0, 0, 0), false);

        m_titleBar = MakeChild<DragHandle>(*this);
        m_titleBar->SetTag("titlebar");
        {
            ScopedStyleApply apply(m_titleBar.Get());
            ComputedStyle style = *m_titleBar->GetComputedStyle();
            style.flexDirection = 0;
            style.alignItems = 3;
            style.columnGapPx = 6.0f;
            m_titleBar->SetComputedStyle(style);
            m_titleBar->SetPadding({8.0f, 0.0f, 8.0f, 0.0f});
        }
        // The part callbacks capture a bare this. The window already owns its parts, so a counted
        // reference here would make them keep each other alive for good.
        m_titleBar->SetOnDrag([this](Float2 delta) { DragBy(delta); });
        // MoveToBack puts the window at the end of its parent's child list, which raises it above
        // its siblings. Pressing the title bar is enough; no movement is needed.
        m_titleBar->SetOnDragStart([this](GuiEvent*) { MoveToBack(); });
        m_titleBar->SetOnDragEnd([this] {
            if (m_onMoved)
                m_onMoved();
        });
        AddChild(m_titleBar.Get());

        m_titleLabel = MakeChild<Label>(*this);
        {
            ScopedStyleApply apply(m_titleLabel.Get());
            m_titleLabel->SetTextAlignment(3, 1);
            // Presses on the title text pass through to the title bar, so the window can be
            // dragged by its title too.
            m_titleLabel->SetPointerEvents(false);
            ComputedStyle style = *m_titleLabel->GetComputedStyle();
            // The label takes the spare width of the row, which pushes the close button to the far
            // end.
            style.flexGrow = 1.0f;
            m_titleLabel->SetComputedStyle(style);
        }
        m_titleBar->AddChild(m_titleLabel.Get());

        m_closeButton = MakeChild<WindowCloseButton>(*this);
        m_closeButton->SetOnClick([this] {
            // Closing can drop the last reference to the window, and with it the button that owns
            // this running lambda.
            core::Ref<Window> hold = paint::Hold(this);
            RequestClose();
        });
        m_titleBar->AddChild(m_closeButton.Get());

        m_content = MakeChild<UIWidget>(*this);
        {
            ScopedStyleApply apply(m_content.Get());
            m_content->SetClipChildren(true);
        }
        AddChild(m_content.Get());

        m_grip = MakeChild<WindowGrip>(*this);
        m_grip->SetOnDrag([this](Float2 delta) { GripBy(delta); });
        m_grip->SetOnDragStart([this](GuiEvent*) { MoveToBack(); });
        // A finished resize reports through the same callback as a finished move, so a listener
        // has to read both position and size.
        m_grip->SetOnDragEnd([this] {
            if (m_onMoved)
                m_onMoved();
        });
        m_grip->SetCursor(kCursorResizeDiagonal);
        AddChild(m_grip.Get());

        ApplyPartStyles();
    }

    Window::~Window() = default;

    core::StringView Window::GetTitle() { return m_titleLabel->GetText(); }

    void Window::SetTitle(core::StringView title) { m_titleLabel->SetText(title); }

    // Hides or shows the button. Close() does not look at the flag, so code can still close a
    // window that the user can't close from its title bar.
    void Window::SetClosable(bool closable)
    {
        m_closable = closable;
        m_closeButton->SetDisplayed(closable);
    }

    void Window::SetResizable(bool resizable)
    {
        m_resizable = resizable;
        m_grip->SetDisplayed(resizable);
    }

    // Shows the window without blocking the rest, under the parent it already has. True means
    // there was a parent; a window that is already open also returns true and stays where it is.
    bool Window::Open()
    {
        Node* parent = GetParent();
        if (parent == nullptr)
            return false;
        SetDisplayed(true);
        Show(parent, false);
        return true;
    }

    bool Window::OpenModal()
    {
        // A modal window covers the whole tree, so it needs a root other than itself. True says
        // that such a root existed; whether the host accepted the window shows in m_open.
        Node* root = GetRoot();
        if (root == nullptr || root == this)
            return false;
        // A window kept hidden until it is needed (a message box from markup) shows over the tree;
        // one the host refuses stays as it was.
        const bool displayed = IsDisplayed();
        SetDisplayed(true);
        Show(root, true);
        if (!m_open && !displayed)
            SetDisplayed(false);
        return true;
    }

    void Window::Show(Node* anchor, bool modal)
    {
        // An anchor inside the window itself would make the tree a loop, and a second Show would
        // register the popup and the back command twice.
        if (anchor == nullptr || IsInclusiveAncestorOf(anchor) || m_open)
            return;
        if (GetParent() != anchor && !FitsUnder(*anchor))
            return;
        core::Ref<Window> hold = paint::Hold(this);
        // Without a context there is no popup host, so a modal request falls through to the plain
        // child path below.
        GuiContext* context = modal ? anchor->GetContext() : nullptr;
        if (context != nullptr)
        {
            // Asked before any state changes, so a refusal has no flag, position or command
            // handler to undo.
            if (!context->AllowsModal(this))
            {
                OnModalRefused();
                return;
            }
            // Set before OpenPopup, so code that runs while the popup opens already sees an open,
            // modal window.
            m_open = m_modal = true;
            Node* root = anchor->GetRoot();
            CenterIn(root != nullptr ? root : anchor);
            PopupOptions options;
            options.kind = 1; // a dialog: it closes no other popup and the root's "back" leaves it
            options.modal = true;
            options.takesFocus = true;
            options.fit = true;
            options.animateLeave = true;
            options.returnToParent = false;
            // These two callbacks do for a popup what the end of Close() does for a plain window,
            // in the same order: MarkClosed first, OnClosed second.
            options.onDismiss = [this](u8) { MarkClosed(); };
            options.onClosed = [this] { OnClosed(); };
            // The "back" command goes through RequestClose, so a message box answers with its
            // cancel button. Returning true marks the command as dealt with. The id is kept
            // because MarkClosed has to remove the handler, or a reopened window would have two.
            if (CanClose())
                m_backCommandId = AddCommandHandler("back", core::Function<bool()>([this] {
                                                         core::Ref<Window> keep = paint::Hold(this);
                                                         RequestClose();
                                                         return true;
                                                     }));
            context->OpenPopup(anchor, this, static_cast<PopupOptions&&>(options));
            return;
        }
        m_modal = false;
        // Centring comes after the window has joined its anchor, and the move to the end of the
        // child list puts it above the siblings already there.
        anchor->AddChild(this);
        CenterIn(anchor);
        MoveToBack();
        m_open = true;
    }

    void Window::Close()
    {
        // A window that stands in the tree without having been opened still gets removed and
        // reported; one that is neither open nor attached has nothing to close.
        if (!m_open && GetParent() == nullptr)
            return;
        core::Ref<Window> hold = paint::Hold(this);
        if (m_modal)
            if (GuiContext* context = GetContext(); context != nullptr && context->IsPopupOpen(this))
            {
                // The popup's onDismiss and onClosed callbacks run MarkClosed and OnClosed. Going
                // on to the lines below would report the close a second time.
                context->ClosePopup(this, 0);
                return;
            }
        // A plain window leaves the tree before it reports, so m_onClose and the close event run
        // when it no longer has a parent.
        if (GetParent() != nullptr)
            RemoveFromParent();
        MarkClosed();
        OnClosed();
    }

    void Window::MarkClosed()
    {
        core::Ref<Window> hold = paint::Hold(this);
        // Cleared before the callbacks, so one that shows the window again is not turned away by
        // the m_open test in Show.
        m_open = m_modal = false;
        // Zero means no handler is registered, which is the case for plain windows and for those
        // that can't be closed.
        if (m_backCommandId != 0)
        {
            RemoveCommandHandler(m_backCommandId);
            m_backCommandId = 0;
        }
        OnClosing();
        if (m_onClose)
            m_onClose();
        GuiEvent closed(event::kClose);
        DispatchEvent(closed);
    }

    // Sends the same callback and event as a real close, so code waiting for the window to go away
    // is not left waiting. Show has set no flags at this point, so there are none to clear.
    void Window::OnModalRefused()
    {
        core::Ref<Window> hold = paint::Hold(this);
        if (m_onClose)
            m_onClose();
        GuiEvent closed(event::kClose);
        DispatchEvent(closed);
    }

    void Window::CenterIn(Node* node)
    {
        const Float2 outer = node->GetSize(), own = GetSize();
        // A 380 by 180 window in an 800 by 600 node lands at (210, 210). One larger than the node
        // gets a negative position and sticks out equally on both sides.
        SetPosition({(outer.x - own.x) * 0.5f, (outer.y - own.y) * 0.5f});
    }

    void Window::MoveBy(Float2 delta)
    {
        const Float2 at = GetPosition();
        SetPosition({at.x + delta.x, at.y + delta.y});
    }

    // Clamps the position so a strip of the title bar stays inside the parent and can be grabbed
    // again. In an 800 by 600 box at the origin, a window 300 wide with a bar of 30 may have x
    // from -276 to 776 and y from -6 to 576.
    void Window::KeepTitleBarReachable()
    {
        Node* parent = GetParent();
        if (parent == nullptr)
            return;
        const Rect box = parent->GetContentRect();
        const Float2 at = GetPosition(), size = GetSize();
        // The strip shrinks with a window or parent smaller than it, since neither could show the
        // full amount.
        const f32 across = std::min({kReachableTitle, size.x, box.width});
        const f32 down = std::min({kReachableTitle, m_titleBarHeight, box.height});
        // std::clamp requires a lower bound that is not above the upper one; the inner std::max
        // guarantees that.
        const f32 x = std::clamp(at.x, box.x - size.x + across, std::max(box.x + box.width - across, box.x - size.x + across));
        const f32 y = std::clamp(at.y, box.y - m_titleBarHeight + down, std::max(box.y + box.height - down, box.y - m_titleBarHeight + down));
        if (x != at.x || y != at.y)
            SetPosition({x, y});
    }

    // The limit applies to what the user drags. MoveBy and SetPosition called from code may put
    // the window anywhere.
    void Window::DragBy(Float2 delta)
    {
        MoveBy(delta);
        KeepTitleBarReachable();
    }

    void Window::GripBy(Float2 delta)
    {
        ResizeBy(delta);
        // Needed after a resize as well: in right-to-left layouts it moves the window, and a
        // narrower window may leave too little of the bar in view.
        KeepTitleBarReachable();
    }

    void Window::ResizeBy(Float2 delta)
    {
        const Float2 size = GetSize();
        f32 width = 0.0f;
        // In right-to-left layouts the grip sits at the left, so dragging left widens the window
        // and the right edge has to stay put. The shift uses the clamped width: from 210 with a
        // minimum of 200, a delta of 30 gives width 200 and moves the window by 10, not 30.
        if (IsRightToLeft())
        {
            width = std::max(size.x - delta.x, m_minSize.x);
            if (width != size.x)
                MoveBy({size.x - width, 0.0f});
        }
        else
            width = std::max(size.x + delta.x, m_minSize.x);
        const f32 height = std::max(size.y + delta.y, m_minSize.y);
        SetWindowSize({width, height});
    }

    void Window::SetWindowSize(Float2 size) { StyleSize(this, size); }

    // Measures the content at the current width with practically unlimited height and takes that
    // plus the title bar as the new height.
    void Window::FitHeight()
    {
        const Float2 size = GetSize();
        const Float2 measured = m_content->MeasureWith(&size.x, nullptr, size.x, 1e30f, size);
        const f32 wanted = measured.y + m_titleBarHeight;
        // Differences of up to half a pixel are ignored, so rounding in the measurement does not
        // resize the window again on each layout.
        if (std::fabs(wanted - size.y) <= 0.5f)
            return;
        const Float2 at = GetPosition();
        // Grows or shrinks around the middle: at y 100 and height 200, a wanted height of 260
        // moves the top to 70, and the middle stays at 200.
        SetPosition({at.x, at.y + (size.y - wanted) * 0.5f});
        StyleSize(this, {size.x, wanted});
    }

    void Window::SetAutoHeight(bool on)
    {
        m_autoHeight = on;
        // The height is not changed here; the next Layout does the fitting. Turning the option off
        // keeps the last fitted height.
        InvalidateMeasure();
    }

    void Window::SetTitleBarHeight(f32 height)
    {
        // The comparison is written so that a NaN also ends up as 1, not just values that are too
        // small.
        m_titleBarHeight = height >= 1.0f ? height : 1.0f;
        ArrangeParts();
    }

    void Window::SetBackgroundColor(const core::Color& color)
    {
        m_backgroundColor = color;
        // A box that came from a style sheet stays in force; the colour is then stored without
        // being shown.
        if (!IsBoxStyleFromStyles())
            SetBoxStyle(BoxStyle(color, 0, 0, 0, 0), false);
    }

    void Window::SetTitleBarColor(const core::Color& color)
    {
        m_titleBarColor = color;
        ApplyPartStyles();
    }

    void Window::Layout()
    {
        // Comes first because ArrangeParts works from the size that FitHeight may change.
        if (m_autoHeight)
            FitHeight();
        ArrangeParts();
    }

    void Window::OnResized()
    {
        // Inside an arrange the layout that follows places the parts: placing them here as well
        // would arrange the whole nesting below twice at every level.
        if (!m_inArrange)
            ArrangeParts();
    }

    // Places the parts by hand: bar on top, content below it, grip over the content's bottom
    // corner. A 300 by 200 window with a bar of 30 and a grip of 16 gives content 300 by 170 and a
    // grip at (284, 184). Content height stops at 0 when the window is shorter than its bar.
    void Window::ArrangeParts()
    {
        const Float2 size = GetSize();
        const f32 bar = m_titleBarHeight;
        m_titleBar->Arrange({0.0f, 0.0f, size.x, bar});
        m_content->Arrange({0.0f, bar, size.x, std::max(size.y - bar, 0.0f)});
        const f32 g = m_gripSize;
        const bool rtl = IsRightToLeft();
        m_grip->Arrange({rtl ? 0.0f : size.x - g, size.y - g, g, g});
        m_grip->SetCursor(rtl ? kCursorResizeOtherDiagonal : kCursorResizeDiagonal);
        // A child added to the window later would cover the grip, so the grip goes back to the end
        // of the list. The test avoids reordering when it is already there.
        if (GetChildCount() > 0 && GetChild(GetChildCount() - 1) != m_grip.Get())
            m_grip->MoveToBack();
    }

    // Puts the sheet's "title" and "grip" parts over the window's own colours. The colour setter
    // and sheet changes both come through here, so a sheet's value keeps precedence whichever
    // arrives last.
    void Window::ApplyPartStyles()
    {
        const PartStyle& title = FindPartStyle("title");
        const PartStyle& grip = FindPartStyle("grip");
        m_titleBar->SetBoxStyle(title.Over(BoxStyle(m_titleBarColor, 0, 0, 0, 0)), false);
        m_grip->SetColor(grip.m_hasColor ? grip.m_color : m_gripColor);
        {
            ScopedStyleApply apply(m_titleBar.Get());
            m_titleBar->SetOpacity(title.m_opacity);
        }
        ScopedStyleApply apply(m_grip.Get());
        m_grip->SetOpacity(grip.m_opacity);
    }

    // These names have to match the ones used in ApplyPartStyles and OnPartStyleChanged, or a part
    // would be offered that has no effect.
    void Window::ListParts(core::Array<core::StringView>* out)
    {
        out->PushBack("title");
        out->PushBack("grip");
    }

    void Window::OnTextStyleChanged() { ApplyTextStyleTo(m_titleLabel.Get(), false); }

    void Window::OnPartStyleChanged(core::StringView part)
    {
        if (part == core::StringView("title") || part == core::StringView("grip"))
            ApplyPartStyles();
    }

    void Window::DescribeType(core::TypeBuilder<Window>& type)
    {
        type.Base<UIWidget>().TypeAttribute("accessRole", core::WideString("window"));
        GuiProperty<&WindowTitleOf, &Window::SetTitle>(type, "title")
            .Attribute("access", core::WideString("name"))
            .Attribute("css", core::WideString("title"));
        GuiProperty<&Window::IsClosable, &Window::SetClosable>(type, "closable").Attribute("css", core::WideString("closable"));
        GuiProperty<&Window::IsResizable, &Window::SetResizable>(type, "resizable")
            .Attribute("css", core::WideString("resizable"));
        ScriptMethod<&Window::Open>(type, "open");
        ScriptMethod<&Window::OpenModal>(type, "openModal");
        ScriptMethod<&Window::Close>(type, "close");
        ScriptMethod<&Window::IsOpen>(type, "isOpen", kScriptQuery);
        AddOfMethod(type);
        type.Creator(core::CreatorOf<Window>());
    }

    // ---- message box ----

    namespace
    {
        struct StandardButton
        {
            const char* id;
            MessageButtonKind kind;
            const char* text;
            const char* translationKey;
        };
        // The position in this table is also the result code passed to m_onResult and the index
        // AddStandardButton takes, so reordering the rows changes both.
        constexpr StandardButton kStandardButtons[4] = {
            {"ok", MessageButtonKind::Primary, "OK", "gui.ok"},
            {"cancel", MessageButtonKind::Cancel, "Cancel", "gui.cancel"},
            {"yes", MessageButtonKind::Primary, "Yes", "gui.yes"},
            {"no", MessageButtonKind::Cancel, "No", "gui.no"},
        };
        // Indexed by the value of MessageButtonKind and cast back in ParseMessageButtonKind, so
        // the order has to follow the enum. The names double as style classes on the buttons.
        const char* const kKindNames[4] = {"normal", "primary", "cancel", "destructive"};

        // ok 0, cancel 1, yes 2, no 3; -1 for any other id.
        i32 StandardResultOf(core::StringView id)
        {
            for (i32 i = 0; i < 4; ++i)
                if (id == core::StringView(kStandardButtons[i].id))
                    return i;
            return -1;
        }

        core::StringView MessageResultOf(const MessageBox& box) { return box.GetResult(); }
    } // namespace

    MessageButtonKind ParseMessageButtonKind(core::StringView name)
    {
        // Starts at 1 because "normal" needs no match: it gives Normal through the fallback, as do
        // empty and unknown names.
        for (u8 i = 1; i < 4; ++i)
            if (name == core::StringView(kKindNames[i]))
                return static_cast<MessageButtonKind>(i);
        return MessageButtonKind::Normal;
    }

    MessageBox::MessageBox()
    {
        SetTag("messagebox");
        UIWidget* content = GetContent();
        {
            ScopedStyleApply apply(content);
            ComputedStyle style = *content->GetComputedStyle();
            style.flexDirection = 1;
            style.alignItems = 4;
            // The gap of 14 and the padding of 16 appear again as plain numbers in FitHeight;
            // changing one place without the other gives a wrong box height.
            style.rowGapPx = 14.0f;
            content->SetComputedStyle(style);
            content->SetPadding({16.0f, 16.0f, 16.0f, 16.0f});
        }
        m_message = MakeChild<Label>(*this);
        m_message->AddClass("dialogmessage");
        {
            ScopedStyleApply apply(m_message.Get());
            m_message->SetWhiteSpace(3);
            m_message->SetTextAlignment(3, 0);
            ComputedStyle style = *m_message->GetComputedStyle();
            style.flexGrow = 1.0f;
            m_message->SetComputedStyle(style);
        }
        content->AddChild(m_message.Get());
        m_buttonRow = MakeChild<UIWidget>(*this);
        m_buttonRow->SetTag("dialogbuttons");
        {
            ScopedStyleApply apply(m_buttonRow.Get());
            ComputedStyle style = *m_buttonRow->GetComputedStyle();
            style.flexDirection = 0;
            style.justifyContent = 1;
            style.columnGapPx = 10.0f;
            style.flexShrink = 0.0f;
            m_buttonRow->SetComputedStyle(style);
        }
        content->AddChild(m_buttonRow.Get());
        {
            ScopedStyleApply apply(this);
            SetResizable(false);
            // The width of 380 is the real default. The height is a starting value that FitHeight
            // corrects at once.
            StyleSize(this, {380.0f, 180.0f});
            FitHeight();
        }
        AddEventListener(event::kToggle, [this](GuiEvent& e) {
            // Toggle events from nodes inside the box may pass through here as well; this one acts
            // when the box itself opens.
            if (e.target != this || !static_cast<ToggleEvent&>(e).open)
                return;
            Button* focus = GetDefaultButton();
            // Reached when all buttons are destructive. GetCancelIndex then finds no cancel button
            // and returns 0, so the first button gets the focus.
            if (focus == nullptr && !m_buttons.IsEmpty())
                focus = m_buttons[static_cast<usize>(GetCancelIndex())].Get();
            if (focus != nullptr)
                focus->Focus();
        });
    }

    MessageBox::~MessageBox() = default;

    // Adds a button without a label and does not refit the box; the callers set the text and do
    // the fitting.
    Button* MessageBox::AddButton(core::StringView id, MessageButtonKind kind)
    {
        core::Ref<Button> button = MakeChild<Button>(*this);
        ApplyTextStyleTo(button.Get(), false);
        button->AddClass("dialogbutton");
        if (kind != MessageButtonKind::Normal)
            button->AddClass(kKindNames[static_cast<u8>(kind)]);
        // The lambda outlives the caller's view, so it keeps its own copy of the id.
        core::WideString answer(id);
        button->SetOnClick([this, answer] {
            core::Ref<MessageBox> hold = paint::Hold(this);
            Finish(answer.View());
        });
        {
            ScopedStyleApply apply(button.Get());
            ComputedStyle style = *button->GetComputedStyle();
            // FitHeight counts the button row as this same 30.
            style.height = Length::Px(30.0f);
            style.minWidth = Length::Px(84.0f);
            button->SetComputedStyle(style);
        }
        m_buttonRow->AddChild(button.Get());
        // The three arrays run in parallel: index i is one button, its id and its kind. They have
        // to grow and be cleared together.
        m_buttons.PushBack(button);
        m_buttonIds.PushBack(core::WideString(id));
        m_buttonKinds.PushBack(static_cast<u8>(kind));
        return button.Get();
    }

    Button* MessageBox::AddButton(core::StringView text, core::StringView id, MessageButtonKind kind)
    {
        Button* button = AddButton(id, kind);
        button->SetText(text);
        FitHeight();
        return button;
    }

    void MessageBox::AddStandardButton(u32 index)
    {
        if (index >= 4)
            return;
        const StandardButton& standard = kStandardButtons[index];
        Button* button = AddButton(standard.id, standard.kind);
        button->SetText(standard.text);
        // The English text stays until a language that has the key replaces it.
        button->ApplyAttribute("text", standard.translationKey, core::Ref<ValueStore>(), std::nullopt,
                               core::Array<TranslationArgument>(), standard.text);
    }

    // Replaces the buttons with a preset: 0 is OK, 1 is Cancel then OK, 2 is No then Yes, so the
    // primary button ends the row. Any other value leaves the box without buttons.
    void MessageBox::SetStandardButtons(u32 preset)
    {
        ClearButtons();
        if (preset == 0)
            AddStandardButton(0);
        else if (preset == 1)
        {
            AddStandardButton(1);
            AddStandardButton(0);
        }
        else if (preset == 2)
        {
            AddStandardButton(3);
            AddStandardButton(2);
        }
        FitHeight();
    }

    void MessageBox::ClearButtons()
    {
        // The array still holds a reference to each button while it leaves the row, so the loop
        // does not touch a destroyed one.
        for (core::Ref<Button>& button : m_buttons)
            button->RemoveFromParent();
        m_buttons.Clear();
        m_buttonIds.Clear();
        m_buttonKinds.Clear();
        FitHeight();
    }

    // Reads entries split by '|', each made of text, id and kind split by ':'.
    // "Save::primary|Skip:discard" gives a primary button with id "save" and a normal one with id
    // "discard". A fourth field is ignored.
    void MessageBox::ParseButtonList(core::StringView text)
    {
        ClearButtons();
        usize begin = 0;
        while (begin <= text.Size())
        {
            usize end = begin;
            while (end < text.Size() && text[end] != '|')
                ++end;
            const core::StringView entry(text.Data() + begin, end - begin);
            core::StringView fields[3];
            usize at = 0;
            for (usize f = 0; f < 3 && at <= entry.Size(); ++f)
            {
                usize stop = at;
                while (stop < entry.Size() && entry[stop] != ':')
                    ++stop;
                fields[f] = core::StringView(entry.Data() + at, stop - at).Trim();
                at = stop + 1;
            }
            // An entry without text adds no button, which covers an empty list, a doubled '|' and
            // one at the end.
            if (!fields[0].IsEmpty())
            {
                core::WideString id(fields[1]);
                if (fields[1].IsEmpty())
                {
                    // A missing id is the text with A to Z lowered and other characters kept. "OK"
                    // therefore becomes "ok" and counts as the standard answer 0.
                    id = core::WideString(fields[0]);
                    for (usize i = 0; i < id.Size(); ++i)
                        if (id[i] >= 'A' && id[i] <= 'Z')
                            id[i] = static_cast<char>(id[i] - 'A' + 'a');
                }
                AddButton(fields[0], id.View(), ParseMessageButtonKind(fields[2]));
            }
            begin = end + 1;
        }
    }

    void MessageBox::Configure(core::StringView title, core::StringView message, u32 preset)
    {
        SetTitle(title);
        m_message->SetText(message);
        SetStandardButtons(preset);
        FitHeight();
    }

    void MessageBox::SetMessageColor(const core::Color& color) { m_message->SetTextColor(color); }

    // This getter and the two after it accept an index past the end and answer with null, Normal
    // or an empty id.
    Button* MessageBox::GetButton(u64 index) const { return index < m_buttons.Size() ? m_buttons[static_cast<usize>(index)].Get() : nullptr; }

    MessageButtonKind MessageBox::GetButtonKind(u64 index) const
    {
        return index < m_buttonKinds.Size() ? static_cast<MessageButtonKind>(m_buttonKinds[static_cast<usize>(index)])
                                            : MessageButtonKind::Normal;
    }

    core::StringView MessageBox::GetButtonId(u64 index) const
    {
        return index < m_buttonIds.Size() ? m_buttonIds[static_cast<usize>(index)].View() : core::StringView();
    }

    core::StringView MessageBox::GetMessage() { return m_message->GetText(); }

    // Picks the first primary button, else the last one that is not destructive, else null. Delete
    // (destructive), Keep (normal), Cancel (cancel) gives Cancel, so the initial focus does not
    // land on Delete.
    Button* MessageBox::GetDefaultButton() const
    {
        for (usize i = 0; i < m_buttons.Size(); ++i)
            if (m_buttonKinds[i] == static_cast<u8>(MessageButtonKind::Primary))
                return m_buttons[i].Get();
        for (usize i = m_buttons.Size(); i-- > 0;)
            if (m_buttonKinds[i] != static_cast<u8>(MessageButtonKind::Destructive))
                return m_buttons[i].Get();
        return nullptr;
    }

    u64 MessageBox::GetCancelIndex() const
    {
        for (usize i = 0; i < m_buttonKinds.Size(); ++i)
            if (m_buttonKinds[i] == static_cast<u8>(MessageButtonKind::Cancel))
                return i;
        // Also the answer for a box without buttons, so callers check for that before they index.
        // With a single OK button, closing the box answers "ok".
        return 0;
    }

    void MessageBox::ReportResult(core::StringView id)
    {
        // Stored before the callback, which can then read the answer from the box. Ids outside the
        // standard four are stored too but do not reach m_onResult, as they have no code.
        m_result = core::WideString(id);
        const i32 code = StandardResultOf(id);
        if (code >= 0 && m_onResult)
            m_onResult(code);
    }

    void MessageBox::Finish(core::StringView id)
    {
        core::Ref<MessageBox> hold = paint::Hold(this);
        // The id may live in a button the callback removes.
        const core::WideString answer(id);
        ReportResult(answer.View());
        // The answer is reported first, then the box closes, then the change event goes out, so
        // its listeners find the result already set.
        Close();
        GuiEvent changed(event::kChange);
        DispatchEvent(changed);
    }

    // The title bar's button and the "back" command end here. Both count as pressing the cancel
    // button; a box without buttons closes without setting a result.
    void MessageBox::RequestClose()
    {
        if (m_buttons.IsEmpty())
        {
            Close();
            return;
        }
        Finish(m_buttonIds[static_cast<usize>(GetCancelIndex())].View());
    }

    // A refused box answers as if cancelled, through the result and the change event. It sends the
    // base class's close callback and event when it has no buttons to answer with.
    void MessageBox::OnModalRefused()
    {
        if (m_buttons.IsEmpty())
        {
            Window::OnModalRefused();
            return;
        }
        core::Ref<MessageBox> hold = paint::Hold(this);
        const core::WideString answer(m_buttonIds[static_cast<usize>(GetCancelIndex())]);
        ReportResult(answer.View());
        GuiEvent changed(event::kChange);
        DispatchEvent(changed);
    }

    void MessageBox::OnClosed()
    {
        if (!m_hasSavedParent)
            return;
        // Cleared at the start, so a repeated call does not move the box a second time.
        m_hasSavedParent = false;
        core::Ref<Node> parent = paint::Hold(m_savedParent.Resolve());
        m_savedParent = NodeHandle();
        // Hidden before it is put back, so it does not show up as an ordinary child in its old
        // place.
        SetDisplayed(false);
        if (parent && GetParent() != parent.Get() && FitsUnder(*parent))
        {
            const u64 count = parent->GetChildCount();
            // The parent may have lost children in the meantime: a saved index of 5 with 3
            // children left becomes 3, which appends the box.
            parent->InsertChild(this, std::min(count, m_savedIndex));
        }
    }

    bool MessageBox::Show()
    {
        if (IsOpen())
            return true;
        Node* root = GetRoot();
        if (root == nullptr || root == this)
            return false;
        // A place saved by an earlier Show that OnClosed has not used yet is kept. The current
        // parent may by then be the popup's, not the one to return to.
        const bool remembered = m_hasSavedParent;
        if (GetParent() != nullptr && !m_hasSavedParent)
        {
            m_hasSavedParent = true;
            m_savedParent = GetParent()->GetHandle();
            m_savedIndex = static_cast<u64>(GetParent()->IndexOfChild(this));
        }
        const bool displayed = IsDisplayed();
        SetDisplayed(true);
        Window::Show(root, true);
        // A box the host refuses never left its place: it stays there as it was.
        if (!IsOpen())
        {
            if (!displayed)
                SetDisplayed(false);
            // Forgets the place if this call saved it; an older one is still needed by the
            // OnClosed to come.
            if (!remembered)
            {
                m_hasSavedParent = false;
                m_savedParent = NodeHandle();
            }
        }
        return true;
    }

    void MessageBox::FitHeight()
    {
        // Either part may still be null while the constructor is building the box.
        if (!m_message || !m_buttonRow)
            return;
        const Float2 size = GetSize();
        const f32 available = std::max(size.x - 32.0f, 0.0f);
        const Float2 message = m_message->MeasureWith(&available, nullptr, available, 1e30f, size);
        // Bar, top padding, text, gap, button row, bottom padding. With a bar of 30 and text 40
        // high that is 146. The text gets the width less 32 for the side padding, so 348 of 380.
        // Unlike the base version this keeps the top edge in place.
        const f32 wanted = GetTitleBarHeight() + 16.0f + message.y + 14.0f + 30.0f + 16.0f;
        if (std::fabs(wanted - size.y) <= 0.5f)
            return;
        ScopedStyleApply apply(this);
        StyleSize(this, {size.x, wanted});
    }

    bool MessageBox::ApplyMarkupAttribute(core::StringView name, core::StringView value)
    {
        if (name == core::StringView("text"))
        {
            m_message->SetText(value);
            FitHeight();
            return true;
        }
        if (name == core::StringView("buttons"))
        {
            const core::StringView preset = value.Trim();
            if (preset.IsEmpty() || preset == core::StringView("ok"))
                SetStandardButtons(0);
            else if (preset == core::StringView("ok-cancel"))
                SetStandardButtons(1);
            else if (preset == core::StringView("yes-no"))
                SetStandardButtons(2);
            else
                ParseButtonList(value);
            FitHeight();
            // A box declared in markup waits hidden until it is shown; changing the buttons of an
            // open one leaves it visible.
            if (!IsOpen())
                SetDisplayed(false);
            return true;
        }
        return Window::ApplyMarkupAttribute(name, value);
    }

    void MessageBox::OnTextStyleChanged()
    {
        Window::OnTextStyleChanged();
        ApplyTextStyleTo(m_message.Get(), false);
        for (core::Ref<Button>& button : m_buttons)
            ApplyTextStyleTo(button.Get(), false);
        // A different font changes how the message wraps, so the height has to be worked out again
        // after the new style is applied.
        FitHeight();
    }

    void MessageBox::DescribeType(core::TypeBuilder<MessageBox>& type)
    {
        type.Base<Window>().TypeAttribute("accessRole", core::WideString("dialog"));
        // The null setter makes the result read-only for bindings and scripts.
        GuiProperty<&MessageResultOf, nullptr>(type, "result");
        ScriptMethod<&MessageBox::Show>(type, "show");
        AddOfMethod(type);
        type.Creator(core::CreatorOf<MessageBox>());
    }
} // namespace gui

namespace core
{
    GUI_TYPE_RECORD(DragHandle, gui::UIWidget)
    GUI_TYPE_RECORD(WindowGrip, gui::DragHandle)
    GUI_TYPE_RECORD(WindowCloseButton, gui::ButtonBase)
} // namespace core
