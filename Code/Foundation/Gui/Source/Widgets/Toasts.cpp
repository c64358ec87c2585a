// Toast cards built from requests, and the host that shows, queues, merges, times and dismisses
// them; cross-thread posts wait under the host's lock until the GUI thread ticks.

#include "Gui/Widgets/Toasts.h"

#include "Core/Log.h"
#include "Core/Text/Format.h"
#include "Gui/Actions.h"
#include "Gui/ComputedStyle.h"
#include "Gui/Gui.h"
#include "Gui/GuiEvent.h"
#include "Gui/GuiReflection.h"
#include "Gui/SceneRoot.h"
#include "Gui/Widgets/Buttons.h"
#include "Gui/Widgets/TextWidgets.h"
#include "GuiTypeRecord.h"
#include "WidgetPaint.h"

namespace gui
{
    namespace
    {
        bool IsClassBlank(char c) { return c == ' ' || (c >= 9 && c <= 13); }

        // Passes views into text, so the text must stay alive and unchanged during the loop. "a
        // b" gives the calls "a" and "b"; an empty list gives none.
        template <class F>
        void ForEachClass(core::StringView text, F&& each)
        {
            const core::StringView trimmed = text.Trim();
            usize i = 0;
            while (i < trimmed.Size())
            {
                usize end = i;
                while (end < trimmed.Size() && trimmed[end] != ' ')
                    ++end;
                if (end > i)
                    each(trimmed.SubStr(i, end - i));
                i = end;
                while (i < trimmed.Size() && IsClassBlank(trimmed[i]))
                    ++i;
            }
        }

        void ApplyClassList(UIWidget& widget, core::StringView text)
        {
            ForEachClass(text, [&](core::StringView name) { widget.AddClass(name); });
        }

        void RemoveClassList(UIWidget& widget, core::StringView text)
        {
            ForEachClass(text, [&](core::StringView name) { widget.RemoveClass(name); });
        }

        // The severity as a table index: anything outside the four reads as Info.
        u8 SeverityIndex(ToastSeverity severity)
        {
            const u8 value = static_cast<u8>(severity);
            return value <= 3 ? value : 0;
        }

        // Changes a copy of the computed style and installs it whole, so the fields that change
        // leaves alone keep their values. The node must already have a computed style.
        template <class F>
        void EditStyle(Node& node, F&& change)
        {
            ScopedStyleApply apply(&node);
            ComputedStyle style = *node.GetComputedStyle();
            change(style);
            node.SetComputedStyle(style);
        }

        // Creates the label without attaching it; the caller adds it to a parent.
        core::Ref<Label> MakeLabel(const core::RefCounted& owner, const char* cls, core::StringView text)
        {
            core::Ref<Label> label = MakeChild<Label>(owner);
            label->AddClass(cls);
            label->SetText(text);
            return label;
        }
    } // namespace

    // The table follows the numeric order of the severities, so a new severity needs an entry here
    // and a higher limit in SeverityIndex.
    core::StringView ToastSeverityClass(ToastSeverity severity)
    {
        static const core::StringView kClasses[] = {"info", "success", "warning", "error"};
        return kClasses[SeverityIndex(severity)];
    }

    // ---- card ----

    ToastCard::ToastCard()
    {
        SetTag("toast");
        EditStyle(*this, [](ComputedStyle& s) {
            s.flexDirection = 0;
            s.alignItems = 1;
            s.columnGapPx = 8.0f;
            // Keeps a card from being squeezed when the stack outgrows the host.
            s.flexShrink = 0.0f;
        });
    }

    ToastCard::~ToastCard() = default;

    const core::TypeInfo* ToastCard::GetType() const { return core::TypeInfoOf<ToastCard>(); }

