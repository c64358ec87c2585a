// Node construction, the tree operations, weak handles and the reflected records.

#include "ChildBoundsIndex.h"
#include "Core/Log.h"
#include "NodeRecording.h"
#include "Gui/Gui.h"
#include "Gui/GuiCanvas.h"
#include "Gui/GuiContext.h"
#include "Gui/Node.h"
#include "Gui/SceneRoot.h"
#include "Gui/Widgets/TextWidgets.h"

#include <atomic>

namespace gui
{
    namespace
    {
        // Relaxed order is enough, because only the uniqueness of each number matters, not its
        // order against other memory. Counting starts at 1.
        std::atomic<u64> g_nextSerial{1};
    } // namespace

    // ---- handles ----

    Node* NodeHandle::Resolve() const { return table != nullptr ? table->Resolve(index, generation) : nullptr; }

    // Indices are one-based, so 0 can mean no entry: the first node goes into m_entries[0] and
    // gets index 1. A reused entry keeps the generation that Release moved on, which is what tells
    // its new node from the old one.
    u32 NodeHandleTable::Register(Node* node)
    {
        u32 index;
        if (!m_freeIndices.IsEmpty())
        {
            index = m_freeIndices.Back();
            m_freeIndices.PopBack();
        }
        else
        {
            m_entries.PushBack(Entry{});
            index = static_cast<u32>(m_entries.Size());
        }
        m_entries[index - 1].node = node;
        return index;
    }

    void NodeHandleTable::Release(u32 index)
    {
        if (index == 0 || index > m_entries.Size())
            return;
        Entry& entry = m_entries[index - 1];
        const Node* node = entry.node;
        const u32 generation = entry.generation;
        // Moving the generation on makes every handle given out for this node resolve to null,
        // even after the index goes to another node. With generation 3 in a handle and 4 in the
        // entry, Resolve finds no match.
        ++entry.generation;
        entry.node = nullptr;
        if (!m_closing)
            m_freeIndices.PushBack(index);
        // Observers run after the entry is cleared and get the generation from before the change,
        // so they can match it against handles they stored. The node pointer comes from a
        // destructor, so it serves to identify the node and must not be kept.
        if (node != nullptr)
            for (usize i = 0; i < m_observers.Size(); ++i)
                m_observers[i].observer(m_observers[i].owner, *this, node, index, generation);
    }

    void NodeHandleTable::AddReleaseObserver(void* owner, ReleaseObserver observer)
    {
        // One observer per owner: a second registration is ignored and the first function stays.
        // RemoveReleaseObserver relies on this when it stops at the first match.
        for (const Observer& o : m_observers)
            if (o.owner == owner)
                return;
        m_observers.PushBack(Observer{owner, observer});
    }

    void NodeHandleTable::RemoveReleaseObserver(void* owner)
    {
        for (usize i = 0; i < m_observers.Size(); ++i)
            if (m_observers[i].owner == owner)
            {
                m_observers.RemoveAt(i);
                return;
            }
    }

    Node* NodeHandleTable::Resolve(u32 index, u32 generation) const
    {
        // A closing table resolves nothing, whatever its entries still hold.
        if (m_closing || index == 0 || index > m_entries.Size())
            return nullptr;
        const Entry& entry = m_entries[index - 1];
        return entry.generation == generation ? entry.node : nullptr;
    }

    u32 NodeHandleTable::GenerationAt(u32 index) const
    {
        if (index == 0 || index > m_entries.Size())
            return 0;
        return m_entries[index - 1].generation;
    }

    // ---- construction ----

    Node::Node() : m_serial(g_nextSerial.fetch_add(1, std::memory_order_relaxed)) {}

    // Seldom used state is allocated on the first call, so code that only reads should go through
    // RareOrEmpty and leave plain nodes small.
    NodeRareState& Node::Rare()
    {
        if (!m_rare)
            m_rare = core::MakeUnique<NodeRareState>(core::DefaultAllocator());
        return *m_rare;
    }

    const NodeRareState& Node::RareOrEmpty() const
    {
        // One constant instance is shared by all nodes without rare state; it must never be
        // written to.
        static const NodeRareState kEmpty{};
        return m_rare ? *m_rare : kEmpty;
    }

    void Node::SetRareText(core::WideString NodeRareState::* field, core::StringView text)
    {
        // Clearing a text that was never set needs no storage, so an empty value does not allocate
        // the rare state.
        if (m_rare || !text.IsEmpty())
            Rare().*field = text;
    }

