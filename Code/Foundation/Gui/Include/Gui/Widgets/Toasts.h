#pragma once
// Toasts: the card that shows one toast request, and the host that queues, merges, times and
// dismisses them. Any thread may post to a host; everything else runs on the GUI thread.

#include "Core/Containers/Array.h"
#include "Core/Containers/HashMap.h"
#include "Core/Function.h"
#include "Core/Threading/Thread.h"
#include "Gui/GuiRecords.h"
#include "Gui/Node.h"

namespace gui
{
    class Button;
    class Label;
    class ToastHost;

    // The poster's callback for a chosen action button.
    using ToastActionCallback = core::Function<void(const ToastAction&)>;

    // "info" (also for any value outside 1..3), "success", "warning", "error".
    core::StringView ToastSeverityClass(ToastSeverity severity);

    // One shown toast: mark, body (title and message, or content, then up to two actions), the
    // repeat count and a close button. Built and rebuilt by its host.
    class ToastCard : public UIWidget
    {
    public:
        const core::TypeInfo* GetType() const override;
        ToastCard();
        ~ToastCard() override;

        // Fills or refills the card from the request; every child is rebuilt.
        void Configure(ToastHost& host, u64 id, const ToastRequest& request, u32 count, ToastActionCallback onAction);

        u64 GetId() const { return m_id; }
        ToastSeverity GetSeverity() const { return m_severity; }
        u32 GetCount() const { return m_count; }
        // Seconds left; negative: no timeout.
        f32 GetRemaining() const { return m_remaining; }
        core::StringView GetKey() const { return m_key.View(); }
        core::StringView GetAnnouncement() const { return m_announcement.View(); }
        UIWidget* GetContent() const { return m_content.Get(); }
        Label* GetTitleLabel() const { return m_titleLabel.Get(); }
        Label* GetMessageLabel() const { return m_messageLabel.Get(); }
        Label* GetCountLabel() const { return m_countLabel.Get(); }
        Button* GetCloseButton() const { return m_closeButton.Get(); }
        u64 GetActionButtonCount() const { return m_actionButtons.Size(); }
        Button* GetActionButton(u64 index) const { return m_actionButtons[index].Get(); }
        bool IsDismissing() const { return m_dismissing; }

    private:
        friend class ToastHost;
        void RunAction(u64 index);

        // Not counted: the host holds its cards; it clears this when a card leaves it or it dies.
        ToastHost* m_host = nullptr;
        u64 m_id = 0;
        ToastSeverity m_severity = ToastSeverity::Info;
        core::WideString m_key;
        core::WideString m_announcement;
        u32 m_count = 1;
        f32 m_remaining = 0.0f;
        bool m_dismissing = false;
        core::WideString m_classes;
        core::Ref<UIWidget> m_body;
        core::Ref<Label> m_titleLabel;
        core::Ref<Label> m_messageLabel;
        core::Ref<Label> m_countLabel;
        core::Ref<UIWidget> m_content;
        core::Ref<UIWidget> m_actionsRow;
        core::Array<core::Ref<Button>> m_actionButtons;
        core::Array<ToastAction> m_actions;
        ToastActionCallback m_onAction;
        core::Ref<Button> m_closeButton;
    };

    // Shows toasts stacked in its bottom end corner: at most `maxShown` at once, the rest queued
    // in posting order; posts with the same key merge; timers pause while a toast is hovered or
    // holds the focus.
    class ToastHost : public UIWidget
    {
        CORE_REFLECTED_OBJECT(ToastHost, "rtti::gui")
        ToastHost();
        ~ToastHost() override;

        // Posts waiting for the GUI thread at most; later cross-thread posts are refused.
        static constexpr u64 kMaxPendingPosts = 1024;
        // Toasts waiting for room on screen at most; a later post that merges with none is
        // refused (0, one warning until the queue has room again).
        static constexpr u64 kMaxWaitingToasts = 1024;
        // Toasts shown at once at most, whatever markup, style or a script asks for.
        static constexpr i32 kMaxShownToasts = 64;
        // Cards on the host at most, leaving ones included: posts and dismissals in one frame
        // wait (then are refused) rather than pile up cards that are still leaving.
        static constexpr u64 kMaxCards = 256;

        // GUI thread: the new toast's id (a merged post's id names no toast); 0 when the waiting
        // queue is full.
        u64 Post(const ToastRequest& request, ToastActionCallback onAction = ToastActionCallback());
        // The node becomes the content when it is a widget; the script value is a node Variant. 0
        // (nothing posted) for content too deep to join a card here.
        u64 PostContent(const ToastRequest& request, const core::Variant& node);
        // Any thread: the id, taken over at the next tick, where the factory (when set) builds the
        // content. 0, with one warning, for a request that carries content or when the queue of
        // untaken posts is full: no node may be touched off the GUI thread.
        u64 PostFromAnyThread(const ToastRequest& request, core::Function<core::Ref<UIWidget>()> contentFactory,
                              ToastActionCallback onAction = ToastActionCallback());
        // A waiting toast leaves the queue, a shown one starts leaving; false when neither has the id.
        bool Dismiss(u64 id, bool byUser);
        // The waiting toasts first, then the shown ones newest first.
        void DismissAll();
        bool ScriptDismiss(u64 id) { return Dismiss(id, false); }
        // Post for scripts: a script-made request whose copy its GUI's records or text bytes have
        // no room for is refused (OutOfMemory, nothing posted).
        core::Result<u64> ScriptPost(const ToastRequest& request);
        // PostContent for scripts, refused as ScriptPost is.
        core::Result<u64> ScriptPostContent(const ToastRequest& request, const core::Variant& node);