    // Builds the card's whole content from a request. ShowToast calls it on a new card, and
    // PostRequest on one already showing when a key repeats, so classes, children, references and
    // actions of the last request must be cleared first. The remaining time is set again too, so a
    // repeated toast starts its time afresh.
    void ToastCard::Configure(ToastHost& host, u64 id, const ToastRequest& request, u32 count, ToastActionCallback onAction)
    {
        core::Ref<ToastCard> hold = paint::Hold(this);
        m_host = &host;
        m_count = count;
        m_id = id;
        m_key = request.key;
        m_remaining = host.ResolveDuration(request);
        // The old severity and the old class list are needed to take their classes off, so each is
        // removed before its member is overwritten.
        RemoveClass(ToastSeverityClass(m_severity));
        m_severity = request.severity;
        AddClass(ToastSeverityClass(m_severity));
        RemoveClassList(*this, m_classes.View());
        m_classes = request.classes;
        ApplyClassList(*this, m_classes.View());
        if (request.bare)
            AddClass("bare");
        else
            RemoveClass("bare");

        while (GetChildCount() > 0)
            RemoveChild(GetChild(GetChildCount() - 1));
        m_titleLabel.Reset();
        m_messageLabel.Reset();
        m_countLabel.Reset();
        m_closeButton.Reset();
        m_actionsRow.Reset();
        m_body.Reset();
        m_actionButtons.Clear();
        m_actions.Clear();
        m_onAction = static_cast<ToastActionCallback&&>(onAction);
        m_content.Reset();
        // Content that is not a UIWidget is dropped by the cast, and the card falls back to title
        // and message.
        if (request.content.Get() != nullptr)
            m_content = core::Ref<UIWidget>(core::Cast<UIWidget>(request.content.Get()));

        // A bare card holds its content and nothing else: no mark, actions, count or close button.
        // A bare request without content gets the ordinary build.
        if (request.bare && m_content.Get() != nullptr)
        {
            AddChild(m_content.Get());
            m_announcement = !request.announcement.IsEmpty() ? request.announcement : m_content->GetAriaLabel();
            return;
        }

        core::Ref<UIWidget> mark = MakeChild<UIWidget>(*this);
        mark->SetTag("toastmark");
        mark->SetPointerEvents(false);
        AddChild(mark.Get());

        m_body = MakeChild<UIWidget>(*this);
        m_body->AddClass("body");
        EditStyle(*m_body, [](ComputedStyle& s) {
            // With a minimum of 0 the body can become narrower than its content, so a long message
            // gives way to the close button and does not push it out.
            s.minWidth = Length::Px(0.0f);
            s.flexDirection = 1;
            s.rowGapPx = 4.0f;
            s.flexGrow = 1.0f;
            s.flexShrink = 1.0f;
        });
        AddChild(m_body.Get());
        // Content takes the place of both title and message.
        if (m_content.Get() != nullptr)
            m_body->AddChild(m_content.Get());
        else
        {
            if (!request.title.IsEmpty())
            {
                m_titleLabel = MakeLabel(*this, "title", request.title.View());
                m_body->AddChild(m_titleLabel.Get());
            }
            m_messageLabel = MakeChild<Label>(*this);
            m_messageLabel->AddClass("message");
            // The mode is set before the text, so the message is not first read as plain text and
            // then again as markup.
            m_messageLabel->SetRich(request.rich);
            m_messageLabel->SetText(request.message.View());
            m_body->AddChild(m_messageLabel.Get());
        }

        if (!request.announcement.IsEmpty())
            m_announcement = request.announcement;
        else if (m_content.Get() != nullptr)
            m_announcement = m_content->GetAriaLabel();
        else
        {
            // Read back from the label so that a rich message is announced without its markup; the
            // label must have its text by now. Title "Saved" and message "3 files" give "Saved: 3
            // files", and without a title there is no colon.
            const core::StringView plain = m_messageLabel->GetTextBlock().PlainText();
            core::FormatBuffer text;
            text.Append(request.title.CStr(), request.title.Size());
            if (!request.title.IsEmpty() && !request.message.IsEmpty())
                text.Append(": ");
            text.Append(plain.Data(), plain.Size());
            m_announcement = core::WideString(text.View());
        }

        // At most two actions are shown. Later ones are not stored either, so RunAction cannot
        // reach them.
        const u64 shownActions = request.actions.Size() < 2 ? request.actions.Size() : 2;
        if (shownActions > 0)
        {
            m_actionsRow = MakeChild<UIWidget>(*this);
            m_actionsRow->AddClass("actions");
            EditStyle(*m_actionsRow, [](ComputedStyle& s) {
                s.flexDirection = 0;
                s.columnGapPx = 6.0f;
            });
            m_body->AddChild(m_actionsRow.Get());
            for (u64 i = 0; i < shownActions; ++i)
            {
                const ToastAction& action = request.actions[i];
                core::Ref<Button> button = MakeChild<Button>(*this);
                button->AddClass("action");
                button->SetText(action.text.View());
                button->SetId(action.id.View());
                if (!action.command.IsEmpty())
                    button->SetCommand(action.command.View());
                // The captured index is the position in m_actions and in m_actionButtons alike, so
                // both arrays must be filled in step.
                button->SetOnClick([this, i] { RunAction(i); });
                m_actions.PushBack(action);
                m_actionsRow->AddChild(button.Get());
                m_actionButtons.PushBack(button);
            }
        }

        // A first post shows no count; the first repeat brings it to 2.
        if (m_count >= 2)
        {
            core::FormatBuffer text;
            text.AppendFormat("\xC3\x97{}", m_count);
            m_countLabel = MakeLabel(*this, "count", text.View());
            AddChild(m_countLabel.Get());
        }

        m_closeButton = MakeChild<Button>(*this);
        m_closeButton->AddClass("close");
        m_closeButton->SetText("\xC3\x97");
        // The button's text is a bare sign, so its accessible name is given as a word.
        m_closeButton->SetAriaLabel(core::WideString("Close"));
        m_closeButton->SetOnClick([this] {
            // Host and id are read at the moment of the click. The host is null once it has been
            // destroyed or has let the card go.
            if (m_host != nullptr)
                m_host->Dismiss(m_id, true);
        });
        AddChild(m_closeButton.Get());
    }