    Node::~Node()
    {
        // Bindings first: their effects refer to this node.
        ClearBindings();
        // Children held elsewhere are left detached, never pointing at a dead parent.
        for (usize i = 0; i < m_children.Size(); ++i)
        {
            Node* child = m_children[i].Get();
            child->m_parent = nullptr;
            // One that lives on takes its direction state from its new place at once, as a removed
            // child does: the states below a node are kept in step with it.
            if (child->RefCount() > 1 && (child->m_direction == 0 || child->m_direction == 3))
                child->RunInheritedChanged();
        }
        // The node uses the table it kept from GetHandle, because a lookup through m_parent may no
        // longer reach one here.
        if (m_handleTable)
        {
            m_handleTable->Release(m_handleIndex);
            m_handleTable.Reset();
        }
        ChildBoundsIndex::Destroy(m_childBoundsIndex);
        NodeRecording::Destroy(m_recording);
        m_childBoundsIndex = nullptr;
    }

    // ---- tree ----

    Node* Node::AddChild(Node* child)
    {
        // Refusing an inclusive ancestor prevents a cycle, which would make every walk over
        // m_parent endless. A child already here keeps its place; InsertChild moves it afterwards.
        if (child == nullptr || child->m_parent == this || child->IsInclusiveAncestorOf(this))
            return this;
        // The old parent's list may own the last reference, and RemoveChild below drops it.
        core::Ref<Node> hold(child);
        if (child->m_parent != nullptr)
            child->m_parent->RemoveChild(child);
        // The frames this node's ancestors carry for copies drawn before the child came are
        // written in first: a carry reaches only nodes that were under it when it was made, so a
        // child drawn elsewhere in the carry's first frame does not take it on. A child never
        // drawn matches no carry.
        if (child->m_lastDrawFrame != 0)
            SettleDrawFrames();
        child->m_parent = this;
        m_mirroredChildren += child->m_mirrorOnRtl ? 1u : 0u;
        // The size before the append is the child's final place. BumpChildrenGeneration then marks
        // the number as unproven, but IndexOfChild still accepts it after checking that the child
        // really stands there.
        child->m_indexInParent = static_cast<i64>(m_children.Size());
        m_children.PushBack(hold);
        BumpChildrenGeneration(child);
        // The whole subtree is restyled, since its ancestors are new. This must follow the link to
        // m_parent, because the mark climbs from the child through its ancestors.
        child->MarkStyleDirty(true);
        MarkChildAppended(*child);
        // Hooks come after the list, the links and the counts agree, as they may read or change
        // the tree.
        child->NotifyParentChanged();
        OnChildrenChanged();
        ChildrenChangedLayout(*child);
        return this;
    }

    // A root is level 1 and its children level 2. The count stops at kMaxDepth, which FitsUnder
    // needs so that kMaxDepth - level cannot wrap below zero.
    u32 Node::GetLevel() const
    {
        u32 level = 1;
        for (const Node* up = m_parent; up != nullptr && level < kMaxDepth; up = up->m_parent)
            ++level;
        return level;
    }

    // Counts this node as level 1 and uses its own stack instead of recursion, so a deep tree
    // cannot exhaust the call stack. Once a level passes the limit the search ends with limit + 1:
    // a chain of 10 nodes with limit 4 returns 5 after visiting five of them.
    u32 Node::GetSubtreeLevels(u32 limit) const
    {
        struct Step
        {
            const Node* node;
            u32 level;
        };
        core::Array<Step> pending;
        pending.PushBack(Step{this, 1});
        u32 deepest = 0;
        while (!pending.IsEmpty())
        {
            const Step step = pending.Back();
            pending.PopBack();
            deepest = step.level > deepest ? step.level : deepest;
            if (deepest > limit)
                return limit + 1;
            for (const core::Ref<Node>& child : step.node->m_children)
                pending.PushBack(Step{child.Get(), step.level + 1});
        }
        return deepest;
    }

    // The count includes this node and is also added to work, which the caller can accumulate over
    // several calls.
    u64 Node::CountSubtreeNodes(u64& work) const
    {
        u64 count = 0;
        core::Array<const Node*> pending;
        pending.PushBack(this);
        while (!pending.IsEmpty())
        {
            const Node* node = pending.Back();
            pending.PopBack();
            ++count;
            for (const core::Ref<Node>& child : node->m_children)
                pending.PushBack(child.Get());
        }
        work += count;
        return count;
    }

