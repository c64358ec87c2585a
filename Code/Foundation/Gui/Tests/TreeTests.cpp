/*
 * Checks the node tree: the order of notifications when children are added, moved and removed,
 * child order and its generation counter, and weak handles to nodes. Handles pair a slot index
 * with a generation, so a reused slot does not bring an old handle back to life. Tests that need
 * focus or handles attach their nodes under the fixture's live root, while the others use loose
 * nodes, a bare handle table or a scene root of their own.
 */
#include "TestGui.h"

using namespace gui;
using namespace guitest;

namespace
{
    using Log = std::vector<std::string>;

    // Builds a node that logs its virtual hooks and adds a listener that logs the event into the
    // same list, so the order of hook and event can be compared. The listener keeps the name as a
    // bare pointer; callers pass string literals.
    core::Ref<LoggingNode> Logged(Log* log, const char* name)
    {
        core::Ref<LoggingNode> n = Make<LoggingNode>(log, std::string(name));
        n->AddEventListener(event::kParentChanged, [log, name](GuiEvent&) { log->push_back(std::string(name) + ".parent-event"); });
        return n;
    }
} // namespace

class TreeTest : public TestGui
{
};

TEST_F(TreeTest, NotificationOrderOfAddMoveAndRemove)
{
    Log log;
    core::Ref<LoggingNode> p = Logged(&log, "P");
    core::Ref<LoggingNode> q = Logged(&log, "Q");
    core::Ref<LoggingNode> c = Logged(&log, "C");
    core::Ref<LoggingNode> d = Logged(&log, "D");
    root->AddChild(p.Get());
    root->AddChild(q.Get());
    log.clear();

    p->AddChild(c.Get());
    EXPECT_EQ(log, (Log{"C.OnParentChanged(attached)", "C.parent-event", "P.OnChildrenChanged"}));

    log.clear();
    // The child still sits under P. Adding it elsewhere first detaches it completely, P's own
    // notification included, and only then attaches it to Q.
    q->AddChild(c.Get());
    EXPECT_EQ(log, (Log{"C.OnParentChanged(detached)", "C.parent-event", "P.OnChildrenChanged",
                        "C.OnParentChanged(attached)", "C.parent-event", "Q.OnChildrenChanged"}));

    q->AddChild(d.Get());
    log.clear();
    // Reordering within one parent changes the index but calls none of the logged hooks.
    q->MoveChild(d.Get(), 0);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(q->GetChild(0), d.Get());

    c->SetFocusable(true);
    root->GetContext()->SetFocus(c.Get());
    log.clear();
    // Focus is given up first, so the blur hook runs before the child hears that it is detached.
    q->RemoveChild(c.Get());
    EXPECT_EQ(log, (Log{"C.OnBlur", "C.OnParentChanged(detached)", "C.parent-event", "Q.OnChildrenChanged"}));
    EXPECT_EQ(q->IndexOfChild(c.Get()), -1);
}

TEST(Tree, IgnoredAddsAndMoveClamping)
{
    core::Ref<Node> parent = Make<Node>();
    core::Ref<Node> kids[3] = {Make<Node>(), Make<Node>(), Make<Node>()};
    for (auto& k : kids)
        parent->AddChild(k.Get());
    // Adding an ancestor would close a cycle, so the call is ignored and returns the node it was
    // called on. Adding a node to itself is treated the same way.
    EXPECT_EQ(kids[0]->AddChild(parent.Get()), kids[0].Get());
    EXPECT_EQ(kids[0]->GetChildCount(), 0u);
    EXPECT_EQ(parent->AddChild(parent.Get()), parent.Get());

    // The index is clamped to the last place, 2, which leaves the order 1, 2, 0.
    parent->MoveChild(kids[0].Get(), 1000);
    EXPECT_EQ(parent->IndexOfChild(kids[0].Get()), 2);
    EXPECT_EQ(parent->GetChildCountInt(), 3);

    i32 g = parent->GetChildrenGeneration();
    // Child 0 is already last and child 1 already first, so neither call moves anything and the
    // generation stays the same.
    kids[0]->MoveToBack();
    kids[1]->MoveToFront();
    EXPECT_EQ(parent->GetChildrenGeneration(), g);
    EXPECT_EQ(parent->GetChild(3), nullptr);
    EXPECT_EQ(kids[0]->GetLastChild(), nullptr);
    EXPECT_EQ(kids[1]->GetNextSibling(), kids[2].Get());
    EXPECT_EQ(kids[1]->GetPreviousSibling(), nullptr);

    parent->InsertChild(Make<Node>().Get(), 1);
    EXPECT_EQ(parent->GetChildCount(), 4u);
}