    // Runs the callback, sends the event through the button, then dismisses the card as the user's
    // doing. An index outside the shown actions is ignored.
    void ToastCard::RunAction(u64 index)
    {
        if (index >= m_actions.Size())
            return;
        // The callback may post a toast with the same key, which configures this card anew and
        // clears both arrays. Card, action and button are therefore held here, so that the later
        // steps still have them.
        core::Ref<ToastCard> hold = paint::Hold(this);
        const ToastAction action = m_actions[index];
        core::Ref<Button> button = m_actionButtons[index];
        if (m_onAction)
            m_onAction(action);
        ActivateEvent activate(static_cast<i32>(index), ModelIndex{-1, 0, -1});
        Node::SendEvent(button.Get(), activate);
        // If a handler has already dismissed the toast, Dismiss returns false and m_onDismissed is
        // not called a second time.
        if (m_host != nullptr)
            m_host->Dismiss(m_id, true);
    }

    // ---- host ----

    ToastHost::ToastHost()
    {
        SetTag("toasthost");
        // The host covers its parent from edge to edge, so it must let the pointer through to what
        // lies beneath.
        SetPointerEvents(false);
        EditStyle(*this, [](ComputedStyle& s) {
            s.position = ComputedStyle::kPositionAbsolute;
            s.left = Length::Px(0.0f);
            s.top = Length::Px(0.0f);
            s.right = Length::Px(0.0f);
            s.bottom = Length::Px(0.0f);
            s.flexDirection = 1;
            s.justifyContent = 1;
            s.alignItems = 2;
            s.rowGapPx = 8.0f;
            s.zIndex = 1000;
        });
        {
            ScopedStyleApply apply(this);
            SetPadding(PaddingValues{16.0f, 16.0f, 16.0f, 16.0f});
        }
    }