    bool Node::FitsUnder(const Node& parent, u32 between) const
    {
        const u32 level = parent.GetLevel();
        // The comparison comes before the sum so that a large between cannot overflow. Were
        // kMaxDepth 100, a parent at level 10 with 2 levels between would give 12, leaving room
        // for a subtree of up to 87 levels. A sum that would reach kMaxDepth is set to it and
        // refused below.
        const u32 above = between < kMaxDepth - level ? level + between : kMaxDepth;
        if (above < kMaxDepth && GetSubtreeLevels(kMaxDepth - 1 - above) <= kMaxDepth - 1 - above)
            return true;
        core::Log(core::LogLevel::Warning, "GUI", "<{}> and what it holds would pass {} node levels under its new parent: it stays out",
                  GetType() != nullptr ? GetType()->name : "node", kMaxDepth);
        return false;
    }

    Node* Node::InsertChild(Node* child, u64 index)
    {
        // A child new to this node that goes last is only added: there is nothing to move.
        const bool last = child != nullptr && child->m_parent != this && index >= m_children.Size();
        AddChild(child);
        // A refused child is not in this list, so MoveChild does nothing for it. A child that was
        // already here is moved to the index even when that is past the end, where it becomes the
        // last.
        if (!last)
            MoveChild(child, index);
        return this;
    }

    void Node::RemoveChild(Node* child)
    {
        if (IndexOfChild(child) == -1)
            return;
        if (GuiContext* context = GetContext())
            context->OnNodeRemoved(child);
        // The clean-up above may have changed the child list, so the index from before it cannot
        // be used.
        i64 index = IndexOfChild(child);
        if (index == -1)
            return;
        core::Ref<Node> hold(child);
        // Both calls belong before the unlink: the redraw finds the root through m_parent to
        // report the area the child last covered, and afterwards that path is gone.
        child->RequestRedraw(nullptr);
        child->SettleDrawFrames();
        ForgetLeavingChild(*child);
        child->m_parent = nullptr;
        // Transition state is reset so that the child can join another parent as an ordinary one.
        // Queued enter and leave steps check these fields and then do nothing.
        child->m_leaving = false;
        child->m_leaveStarted = false;
        child->m_enterPhase = 0;
        m_children.RemoveAt(static_cast<usize>(index));
        BumpChildrenGeneration(child);
        // The list is already one shorter, so equality means the last child went. With four
        // children, removing index 3 leaves size 3 and takes the cheaper route; removing index 1
        // shifts others and marks the whole list.
        if (static_cast<usize>(index) == m_children.Size())
            MarkLastChildRemoved(*child);
        else
            MarkChildrenChanged();
        child->NotifyParentChanged();
        OnChildrenChanged();
        ChildrenChangedLayout(*child);
    }

    void Node::ChildrenChangedLayout(Node& child)
    {
        // A child out of layout that comes or goes leaves the others where they are: it is
        // arranged on its own (after joining, through the flags of its ancestors).
        if (child.m_excludedFromLayout)
        {
            // RemoveChild has cleared the link by now, so a match here means that the child has
            // just joined and needs its own measure.
            if (child.m_parent == this)
                child.InvalidateMeasure();
            InvalidateLayout();
            return;
        }
        InvalidateMeasure();
        InvalidateLayout();
    }

    void Node::RemoveAllChildren()
    {
        // The filter accepts every child, so clearing a list costs one pass instead of a search
        // and a shift per child.
        RemoveChildrenIf([](const void*, const Node*) { return true; }, nullptr);
    }