TEST(Tree, GenerationSkipsMinusOne)
{
    core::Ref<Node> parent = Make<Node>();
    core::Ref<Node> a = Make<Node>();
    core::Ref<Node> b = Make<Node>();
    parent->AddChild(a.Get());
    parent->AddChild(b.Get());
    // One step on from -2 would be -1, a value the counter skips, so it lands on 0.
    parent->SetChildrenGenerationForTest(-2);
    parent->MoveChild(a.Get(), 1);
    EXPECT_EQ(parent->GetChildrenGeneration(), 0);
    EXPECT_EQ(parent->IndexOfChild(a.Get()), 1);
    // The largest positive value wraps to the most negative one and does not stop or restart at 0.
    parent->SetChildrenGenerationForTest(0x7fffffff);
    parent->MoveChild(a.Get(), 0);
    EXPECT_EQ(parent->GetChildrenGeneration(), static_cast<i32>(0x80000000u));
    EXPECT_EQ(parent->IndexOfChild(b.Get()), 1);
}

TEST_F(TreeTest, HandlesGoStaleAndStayNullAfterSlotReuse)
{
    core::Ref<Node> n = Make<Node>();
    EXPECT_TRUE(n->GetHandle().IsEmpty()); // detached: registers nothing
    root->AddChild(n.Get());
    NodeHandle h = n->GetHandle();
    EXPECT_EQ(h.index, 1u);
    EXPECT_EQ(h.Resolve(), n.Get());
    root->RemoveChild(n.Get());
    EXPECT_EQ(h.Resolve(), n.Get()); // still alive through n
    // Removal from the tree left the handle valid; dropping the last reference destroys the node
    // and makes it stale.
    n.Reset();
    EXPECT_EQ(h.Resolve(), nullptr);

    core::Ref<Node> m = Make<Node>();
    root->AddChild(m.Get());
    NodeHandle hm = m->GetHandle();
    // The new node takes over the freed slot. The indexes match, so only the generation keeps the
    // old handle from finding the wrong node.
    EXPECT_EQ(hm.index, h.index);
    EXPECT_EQ(h.Resolve(), nullptr);
    EXPECT_EQ(hm.Resolve(), m.Get());

    core::Ref<Node> holder = Make<Node>();
    root->AddChild(holder.Get());
    // Remembering a node does not keep it alive: once m is destroyed the answer is null.
    holder->RememberFocus(m.Get());
    EXPECT_EQ(holder->GetRememberedFocus(), m.Get());
    root->RemoveChild(m.Get());
    m.Reset();
    EXPECT_EQ(holder->GetRememberedFocus(), nullptr);
}

TEST_F(TreeTest, HandlesAnswerNullWhileClosing)
{
    core::Ref<Node> n = Make<Node>();
    root->AddChild(n.Get());
    NodeHandle h = n->GetHandle();
    // The node is still alive here, so the null comes from the closing table alone.
    gui->GetHandleTable()->SetClosing();
    EXPECT_EQ(h.Resolve(), nullptr);
}

TEST(Tree, HandleTableSlotsAndGenerations)
{
    core::Ref<NodeHandleTable> t = Make<NodeHandleTable>();
    core::Ref<Node> a = Make<Node>();
    u32 i = t->Register(a.Get());
    EXPECT_EQ(t->GenerationAt(i), 1u);
    EXPECT_EQ(t->GenerationAt(0), 0u);
    EXPECT_EQ(t->GenerationAt(7), 0u);
    // Releasing raises the slot's generation from 1 to 2, so a lookup with generation 1 finds
    // nothing.
    t->Release(i);
    EXPECT_EQ(t->GenerationAt(i), 2u);
    EXPECT_EQ(t->Resolve(i, 1), nullptr);
    // Slot 0 and a slot never handed out are ignored, and the next registration still gets the
    // freed slot.
    t->Release(0);
    t->Release(99);
    EXPECT_EQ(t->Register(a.Get()), i);
    t->SetClosing();
    t->Release(i);
    EXPECT_EQ(t->Register(a.Get()), 2u); // released while closing: not reused
}

TEST(Tree, SceneRootAndRootQueries)
{
    core::Ref<Gui> g = Make<Gui>();
    // This second reference is moved into the scene root and ends up null; g keeps the Gui alive
    // for the checks after the root is gone.
    core::Ref<Gui> handed = g;
    core::Ref<SceneRoot> r = Make<SceneRoot>(static_cast<core::Ref<Gui>&&>(handed));
    EXPECT_EQ(handed.Get(), nullptr);
    core::Ref<Node> a = Make<Node>();
    core::Ref<Node> b = Make<Node>();
    r->AddChild(a.Get());
    a->AddChild(b.Get());
    EXPECT_EQ(b->GetRoot(), r.Get());
    EXPECT_EQ(b->GetSceneRoot(), r.Get());
    EXPECT_EQ(b->GetGui(), g.Get());
    EXPECT_EQ(b->GetContext(), r->GetContext());
    EXPECT_EQ(g->GetRoots().Size(), 1u);
    core::Ref<Node> loose = Make<Node>();
    EXPECT_EQ(loose->GetSceneRoot(), nullptr);
    // Destroying the root takes it off the Gui's list, even though a and b are still referenced
    // here.
    r.Reset();
    EXPECT_EQ(g->GetRoots().Size(), 0u);
}