    // A card can outlive the host through other references, and its buttons test m_host before
    // they use it.
    ToastHost::~ToastHost()
    {
        for (const core::Ref<ToastCard>& card : m_shown)
            card->m_host = nullptr;
    }

    // Counts below 2 give 1. Lowering the limit dismisses nothing, and a raised limit is taken up
    // when PromoteWaiting next runs.
    void ToastHost::SetMaxShown(i32 count)
    {
        // Every shown card is a subtree of nodes: the count comes from markup, style and scripts.
        m_maxShown = count >= 2 ? static_cast<u64>(count < kMaxShownToasts ? count : kMaxShownToasts) : 1;
    }

    f32 ToastHost::GetDefaultDuration(ToastSeverity severity) const { return m_defaultDuration[SeverityIndex(severity)]; }

    void ToastHost::SetDefaultDuration(ToastSeverity severity, f32 seconds)
    {
        // Reading an unknown severity falls back to Info, but writing must not, or it would change
        // the duration of Info.
        if (static_cast<u8>(severity) > 3)
            return;
        m_defaultDuration[static_cast<u8>(severity)] = seconds > 0.0f ? seconds : 0.0f;
    }

    // Returns seconds above 0, or -1 for a toast that stays until dismissed; Tick leaves negative
    // times alone. A negative request takes the default of its severity: with a default of 5, a
    // request of -1 gives 5, 3 gives 3 and 0 gives -1.
    f32 ToastHost::ResolveDuration(const ToastRequest& request) const
    {
        f32 d = request.duration;
        if (d < 0.0f)
            d = GetDefaultDuration(request.severity);
        return d > 0.0f ? d : -1.0f;
    }

    bool ToastHost::IsShown(u64 id) const
    {
        const ToastCard* card = FindCard(id);
        return card != nullptr && !card->m_dismissing;
    }

    bool ToastHost::IsWaiting(u64 id) const
    {
        for (const WaitingToast& waiting : m_waiting)
            if (waiting.id == id)
                return true;
        return false;
    }

    // Also finds cards that are on their way out, so callers have to look at m_dismissing.
    ToastCard* ToastHost::FindCard(u64 id) const
    {
        ToastCard* const* card = m_shownIds.Find(id);
        if (card == nullptr)
            return nullptr;
        ++m_cardsExamined;
        return *card;
    }

    // Belongs to the GUI thread, since it can build widgets at once. Returns 0 when the post is
    // refused because the queue is full.
    u64 ToastHost::Post(const ToastRequest& request, ToastActionCallback onAction)
    {
        core::Ref<ToastHost> hold = paint::Hold(this);
        u64 id = 0;
        {
            // The id counter is shared with PostFromAnyThread, so it advances under the lock. The
            // lock is released before the toast is built, because that runs callbacks which may
            // post again.
            m_lock.Lock();
            id = ++m_lastId;
            m_lock.Unlock();
        }
        EnsureTicking();
        if (!PostRequest(id, request, static_cast<ToastActionCallback&&>(onAction)))
            return 0;
        return id;
    }

    namespace
    {
        // Whether a copy of the request fits what its GUI's scripts may hold (a request no script
        // made always does).
        bool CopyFits(const ToastRequest& request)
        {
            ScriptRowLedger* ledger = request.scriptShare.ledger.Get();
            return ledger == nullptr ||
                   (Gui::ScriptMayHoldAnother(ledger, &ScriptRowLedger::records, Gui::kMaxScriptRecords, ScriptCap::Records,
                                                "toast requests and events") &&
                    Gui::ScriptTextFits(ledger, 0, request.scriptShare.bytes));
        }
    } // namespace

    // Exceeding the script's allowance is an error, reported before anything is posted; a refusal
    // by Post itself comes back as the value 0.
    core::Result<u64> ToastHost::ScriptPost(const ToastRequest& request)
    {
        if (!CopyFits(request))
            return core::ErrorCode::OutOfMemory;
        return Post(request);
    }