    // Works in two rounds. The first tells the context about each match while the tree is still
    // intact; the second asks the filter again and splits the list. The filter can therefore be
    // called twice for a child and should depend only on the context and the child.
    void Node::RemoveChildrenIf(bool (*leaves)(const void* context, const Node* child), const void* context)
    {
        // Held throughout: the context's clean-up and the children's hooks may run script.
        core::Array<core::Ref<Node>> leaving;
        for (const core::Ref<Node>& child : m_children)
            if (leaves(context, child.Get()))
                leaving.PushBack(child);
        if (leaving.IsEmpty())
            return;
        if (GuiContext* guiContext = GetContext())
            for (const core::Ref<Node>& child : leaving)
                if (child->m_parent == this)
                    guiContext->OnNodeRemoved(child.Get());
        // What the clean-up left here and still answers goes now, in one pass; anything it moved
        // away stays where it went.
        core::Array<core::Ref<Node>> staying;
        leaving.Clear();
        for (core::Ref<Node>& child : m_children)
        {
            if (leaves(context, child.Get()))
                leaving.PushBack(static_cast<core::Ref<Node>&&>(child));
            else
                staying.PushBack(static_cast<core::Ref<Node>&&>(child));
        }
        // The list is replaced before any child is unlinked, while leaving holds the removed nodes
        // alive for the steps that follow.
        m_children = static_cast<core::Array<core::Ref<Node>>&&>(staying);
        for (const core::Ref<Node>& child : leaving)
        {
            child->RequestRedraw(nullptr);
            child->SettleDrawFrames();
            ForgetLeavingChild(*child);
            child->m_parent = nullptr;
            child->m_leaving = false;
            child->m_leaveStarted = false;
            child->m_enterPhase = 0;
            BumpChildrenGeneration(child.Get());
        }
        MarkChildrenChanged();
        for (const core::Ref<Node>& child : leaving)
            if (child->m_parent == nullptr)
                child->NotifyParentChanged();
        OnChildrenChanged();
        InvalidateMeasure();
        InvalidateLayout();
    }

    void Node::RemoveFromParent()
    {
        if (m_parent != nullptr)
            m_parent->RemoveChild(this);
    }

    // The index is the final place, counted after the child is taken out. In A B C D, moving A to
    // 2 first leaves B C D and then gives B C A D. Values past the end mean the last place, and a
    // move to the present place invalidates nothing.
    void Node::MoveChild(Node* child, u64 index)
    {
        i64 i = IndexOfChild(child);
        if (i == -1)
            return;
        u64 n = m_children.Size();
        if (index >= n)
            index = n - 1;
        if (static_cast<u64>(i) == index)
            return;
        // Keeps the child alive between its removal from the array and its insertion.
        core::Ref<Node> hold = m_children[static_cast<usize>(i)];
        m_children.RemoveAt(static_cast<usize>(i));
        m_children.Insert(static_cast<usize>(index), hold);
        BumpChildrenGeneration(child);
        MarkChildrenChanged();
        InvalidateMeasure();
        InvalidateLayout();
    }

    // The back is the end of the child list and the front is index 0.
    void Node::MoveToBack()
    {
        if (m_parent != nullptr)
            m_parent->MoveChild(this, m_parent->GetChildCount() - 1);
    }

    void Node::MoveToFront()
    {
        if (m_parent != nullptr)
            m_parent->MoveChild(this, 0);
    }

    // Must run for every child that leaves. The notes hold plain pointers that TakeNotedChild
    // reads later, and the mirrored count has to balance what AddChild or SetMirrorOnRtl added.
    void Node::ForgetLeavingChild(Node& child)
    {
        m_styleNotes.Forget(&child);
        m_layoutNotes.Forget(&child);
        if (child.m_mirrorOnRtl)
            --m_mirroredChildren;
    }

    // Returns the noted child with the lowest index at or after from and drops its note, so
    // repeated calls visit children in list order. With notes for indices 7, 2 and 5 and from 3,
    // the child at 5 is returned, while 7 and 2 stay noted.
    Node* Node::TakeNotedChild(ChangedChildNotes& notes, u64 from)
    {
        // Few are held: the lowest index is found by reading each.
        u8 best = ChangedChildNotes::kHeld;
        i64 bestIndex = -1;
        for (u8 i = 0; i < notes.count; ++i)
        {
            const i64 index = IndexOfChild(notes.held[i]);
            if (index >= 0 && u64(index) >= from && (bestIndex < 0 || index < bestIndex))
            {
                best = i;
                bestIndex = index;
            }
        }
        if (best == ChangedChildNotes::kHeld)
            return nullptr;
        Node* child = notes.held[best];
        // The last note fills the gap; order among the notes does not matter, since each call
        // searches them all.
        notes.held[best] = notes.held[--notes.count];
        return child;
    }

    Node* Node::GetChild(u64 index) const { return index < m_children.Size() ? m_children[static_cast<usize>(index)].Get() : nullptr; }

