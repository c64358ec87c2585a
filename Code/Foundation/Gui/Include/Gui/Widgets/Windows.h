#pragma once
// Windows and their parts and message boxes (toasts are in Toasts.h, the colour widgets in
// ColorPicker.h).

#include "Core/Containers/Array.h"
#include "Core/Function.h"
#include "Gui/Node.h"
#include "Gui/NodeHandle.h"
#include "Gui/Widgets/Buttons.h"
#include "Gui/Widgets/ColorPicker.h"
#include "Gui/Widgets/Toasts.h"

namespace gui
{
    class Label;
    class Button;

    // Turns a primary press and the following pointer moves into drag callbacks; the title bar
    // of a window is one. Its owner sets its tag.
    class DragHandle : public UIWidget
    {
    public:
        const core::TypeInfo* GetType() const override;
        DragHandle() = default;

        // Called with the pointer movement since the previous call.
        void SetOnDrag(core::Function<void(Float2)> fn) { m_onDrag = static_cast<core::Function<void(Float2)>&&>(fn); }
        // Called on every press on the handle, whatever the button.
        void SetOnDragStart(core::Function<void(GuiEvent*)> fn) { m_onDragStart = static_cast<core::Function<void(GuiEvent*)>&&>(fn); }
        // Called when a drag that moved ends.
        void SetOnDragEnd(core::Function<void()> fn) { m_onDragEnd = static_cast<core::Function<void()>&&>(fn); }
        // Off: presses start no drag.
        void SetDragEnabled(bool enabled) { m_enabled = enabled; }
        bool IsDragEnabled() const { return m_enabled; }
        bool IsDragging() const { return m_dragging; }

        bool HitsScrollbar(Float2) override { return m_enabled; }
        void OnMouseMove(GuiEvent* event) override;
        void OnMouseDown(GuiEvent* event) override;
        void OnMouseUp(GuiEvent* event) override;
        void OnPointerCancel(GuiEvent* event) override;

    private:
        void EndDrag();

        core::Function<void(Float2)> m_onDrag;
        core::Function<void(GuiEvent*)> m_onDragStart;
        core::Function<void()> m_onDragEnd;
        bool m_dragging = false;
        bool m_moved = false;
        bool m_enabled = true;
        Float2 m_lastPointer;
    };

    // The resize grip in a window's bottom corner: three diagonal strokes.
    class WindowGrip : public DragHandle
    {
    public:
        const core::TypeInfo* GetType() const override;
        WindowGrip();

        void SetColor(const core::Color& color);
        core::Color GetColor() const { return m_color; }

        void DrawContent(GuiCanvas* canvas, const Rect& r) override;

    private:
        core::Color m_color{0.55f, 0.59f, 0.66f, 1.0f};
    };

    // The cross of a window's title bar; a press on it neither drags nor raises the window.
    class WindowCloseButton : public ButtonBase
    {
    public:
        const core::TypeInfo* GetType() const override;
        WindowCloseButton();

        Float2 MeasureContent(Float2) override { return {10.0f, 10.0f}; }
        void DrawContent(GuiCanvas* canvas, const Rect& r) override;
        void OnMouseDown(GuiEvent* event) override;
    };

    // A movable, resizable panel inside a tree: title bar, content area and grip. Opened inside
    // its parent, or as a modal popup over the whole tree; every close raises "close".
    class Window : public UIWidget
    {
        CORE_REFLECTED_OBJECT(Window, "rtti::gui")
        Window();
        ~Window() override;

        // ---- added virtual operations ----
        // The close button and the "back" command: Close.
        virtual void RequestClose() { Close(); }
        // Whether "back" closes a modal window.
        virtual bool CanClose() { return m_closable; }
        // Called while closing, before the close hook.
        virtual void OnClosing() {}
        // The context refused to open it modally: the close hook and "close".
        virtual void OnModalRefused();
        // Called after the window has closed (after its leave transition, for a popup).
        virtual void OnClosed() {}

        // ---- properties and operations ----
        core::StringView GetTitle();
        void SetTitle(core::StringView title);
        bool IsClosable() const { return m_closable; }
        void SetClosable(bool closable);
        bool IsResizable() const { return m_resizable; }
        void SetResizable(bool resizable);
        // False without a parent; otherwise shown, centred and on top of its siblings.
        bool Open();
        // False without a tree or as its root; otherwise shown, as a modal popup over the root.
        virtual bool OpenModal();
        void Show(Node* anchor, bool modal);
        void Close();
        bool IsOpen() const { return m_open; }
        bool IsModal() const { return m_modal; }
        void CenterIn(Node* node);
        // Unclamped: code may move a window anywhere.
        void MoveBy(Float2 delta);
        // Never below the minimum size; right-to-left keeps the right edge.
        void ResizeBy(Float2 delta);
        void FitHeight();
        UIWidget* GetContent() const { return m_content.Get(); }
        DragHandle* GetTitleBar() const { return m_titleBar.Get(); }
        WindowGrip* GetGrip() const { return m_grip.Get(); }
        WindowCloseButton* GetCloseButton() const { return m_closeButton.Get(); }
        Label* GetTitleLabel() const { return m_titleLabel.Get(); }
        f32 GetTitleBarHeight() const { return m_titleBarHeight; }
        void SetOnClose(core::Function<void()> fn) { m_onClose = static_cast<core::Function<void()>&&>(fn); }
        void SetOnMoved(core::Function<void()> fn) { m_onMoved = static_cast<core::Function<void()>&&>(fn); }
        void SetMinSize(Float2 size) { m_minSize = size; }
        void SetAutoHeight(bool on);
        // At least 1.
        void SetTitleBarHeight(f32 height);
        void SetBackgroundColor(const core::Color& color);
        void SetTitleBarColor(const core::Color& color);
        // Size as the window's own width and height (not a style default).
        void SetWindowSize(Float2 size);