    core::Result<u64> ToastHost::ScriptPostContent(const ToastRequest& request, const core::Variant& node)
    {
        if (!CopyFits(request))
            return core::ErrorCode::OutOfMemory;
        return PostContent(request, node);
    }

    u64 ToastHost::PostContent(const ToastRequest& request, const core::Variant& node)
    {
        ToastRequest copy = request;
        // A variant that holds no UIWidget leaves the content null, and the toast is then built
        // from title and message.
        copy.content = core::Ref<Node>(core::Cast<UIWidget>(static_cast<core::Object*>(NodeFromVariant(node))));
        // The content joins a card (bare) or its body, a level or two below this host: one too
        // deep for that is refused as any other join is.
        if (copy.content.Get() != nullptr && !copy.content->FitsUnder(*this, copy.bare ? 1 : 2))
            return 0;
        return Post(copy);
    }

    // The id means that the post is in the pending list, not that a card exists: Tick handles it
    // later on the GUI thread, and may then find the waiting queue full. contentFactory runs there
    // too, so the widget is created on the thread that uses it.
    u64 ToastHost::PostFromAnyThread(const ToastRequest& request, core::Function<core::Ref<UIWidget>()> contentFactory,
                                     ToastActionCallback onAction)
    {
        // A node's reference count is not atomic: releasing one here could race the GUI thread.
        if (request.content.Get() != nullptr)
        {
            core::Log(core::LogLevel::Warning, "GUI", "a toast posted from another thread carried content; refused");
            return 0;
        }
        m_lock.Lock();
        if (m_pending.Size() >= kMaxPendingPosts)
        {
            // Released before logging, so other threads do not wait for the log. Each return after
            // Lock has to unlock first.
            m_lock.Unlock();
            core::Log(core::LogLevel::Warning, "GUI", "{} toast posts from other threads wait untaken; refused",
                      kMaxPendingPosts);
            return 0;
        }
        const u64 id = ++m_lastId;
        PendingPost post;
        post.id = id;
        post.request = request;
        post.contentFactory = static_cast<core::Function<core::Ref<UIWidget>()>&&>(contentFactory);
        post.onAction = static_cast<ToastActionCallback&&>(onAction);
        m_pending.PushBack(static_cast<PendingPost&&>(post));
        m_lock.Unlock();
        return id;
    }

    // Binary search, which relies on m_waiting being sorted by order: entries are appended with a
    // rising number and removals keep the sequence. For orders 3, 5, 9 and the target 5, high
    // drops to 1, low rises to 1, and entry 1 matches. The pointer is good until m_waiting next
    // changes.
    ToastHost::WaitingToast* ToastHost::FindWaiting(u64 order)
    {
        usize low = 0;
        usize high = m_waiting.Size();
        while (low < high)
        {
            const usize mid = low + (high - low) / 2;
            if (m_waiting[mid].order < order)
                low = mid + 1;
            else
                high = mid;
        }
        return low < m_waiting.Size() && m_waiting[low].order == order ? &m_waiting[low] : nullptr;
    }

    // Dismissal and promotion both take entries out through here, which keeps the key table and
    // the warning flag in step with the queue. The index must be in range.
    ToastHost::WaitingToast ToastHost::TakeWaiting(u64 index)
    {
        WaitingToast taken = static_cast<WaitingToast&&>(m_waiting[index]);
        m_waiting.RemoveAt(index);
        if (!taken.request.key.IsEmpty())
        {
            const u64* order = m_waitingKeys.Find(taken.request.key.View());
            // The key is forgotten only if it still leads to this entry.
            if (order != nullptr && *order == taken.order)
                m_waitingKeys.Erase(taken.request.key.View());
        }
        // With space in the queue again, the next time it fills is logged anew.
        if (m_waiting.Size() < kMaxWaitingToasts)
            m_warnedFull = false;
        return taken;
    }