    Node* Node::GetLastChild() const { return m_children.IsEmpty() ? nullptr : m_children.Back().Get(); }

    // The stored number is trusted when its generation matches the list's, or when the child is
    // found at that very place. Failing both, the last four places are tried, and only then is the
    // whole list numbered, which makes later lookups cheap until the next change.
    i64 Node::IndexOfChild(Node* child)
    {
        if (child == nullptr || child->m_parent != this)
            return -1;
        // A child still at the place it was numbered at needs no numbering (a child joining or
        // leaving at the end moves no other).
        const usize at = static_cast<usize>(child->m_indexInParent);
        if (child->m_indexGeneration != m_childrenGeneration && !(at < m_children.Size() && m_children[at].Get() == child))
        {
            // Lists grow and shrink at the end and keep a few trailing children (scroll arrows)
            // there: those are found without numbering the whole list again.
            const usize n = m_children.Size();
            for (usize k = 1; k <= 4 && k <= n; ++k)
                if (m_children[n - k].Get() == child)
                    return static_cast<i64>(n - k);
            for (usize i = 0; i < m_children.Size(); ++i)
            {
                m_children[i]->m_indexInParent = static_cast<i64>(i);
                m_children[i]->m_indexGeneration = m_childrenGeneration;
            }
            if (m_childBoundsIndex != nullptr)
                m_childBoundsIndex->m_work += n;
        }
        return child->m_indexInParent;
    }

    // Every change to the child list has to pass here: it outdates all stored numbers at once
    // without touching the siblings.
    void Node::BumpChildrenGeneration(Node* child)
    {
        // The runs' nodes are still here (or held by the caller): their carried frames go into them.
        SettleRunCarries();
        // Wrap in unsigned arithmetic; -1 is reserved for "never valid".
        u32 next = static_cast<u32>(m_childrenGeneration) + 1u;
        // The value after 0xFFFFFFFE would read as -1 and match children marked invalid, so
        // counting goes on from 0.
        if (static_cast<i32>(next) == -1)
            next = 0;
        m_childrenGeneration = static_cast<i32>(next);
        // A number taken under another parent could carry the same generation by chance, so it is
        // voided.
        child->m_indexGeneration = -1;
    }

    Node* Node::GetRoot()
    {
        Node* node = this;
        while (node->m_parent != nullptr)
            node = node->m_parent;
        return node;
    }

    SceneRoot* Node::GetSceneRoot() { return core::Cast<SceneRoot>(static_cast<core::Object*>(GetRoot())); }

    Node* Node::GetNextSibling()
    {
        if (m_parent == nullptr)
            return nullptr;
        // For the last child the index equals the size, and GetChild answers null.
        return m_parent->GetChild(static_cast<u64>(m_parent->IndexOfChild(this) + 1));
    }

    Node* Node::GetPreviousSibling()
    {
        if (m_parent == nullptr)
            return nullptr;
        i64 index = m_parent->IndexOfChild(this);
        return index > 0 ? m_parent->GetChild(static_cast<u64>(index - 1)) : nullptr;
    }

    bool Node::IsInclusiveAncestorOf(const Node* other) const
    {
        // The walk starts at other itself, so a node counts as its own ancestor; AddChild uses
        // this to refuse adding a node to itself.
        for (const Node* node = other; node != nullptr; node = node->m_parent)
            if (node == this)
                return true;
        return false;
    }

    void Node::Destroy()
    {
        // In a tree that defers calls the leave transition plays first and removes the node at the
        // next GUI update; elsewhere it goes at once.
        if (m_parent != nullptr && HasControlBlock() && GetTransitionRunner() != nullptr)
        {
            Leave();
            return;
        }
        RemoveFromParent();
    }

    // Moves the node's charge from its old ledger to the new one. The old amount is given back
    // first, so charging the same ledger again replaces the amount: 5 nodes recharged as 8 raise
    // it by 3. A null ledger only gives back.
    void Node::ChargeScriptNodes(ScriptRowLedger* ledger, u64 nodes)
    {
        ScriptNodeCharge& charge = Rare().scriptNodes;
        if (charge.ledger)
            charge.ledger->nodes -= charge.nodes;
        charge.ledger = core::Ref<ScriptRowLedger>(ledger);
        charge.nodes = ledger != nullptr ? nodes : 0;
        if (ledger != nullptr)
            ledger->nodes += nodes;
    }