        void Layout() override;
        Node* GetContentNode() override { return m_content.Get(); }
        void OnResized() override;
        void ListParts(core::Array<core::StringView>* out) override;
        void OnTextStyleChanged() override;
        void OnPartStyleChanged(core::StringView part) override;

    protected:
        void MarkClosed();

    private:
        void ArrangeParts();
        void ApplyPartStyles();
        // A user drag keeps at least 24 px of the title bar inside the parent's content box.
        void KeepTitleBarReachable();
        void DragBy(Float2 delta);
        void GripBy(Float2 delta);

        core::Ref<DragHandle> m_titleBar;
        core::Ref<Label> m_titleLabel;
        core::Ref<WindowCloseButton> m_closeButton;
        bool m_closable = true;
        bool m_resizable = true;
        core::Ref<UIWidget> m_content;
        core::Ref<WindowGrip> m_grip;
        core::Function<void()> m_onClose;
        core::Function<void()> m_onMoved;
        bool m_open = false;
        bool m_modal = false;
        u32 m_backCommandId = 0;
        Float2 m_minSize{120.0f, 60.0f};
        bool m_autoHeight = false;
        f32 m_titleBarHeight = 28.0f;
        f32 m_gripSize = 14.0f;
        core::Color m_backgroundColor{0.16f, 0.17f, 0.21f, 1.0f};
        core::Color m_titleBarColor{0.24f, 0.28f, 0.36f, 1.0f};
        core::Color m_gripColor{0.4f, 0.44f, 0.52f, 1.0f};
    };

    // The kinds of message-box buttons: normal 0, primary 1, cancel 2, destructive 3.
    enum class MessageButtonKind : u8
    {
        Normal = 0,
        Primary = 1,
        Cancel = 2,
        Destructive = 3,
    };

    // "primary", "cancel", "destructive"; anything else is Normal.
    MessageButtonKind ParseMessageButtonKind(core::StringView name);

    // A modal dialog: a message over a right-aligned row of buttons. A button's id becomes the
    // result; standard ids reach the result callback as ok 0, cancel 1, yes 2, no 3.
    class MessageBox : public Window
    {
        CORE_REFLECTED_OBJECT(MessageBox, "rtti::gui")
        MessageBox();
        ~MessageBox() override;

        // The new button; the text form also sets its text.
        Button* AddButton(core::StringView id, MessageButtonKind kind);
        Button* AddButton(core::StringView text, core::StringView id, MessageButtonKind kind);
        // 0 ok, 1 cancel, 2 yes, 3 no.
        void AddStandardButton(u32 index);
        // 0 ok; 1 cancel, ok; 2 no, yes; anything else none.
        void SetStandardButtons(u32 preset);
        void ClearButtons();
        // "text|id:kind|..." entries; an entry without text is skipped.
        void ParseButtonList(core::StringView text);
        void Configure(core::StringView title, core::StringView message, u32 preset);
        void SetOnResult(core::Function<void(i32)> fn) { m_onResult = static_cast<core::Function<void(i32)>&&>(fn); }
        void SetMessageColor(const core::Color& color);
        Button* GetButton(u64 index) const;
        MessageButtonKind GetButtonKind(u64 index) const;
        u64 GetButtonCount() const { return m_buttons.Size(); }
        core::StringView GetButtonId(u64 index) const;
        core::StringView GetMessage();
        Label* GetMessageLabel() const { return m_message.Get(); }
        // The first primary button, else the last that is not destructive; null when none.
        Button* GetDefaultButton() const;
        // The first cancel button, else 0.
        u64 GetCancelIndex() const;
        core::StringView GetResult() const { return m_result.View(); }
        // Answers with the id: result, callback, close, "change".
        void Finish(core::StringView id);
        // Opens modally over the root, remembering its place to return to.
        bool Show();
        // As Show: a box opened either way goes back to its place, hidden, when it closes.
        bool OpenModal() override { return Show(); }
        void FitHeight();

        bool ApplyMarkupAttribute(core::StringView name, core::StringView value) override;
        void OnTextStyleChanged() override;
        void RequestClose() override;
        bool CanClose() override { return true; }
        void OnModalRefused() override;
        void OnClosed() override;

    private:
        void ReportResult(core::StringView id);

        core::Ref<Label> m_message;
        core::Ref<UIWidget> m_buttonRow;
        core::Array<core::Ref<Button>> m_buttons;
        core::Array<core::WideString> m_buttonIds;
        core::Array<u8> m_buttonKinds;
        core::Function<void(i32)> m_onResult;
        core::WideString m_result;
        // Weak: the parent holds the box, so a counted reference back would keep both alive.
        NodeHandle m_savedParent;
        bool m_hasSavedParent = false;
        u64 m_savedIndex = 0;
    };
} // namespace gui

namespace core
{
    template <>
    const TypeInfo* TypeInfoOf<gui::DragHandle>();
    template <>
    const TypeInfo* TypeInfoOf<gui::WindowGrip>();
    template <>
    const TypeInfo* TypeInfoOf<gui::WindowCloseButton>();
} // namespace core