    // Tries in turn to merge into a shown card with the same key, to merge into a waiting toast
    // with that key, to show the toast at once, and to queue it. Returns false when the queue is
    // full. A merged toast keeps the id it had, and a waiting one also its place.
    bool ToastHost::PostRequest(u64 id, const ToastRequest& request, ToastActionCallback onAction)
    {
        if (!request.key.IsEmpty())
        {
            if (ToastCard* const* shown = m_shownKeys.Find(request.key.View()))
            {
                ++m_cardsExamined;
                // Held because m_onShown below may dismiss the toast or change the table the
                // pointer came from.
                core::Ref<ToastCard> card(*shown);
                // A card that is leaving has already lost its key in Dismiss, so a repeat at that
                // time makes a new card and does not come here.
                card->Configure(*this, card->m_id, request, card->m_count + 1, static_cast<ToastActionCallback&&>(onAction));
                if (m_onShown)
                    m_onShown(card->m_id, *card);
                AnnounceCard(*card);
                return true;
            }
            const u64* order = m_waitingKeys.Find(request.key.View());
            if (WaitingToast* waiting = order != nullptr ? FindWaiting(*order) : nullptr)
            {
                // The later request replaces the earlier one, and the count goes on to the card
                // when it is shown.
                waiting->request = request;
                waiting->onAction = static_cast<ToastActionCallback&&>(onAction);
                ++waiting->count;
                return true;
            }
        }
        if (HasRoom())
        {
            ShowToast(id, request, 1, static_cast<ToastActionCallback&&>(onAction));
            return true;
        }
        if (m_waiting.Size() >= kMaxWaitingToasts)
        {
            // Logged once each time the queue fills, not for every refused post.
            if (!m_warnedFull)
                core::Log(core::LogLevel::Warning, "GUI", "{} toasts wait to be shown; further posts are refused until one is shown",
                          kMaxWaitingToasts);
            m_warnedFull = true;
            return false;
        }
        WaitingToast waiting;
        waiting.id = id;
        // The key table stores this number and not a position, since positions shift when an
        // earlier entry is removed.
        waiting.order = ++m_nextOrder;
        waiting.request = request;
        waiting.onAction = static_cast<ToastActionCallback&&>(onAction);
        if (!request.key.IsEmpty())
            m_waitingKeys.InsertOrAssign(core::WideString(request.key.View()), waiting.order);
        m_waiting.PushBack(static_cast<WaitingToast&&>(waiting));
        return true;
    }

    void ToastHost::ShowToast(u64 id, const ToastRequest& request, u32 count, ToastActionCallback onAction)
    {
        core::Ref<ToastCard> card = MakeChild<ToastCard>(*this);
        card->Configure(*this, id, request, count, static_cast<ToastActionCallback&&>(onAction));
        AddChild(card.Get());
        card->Enter();
        m_shown.PushBack(card);
        m_shownIds.InsertOrAssign(id, card.Get());
        // Counts the cards that are not leaving. m_shown can hold more, because Dismiss lowers
        // this number at once while Tick drops the card later.
        ++m_showing;
        if (!card->m_key.IsEmpty())
            m_shownKeys.InsertOrAssign(core::WideString(card->m_key.View()), card.Get());
        // The card is in the lists before the callback runs, so a handler that calls Dismiss or
        // IsShown with this id finds it.
        if (m_onShown)
            m_onShown(id, *card);
        AnnounceCard(*card);
    }

    // Stays silent if the card has no announcement or its tree has no SceneRoot with a Gui. The
    // flag passed on is true for Error alone.
    void ToastHost::AnnounceCard(ToastCard& card)
    {
        if (card.m_announcement.IsEmpty())
            return;
        SceneRoot* root = core::Cast<SceneRoot>(card.GetRoot());
        if (root == nullptr)
            return;
        if (Gui* gui = root->GetGui())
            gui->Announce(card.m_announcement.View(), card.m_severity == ToastSeverity::Error);
    }