    void Node::ChargeScriptBindings(ScriptRowLedger* ledger)
    {
        NodeRareState& rare = Rare();
        rare.scriptBindings.Charge(ledger, &ScriptRowLedger::bindings, rare.propertyBindings.Size());
    }

    namespace
    {
        // Zero stands both for a node without rare state and for a property with no recorded text.
        u64 HeldText(const NodeRareState* rare, const void* property)
        {
            if (rare != nullptr)
                for (const NodeRareState::ScriptText& text : rare->scriptTexts)
                    if (text.property == property)
                        return text.bytes;
            return 0;
        }
    } // namespace

    // Meant to be asked before a text is set. Outside a script there is no ledger and any length
    // fits; otherwise the bytes this property already holds are handed over along with the new
    // size.
    bool Node::ScriptTextFits(const void* property, u64 bytes)
    {
        ScriptRowLedger* ledger = Gui::CurrentScriptLedger();
        if (ledger == nullptr)
            return true;
        const u64 before = HeldText(m_rare.Get(), property);
        return Gui::ScriptTextFits(ledger, before, bytes);
    }

    // Records what one property's text costs and keeps the node's total in step. If the total is
    // 40 and a property goes from 10 to 25 bytes, the new total is 40 - 10 + 25 = 55. The property
    // pointer is only a key for comparison.
    void Node::ChargeScriptText(const void* property, u64 bytes)
    {
        ScriptRowLedger* ledger = Gui::CurrentScriptLedger();
        // A text set from outside a script replaces the script's: its share goes back.
        if (ledger == nullptr && (!m_rare || m_rare->scriptTexts.IsEmpty()))
            return;
        NodeRareState& rare = Rare();
        ScriptShare& share = rare.scriptTextBytes;
        // A share that already has a ledger keeps it, even when another one is current now.
        if (!share.ledger && ledger != nullptr)
            share.ledger = core::Ref<ScriptRowLedger>(ledger);
        const u64 held = ledger != nullptr ? bytes : 0;
        for (usize i = 0; i < rare.scriptTexts.Size(); ++i)
        {
            if (rare.scriptTexts[i].property != property)
                continue;
            share.SetBytes(share.bytes - rare.scriptTexts[i].bytes + held);
            // Records of zero bytes are not kept, so an empty list means that there is nothing to
            // give back.
            if (held == 0)
                rare.scriptTexts.RemoveAt(i);
            else
                rare.scriptTexts[i].bytes = held;
            return;
        }
        if (held == 0)
            return;
        rare.scriptTexts.PushBack(NodeRareState::ScriptText{property, held});
        share.SetBytes(share.bytes + held);
    }

    u64 Node::GetScriptTextHeld(const void* property) const { return HeldText(m_rare.Get(), property); }

    u64 Node::GetScriptTextBytes() const { return m_rare ? m_rare->scriptTextBytes.bytes : 0; }

    // Registers on first use, so nodes nobody refers to weakly take no entry. Without a table in
    // reach, as in a detached tree, the result is an empty handle that resolves to null. Later
    // calls reuse the same entry and need no parent.
    NodeHandle Node::GetHandle()
    {
        if (!m_handleTable)
        {
            NodeHandleTable* table = GetHandleTable();
            if (table == nullptr)
                return NodeHandle{};
            m_handleTable = core::Ref<NodeHandleTable>(table);
            m_handleIndex = table->Register(this);
        }
        return NodeHandle{m_handleTable.Get(), m_handleIndex, m_handleTable->GenerationAt(m_handleIndex)};
    }

    void Node::RememberFocus(Node* focused)
    {
        // The focus is kept as a weak handle, so remembering it does not keep the node alive.
        // Forgetting on a node without rare state allocates nothing.
        if (m_rare || focused != nullptr)
            Rare().rememberedFocus = focused != nullptr ? focused->GetHandle() : NodeHandle{};
    }

    // ---- forwarded context queries ----