        // Shown cards that are not leaving.
        i32 GetShownCount() const { return static_cast<i32>(m_showing); }
        i32 GetWaitingCount() const { return static_cast<i32>(m_waiting.Size()); }
        i32 GetMaxShown() const { return static_cast<i32>(m_maxShown); }
        // Below 1 stores 1, above kMaxShownToasts stores that; takes effect at the next tick.
        void SetMaxShown(i32 count);
        // A severity outside the four reads and writes nothing but Info's default.
        f32 GetDefaultDuration(ToastSeverity severity) const;
        // Not above 0 stores 0 (no timeout); a severity outside the four is ignored.
        void SetDefaultDuration(ToastSeverity severity, f32 seconds);
        // The request's seconds on screen, or -1 for no timeout.
        f32 ResolveDuration(const ToastRequest& request) const;
        bool IsShown(u64 id) const;
        bool IsWaiting(u64 id) const;
        // The shown card (leaving or not) with the id, or null.
        ToastCard* FindCard(u64 id) const;
        u64 GetShownCardCount() const { return m_shown.Size(); }
        ToastCard* GetShownCard(u64 index) const { return index < m_shown.Size() ? m_shown[index].Get() : nullptr; }
        void SetOnShown(core::Function<void(u64, ToastCard&)> fn) { m_onShown = static_cast<core::Function<void(u64, ToastCard&)>&&>(fn); }
        void SetOnDismissed(core::Function<void(u64, bool)> fn) { m_onDismissed = static_cast<core::Function<void(u64, bool)>&&>(fn); }
        // One step of the timers: takes the cross-thread posts, counts down, promotes waiting toasts.
        void Tick(f32 seconds);
        // The first host in the node's tree, depth first from the root; null when none.
        static ToastHost* Nearest(Node* node);

        void Layout() override;
        // Shown cards looked at by posts, dismissals and lookups so far (the work they did).
        u64 GetCardsExamined() const { return m_cardsExamined; }

    private:
        struct WaitingToast
        {
            u64 id = 0;
            // Rises with every toast queued, so the queue is sorted by it.
            u64 order = 0;
            ToastRequest request;
            u32 count = 1;
            ToastActionCallback onAction;
        };
        struct PendingPost
        {
            u64 id = 0;
            ToastRequest request;
            core::Function<core::Ref<UIWidget>()> contentFactory;
            ToastActionCallback onAction;
        };

        void EnsureTicking();
        bool HasRoom() const { return m_showing < m_maxShown && m_shown.Size() < kMaxCards; }
        // False when the post would wait and the waiting queue is full.
        bool PostRequest(u64 id, const ToastRequest& request, ToastActionCallback onAction);
        // The waiting toast queued with the order, or null.
        WaitingToast* FindWaiting(u64 order);
        // Takes the entry at the index out of the queue and its key out of the key table.
        WaitingToast TakeWaiting(u64 index);
        void ShowToast(u64 id, const ToastRequest& request, u32 count, ToastActionCallback onAction);
        void AnnounceCard(ToastCard& card);
        void PromoteWaiting();

        core::Array<core::Ref<ToastCard>> m_shown;
        core::Array<WaitingToast> m_waiting;
        // The order of the waiting toast of each key, so a keyed post merges without a scan.
        core::HashMap<core::WideString, u64> m_waitingKeys;
        // The shown card of each key that is not leaving, and each shown card by id (leaving or
        // not), so posts, dismissals and lookups find them without a scan.
        core::HashMap<core::WideString, ToastCard*> m_shownKeys;
        core::HashMap<u64, ToastCard*> m_shownIds;
        // Shown cards that are not leaving.
        u64 m_showing = 0;
        mutable u64 m_cardsExamined = 0;
        u64 m_nextOrder = 0;
        bool m_warnedFull = false;
        core::Array<PendingPost> m_pending;
        core::Mutex m_lock; // guards m_pending and m_lastId
        u64 m_lastId = 0;
        u64 m_maxShown = 4;
        f32 m_defaultDuration[4] = {5.0f, 5.0f, 8.0f, 0.0f};
        bool m_ticking = false;
        core::Function<void(u64, ToastCard&)> m_onShown;
        core::Function<void(u64, bool)> m_onDismissed;
    };
} // namespace gui

namespace core
{
    template <>
    const TypeInfo* TypeInfoOf<gui::ToastCard>();
} // namespace core