    void ToastHost::PromoteWaiting()
    {
        // Takes the oldest first. Both conditions are tested on each turn, because ShowToast runs
        // m_onShown, which can post or dismiss.
        while (!m_waiting.IsEmpty() && HasRoom())
        {
            WaitingToast next = TakeWaiting(0);
            ShowToast(next.id, next.request, next.count, static_cast<ToastActionCallback&&>(next.onAction));
        }
    }

    // Ends a waiting or a shown toast; an unknown id or a card already leaving gives false.
    // m_onDismissed also hears of toasts that were still waiting. byUser is true from the card's
    // buttons and false from timeouts and DismissAll.
    bool ToastHost::Dismiss(u64 id, bool byUser)
    {
        core::Ref<ToastHost> hold = paint::Hold(this);
        bool found = false;
        for (u64 i = 0; i < m_waiting.Size(); ++i)
            if (m_waiting[i].id == id)
            {
                static_cast<void>(TakeWaiting(i));
                found = true;
                break;
            }
        if (!found)
        {
            if (ToastCard* shown = FindCard(id); shown != nullptr && !shown->m_dismissing)
            {
                core::Ref<ToastCard> card(shown);
                // From here the card no longer counts as shown: its place is free and its key is
                // open to a new card. The object stays in m_shown until Tick finds it out of the
                // tree.
                card->m_dismissing = true;
                --m_showing;
                if (ToastCard* const* keyed = m_shownKeys.Find(card->m_key.View()); keyed != nullptr && *keyed == card.Get())
                    m_shownKeys.Erase(card->m_key.View());
                card->Leave();
                found = true;
            }
        }
        if (!found)
            return false;
        if (m_onDismissed)
            m_onDismissed(id, byUser);
        return true;
    }

    void ToastHost::DismissAll()
    {
        core::Ref<ToastHost> hold = paint::Hold(this);
        while (!m_waiting.IsEmpty())
            Dismiss(m_waiting[0].id, false);
        // Dismissed cards stay in the array while they leave, so the flag skips them. The bound is
        // tested again because Dismiss runs m_onDismissed, which can lead to changes in the array.
        for (u64 i = m_shown.Size(); i-- > 0;)
            if (i < m_shown.Size() && !m_shown[i]->m_dismissing)
                Dismiss(m_shown[i]->m_id, false);
    }

    // Without an action runner nothing starts and m_ticking stays false, so a later Post or Layout
    // tries again.
    void ToastHost::EnsureTicking()
    {
        if (m_ticking || GetActionRunner() == nullptr)
            return;
        m_ticking = true;
        core::Ref<Action> tick = core::MakeRef<TickAction>(
            MemoryAllocator(),
            core::Function<bool(i64)>([this](i64 dt) {
                // dt is in nanoseconds: 16000000 gives 0.016 seconds.
                Tick(static_cast<f32>(static_cast<f64>(dt) * 1e-9));
                return true;
            }),
            false);
        RunAction(tick);
    }