    Gui* Node::GetGui() { return m_parent != nullptr ? m_parent->GetGui() : nullptr; }
    // These queries climb one parent at a time until a type that overrides them answers; a
    // detached node gets null, so callers have to check.
    ObserverQueue* Node::GetObserverQueue() { return m_parent != nullptr ? m_parent->GetObserverQueue() : nullptr; }
    ActionRunner* Node::GetActionRunner() { return m_parent != nullptr ? m_parent->GetActionRunner() : nullptr; }
    TransitionRunner* Node::GetTransitionRunner() { return m_parent != nullptr ? m_parent->GetTransitionRunner() : nullptr; }
    MarkupBuilder* Node::GetMarkupBuilder() { return m_parent != nullptr ? m_parent->GetMarkupBuilder() : nullptr; }
    NodeHandleTable* Node::GetHandleTable() { return m_parent != nullptr ? m_parent->GetHandleTable() : nullptr; }
    GuiContext* Node::GetContext() { return m_parent != nullptr ? m_parent->GetContext() : nullptr; }
    FrameStats* Node::GetFrameStats() { return m_parent != nullptr ? m_parent->GetFrameStats() : nullptr; }
    FontSet* Node::GetFontSet() { return m_parent != nullptr ? m_parent->GetFontSet() : nullptr; }
    ImageSourceCache* Node::GetImageSourceCache() { return m_parent != nullptr ? m_parent->GetImageSourceCache() : nullptr; }
    // Zero means no frame is known, and NotDrawnThisFrame then answers false.
    u32 Node::GetDrawFrame() { return m_parent != nullptr ? m_parent->GetDrawFrame() : 0; }

    // ---- simple virtual bases ----


    core::WideString Node::GetDebugName()
    {
        const core::TypeInfo* type = GetType();
        return type != nullptr && type->name != nullptr ? core::WideString(type->name) : core::WideString("Node");
    }

    bool Node::ContainsPoint(Float2 screenPoint) { return m_pointerEvents && ContainsScreenPoint(screenPoint); }

    void Node::DrawBackdrop(GuiCanvas* canvas, const Rect& r)
    {
        BoxStyle box(core::Color(0.0f, 0.0f, 0.0f, 0.45f), 0.0f, 0.0f, 0.0f, 0.0f);
        canvas->DrawBox(box, r, true);
    }

    void Node::GetVisualBounds(Rect* out)
    {
        Rect bounds = GetLocalRect();
        for (usize i = 0; i < Box().shadows.Size(); ++i)
        {
            const BoxShadow& s = Box().shadows[i];
            // Inset shadows are drawn inside the box and cannot widen the bounds.
            if (s.inset)
                continue;
            // Blur 10 and spread 4 give e = 19. On a 100 by 50 node with offset (2, 3) the shadow
            // covers 138 by 88 from (-17, -16), and the union keeps the node's own box as well.
            f32 e = 1.5f * s.blur + s.spread;
            bounds = RectUnion(bounds, {s.offset.x - e, s.offset.y - e, m_size.x + 2.0f * e, m_size.y + 2.0f * e});
        }
        *out = bounds;
    }

    // The baseline is the bottom edge of the content box: a height of 30 with a bottom inset of 4
    // gives 26.
    f32 Node::GetBaseline(Float2 size) { return size.y - GetInsets().bottom; }

    u32 Node::GetPartState(core::StringView part)
    {
        // Scrollbar hover (bit 1 track, bit 2 thumb) and drag state.
        bool dragging = m_scrollbarDragAxis != 2;
        if (part == core::StringView("scrollbar-thumb"))
            return (dragging ? 4u : 0u) | ((m_scrollbarHover & 2u) != 0 ? 1u : 0u);
        if (part == core::StringView("scrollbar"))
            return (m_scrollbarHover != 0 || dragging) ? 1u : 0u;
        return 0;
    }

    const PartStyle* Node::GetPartStyle(core::StringView) { return nullptr; }
    void Node::Layout() { LayoutContent(); }
    void Node::DrawContent(GuiCanvas*, const Rect&) {}

    bool Node::IsScrollable()
    {
        auto scrolls = [](u8 v) { return v == 2 || v == 3; };
        return scrolls(m_computedStyle.overflowX) || scrolls(m_computedStyle.overflowY);
    }

    bool Node::GetCaretRect(Rect*) { return false; }
    core::Ref<Node> Node::CreateDragPreview(const DragData* payload)
    {
        core::Ref<DragPreview> preview = core::MakeRef<DragPreview>(core::DefaultAllocator());
        if (payload != nullptr)
            preview->SetText(payload->text.View());
        // The preview lives outside this node's subtree, so the text style is copied over; a
        // source that is no UINode leaves the preview's own.
        if (UINode* source = core::Cast<UINode>(static_cast<core::Object*>(this)))
            source->ApplyTextStyleTo(preview.Get(), false);
        return core::Ref<Node>(preview.Get());
    }

    core::Ref<Node> Node::CreateDropHint(core::StringView text, bool refused)
    {
        core::Ref<Tooltip> hint = core::MakeRef<Tooltip>(core::DefaultAllocator());
        hint->SetText(text);
        hint->AddClass("drophint");
        if (refused)
            hint->AddClass("refused");
        if (UINode* source = core::Cast<UINode>(static_cast<core::Object*>(this)))
            source->ApplyTextStyleTo(hint.Get(), false);
        return core::Ref<Node>(hint.Get());
    }
    void Node::SetDropEffect(u8) {}
    bool Node::GetTextInputArea(Rect*, f32*) { return false; }

    // Something visible, focusable or listening takes the pointer. The cheap field checks come
    // first, and listeners are looked up only when those fail.
    bool Node::IsPointerTarget()
    {
        if (Box().background.a > 0.0f || !Box().layers.IsEmpty() || Box().HasBorderImage() || m_focusable)
            return true;
        return HasLiveListener(event::kMouseDown) || HasLiveListener(event::kMouseUp) ||
               HasLiveListener(event::kClick) || HasLiveListener(event::kWheel);
    }

    core::Ref<Node> Node::CreateTooltip(core::StringView text)
    {
        core::Ref<Tooltip> tip = core::MakeRef<Tooltip>(core::DefaultAllocator());
        tip->SetText(text);
        return core::Ref<Node>(tip.Get());
    }
    void Node::AddDirtyRect(const Rect&) {}
    // The state must not be null. SetEnabled also records the property as set from code unless a
    // style is being applied.
    void Node::ApplyCommandState(const CommandState* state) { SetEnabled(state->enabled); }
    void Node::ApplyCommandPresentation(const core::StringView*, const core::StringView*, const core::StringView*) {}
    void Node::DrawOverlay(GuiCanvas*) {}

    void Node::OnStateChanged(bool)
    {
        MarkStateChanged(0x5);
        // A node that keeps its output shows the state only through the rules that see it: the
        // style pass repaints it when it restyles it for the state, and one no rule sees it on (a
        // panel the hover passes through) keeps its output and its ancestors'. The others may
        // draw from the state themselves.
        if (!KeepsContent(this))
            InvalidatePaint();
    }

    // ---- UINode / UIWidget and the small classes ----


    core::WideString UIWidget::GetDebugName()
    {
        // The id is added when there is one, giving names such as "Type #id".
        core::WideString name = Node::GetDebugName();
        if (!m_id.IsEmpty())
        {
            name.Append(core::StringView(" #"));
            name.Append(core::StringView(m_id));
        }
        return name;
    }

    bool UIWidget::HitsScrollbar(Float2 point) { return m_dragMode == 2 || Node::HitsScrollbar(point); }

    bool UIWidget::OnDragStart(DragRequest* request)
    {
        const WidgetRareState& rare = WidgetRareOrEmpty();
        // Without a drag type the widget cannot be dragged, and the request is left untouched.
        if (m_dragMode != 0 || rare.dragType.IsEmpty())
            return false;
        request->payload.type = rare.dragType;
        request->payload.value = core::Variant(rare.dragValue);
        // The label is what CreateDragPreview shows, so the value stands in when no label is set.
        request->payload.text = rare.dragLabel.IsEmpty() ? rare.dragValue : rare.dragLabel;
        return true;
    }

    void UIWidget::OnDragQuery(DropQuery* query)
    {
        // The base decides first; the widget's declared drop type is considered only if the query
        // is still neither decided nor refused.
        Node::OnDragQuery(query);
        if (query->decided || query->refused || query->data == nullptr || WidgetRareOrEmpty().dropReason.IsEmpty())
            return;
        if (AcceptsDropType(query->data->type))
        {
            query->Accept(0);
            query->hint = WidgetRareOrEmpty().dropReason;
        }
    }

    u32 UIWidget::GetWidgetStateFlags(bool) { return 0; }

    // Exactly one of the two bits is returned, so a widget without the editable flag always counts
    // as the other kind.
    u32 ReadWriteStateBits(u32 widgetStateFlags)
    {
        return (widgetStateFlags & widgetstate::kEditableText) != 0 ? 0x400u : 0x200u;
    }
} // namespace gui