    // Takes in the posts from other threads, runs the timers and drops cards that have left, then
    // fills the free places. Promotion comes last so that a place freed by a timeout is filled in
    // the same tick.
    void ToastHost::Tick(f32 seconds)
    {
        core::Ref<ToastHost> hold = paint::Hold(this);
        core::Array<PendingPost> taken;
        // The list is taken whole and the lock released before any work. Factories and callbacks
        // may post from here, which takes the same lock; what they add waits for the next tick.
        m_lock.Lock();
        taken = static_cast<core::Array<PendingPost>&&>(m_pending);
        m_pending = core::Array<PendingPost>();
        m_lock.Unlock();
        for (PendingPost& post : taken)
        {
            if (post.contentFactory)
                post.request.content = core::Ref<Node>(post.contentFactory().Get());
            PostRequest(post.id, post.request, static_cast<ToastActionCallback&&>(post.onAction));
        }

        // One card under the pointer or with the focus holds the time of them all, so no toast
        // times out while another is in use.
        bool paused = false;
        for (const core::Ref<ToastCard>& card : m_shown)
            paused = paused || card->IsHovered() || card->HasFocusWithin();
        // Runs backwards so that RemoveAt does not make the loop pass over a card.
        for (u64 i = m_shown.Size(); i-- > 0;)
        {
            if (i >= m_shown.Size())
                continue;
            core::Ref<ToastCard> card = m_shown[i];
            if (card->m_dismissing)
            {
                // A leaving card is kept until it is no longer a child of this host. Its host
                // pointer is then cleared, because the card may still be referenced elsewhere.
                if (card->GetParent() != this)
                {
                    card->m_host = nullptr;
                    m_shownIds.Erase(card->m_id);
                    m_shown.RemoveAt(i);
                }
                continue;
            }
            if (paused || card->m_remaining < 0.0f)
                continue;
            // With 0.02 seconds left, a tick of 0.016 leaves 0.004, and the next one dismisses the
            // card.
            card->m_remaining -= seconds;
            if (card->m_remaining <= 0.0f)
                Dismiss(card->m_id, false);
        }
        PromoteWaiting();
    }

    // Searches the whole tree from its root and returns the first host in document order, which
    // need not be the one closest to the node. A null node or a tree without a host gives null.
    ToastHost* ToastHost::Nearest(Node* node)
    {
        if (node == nullptr)
            return nullptr;
        Node* root = node->GetRoot();
        if (root == nullptr)
            root = node;
        // Depth first, pre-order, without recursion: deep trees come from outside documents.
        core::Array<Node*> stack;
        stack.PushBack(root);
        while (!stack.IsEmpty())
        {
            Node* at = stack[stack.Size() - 1];
            stack.RemoveAt(stack.Size() - 1);
            if (ToastHost* host = core::Cast<ToastHost>(static_cast<core::Object*>(at)))
                return host;
            // Pushed last to first, so that the first child is popped next.
            for (u64 i = at->GetChildCount(); i-- > 0;)
                stack.PushBack(at->GetChild(i));
        }
        return nullptr;
    }

    void ToastHost::Layout()
    {
        UIWidget::Layout();
        // Starts the ticking even if Post has not been called; otherwise posts from other threads
        // would stay in m_pending.
        EnsureTicking();
    }

    namespace
    {
        core::Variant NearestHostOf(const core::Variant& value)
        {
            core::Variant result;
            if (ToastHost* host = ToastHost::Nearest(NodeFromVariant(value)))
                result = VariantFromNode(host, core::TypeInfoOf<ToastHost>());
            return result;
        }
    } // namespace

    void ToastHost::DescribeType(core::TypeBuilder<ToastHost>& type)
    {
        type.Base<UIWidget>();
        // Scripts are given the checking versions, so a request is held against the script's
        // allowance before Post takes it.
        ScriptMethod<&ToastHost::ScriptPost>(type, "post");
        ScriptMethod<&ToastHost::ScriptPostContent>(type, "postContent", kScriptTypedResult | kScriptNodeArgument);
        ScriptMethod<&ToastHost::ScriptDismiss>(type, "dismiss");
        ScriptMethod<&ToastHost::DismissAll>(type, "dismissAll");
        ScriptMethod<&NearestHostOf, ToastHost>(type, "nearest", kScriptTypedResult | kScriptNodeArgument);
        // No setter is given for either count, so they can be read but not written.
        GuiProperty<&ToastHost::GetShownCount, nullptr>(type, "shownCount");
        GuiProperty<&ToastHost::GetWaitingCount, nullptr>(type, "waitingCount");
        GuiProperty<&ToastHost::GetMaxShown, &ToastHost::SetMaxShown>(type, "maxShown").Attribute("css", core::WideString("max-shown"));
        AddOfMethod(type);
        type.Creator(core::CreatorOf<ToastHost>());
    }
} // namespace gui

namespace core
{
    GUI_TYPE_RECORD(ToastCard, gui::UIWidget)
} // namespace core
