/*
 * Builds trees of xml nodes by hand and by parsing, then checks links, names, attributes,
 * namespace lookups and queries through the public calls. Ownership runs through most of it: a
 * node inside a tree is freed with that tree, while a node that was not attached, or was taken out
 * again, must be freed by whoever holds it, with the allocator that made it. A counting allocator
 * proves this when its live count returns to zero, and a recording hook catches the reports of
 * misused calls. The helpers at the top turn views, child lists and query results into standard
 * strings so that whole lists can be compared at once.
 */
#include "TestSupport.h"
#include "Xml/Nodes.h"
#include "Xml/Writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
    using core::StringView;

    // Copies by pointer and length, so the view needs no terminating zero and the result outlives
    // the node it came from.
    std::string Str(StringView view)
    {
        return std::string(view.Data(), view.Size());
    }

    // Qualified names of the children, in order ("#text" etc. for other kinds).
    std::vector<std::string> ChildNames(const xml::Node& node)
    {
        std::vector<std::string> names;
        for (xml::Node* child = node.FirstChild(); child != nullptr; child = child->NextSibling())
        {
            // The kind is tested before the cast because static_cast checks nothing at run time.
            // Other kinds appear by number, so a text child gives "#3" and a comment "#5".
            if (child->Kind() == xml::NodeKind::Element)
                names.push_back(Str(static_cast<xml::Element*>(child)->Name()));
            else
                names.push_back("#" + std::to_string(static_cast<int>(child->Kind())));
        }
        return names;
    }

    // Keeps the order of the array, so a comparison checks the order in which a query found its
    // elements as well as which ones it found.
    std::vector<std::string> Names(const core::Array<xml::Element*>& elements)
    {
        std::vector<std::string> names;
        for (xml::Element* element : elements)
            names.push_back(Str(element->Name()));
        return names;
    }

    std::string ValueOf(const xml::Node& node)
    {
        // A fresh buffer for each call, so the string returned holds this node's value and nothing
        // from an earlier one.
        core::WideString out;
        node.Value(out);
        return Str(out);
    }
} // namespace

// Pins the number behind each kind, so inserting a kind in the middle or reordering the enum fails
// here.
TEST(XmlNodes, KindsAreOneByteWithFixedValues)
{
    // Checked at compile time: a wider underlying type stops the build instead of failing a run.
    static_assert(sizeof(xml::NodeKind) == 1);
    EXPECT_EQ(static_cast<int>(xml::NodeKind::Document), 0);
    EXPECT_EQ(static_cast<int>(xml::NodeKind::Element), 1);
    EXPECT_EQ(static_cast<int>(xml::NodeKind::Attribute), 2);
    EXPECT_EQ(static_cast<int>(xml::NodeKind::Text), 3);
    EXPECT_EQ(static_cast<int>(xml::NodeKind::CData), 4);
    EXPECT_EQ(static_cast<int>(xml::NodeKind::Comment), 5);
    EXPECT_EQ(static_cast<int>(xml::NodeKind::Declaration), 6);
    EXPECT_EQ(static_cast<int>(xml::NodeKind::ProcessingInstruction), 7);
}

TEST(XmlNodes, ChildListLinking)
{
    xml::Document document(core::DefaultAllocator());
    xml::Element* root = document.CreateElement("root");
    document.AppendChild(root);
    xml::Element* b = document.CreateElement("b");
    xml::Element* d = document.CreateElement("d");
    root->AppendChild(b);
    root->AppendChild(d);
    // From b, d the list grows to a, b, d, then a, b, c, d, then a, b, c, d, e, and b2 lands
    // between b and c. That covers inserting at both ends and between two linked neighbours.
    root->PrependChild(document.CreateElement("a"));
    root->InsertBefore(document.CreateElement("c"), d);
    root->InsertAfter(document.CreateElement("e"), d);
    root->InsertAfter(document.CreateElement("b2"), b);
    // A null reference picks an end of the list: InsertBefore then appends, and the InsertAfter
    // that follows prepends.
    root->InsertBefore(document.CreateElement("f"), nullptr);
    root->InsertAfter(document.CreateElement("first"), nullptr);
    EXPECT_EQ(ChildNames(*root), (std::vector<std::string>{"first", "a", "b", "b2", "c", "d", "e", "f"}));
    EXPECT_EQ(root->ChildCount(), 8u);
    EXPECT_EQ(Str(root->LastChildElement()->Name()), "f");
    EXPECT_EQ(d->Parent(), root);
    EXPECT_EQ(d->OwnerDocument(), &document);
    // A created node points to its document, but the document itself has no owner.
    EXPECT_EQ(document.OwnerDocument(), nullptr);

    // Backward links agree with forward links.
    std::vector<std::string> backward;
    // Walks from the last child by the previous links alone. An insert that sets the forward link
    // but forgets the backward one passes the check above and fails here.
    for (xml::Node* node = root->LastChild(); node != nullptr; node = node->PreviousSibling())
        backward.push_back(Str(static_cast<xml::Element*>(node)->Name()));
    EXPECT_EQ(backward, (std::vector<std::string>{"f", "e", "d", "c", "b2", "b", "a", "first"}));

    // d sits between c and e, so both neighbours must be joined to each other, and d must lose its
    // parent and both sibling links.
    root->RemoveChild(d);
    EXPECT_EQ(d->Parent(), nullptr);
    EXPECT_EQ(d->NextSibling(), nullptr);
    EXPECT_EQ(d->PreviousSibling(), nullptr);
    EXPECT_EQ(ChildNames(*root), (std::vector<std::string>{"first", "a", "b", "b2", "c", "e", "f"}));
    // Removal hands the node over without freeing it, so it is freed here with the allocator it
    // came from.
    xml::Delete(d, d->GetAllocator());

    // Both ends are read into the list before the body runs, so taking out the first child does
    // not affect which node is used second. This needs at least two children; with one, the same
    // node would be freed twice.
    for (xml::Node* detached : {root->FirstChild(), root->LastChild()})
    {
        detached->Detach();
        EXPECT_EQ(detached->Parent(), nullptr);
        // The allocator is an argument and so is read from the node before Delete starts to
        // destroy it.
        xml::Delete(detached, detached->GetAllocator());
    }
    EXPECT_EQ(ChildNames(*root), (std::vector<std::string>{"a", "b", "b2", "c", "e"}));
}

TEST(XmlNodes, DetachedNodesAreFreedByTheirHolder)
{
    coretest::CountingAllocator allocator;
    {
        // The inner block ends the document's life before the count is read, since root is still
        // attached and goes with it.
        xml::Document document(&allocator);
        xml::Element* root = document.CreateElement("root");
        document.AppendChild(root);
        xml::Element* child = document.CreateElement("child");
        root->AppendChild(child);
        child->Detach();
        // Once detached, child is out of reach of the document's teardown. Without this call it
        // would stay counted as live.
        xml::Delete(child, &allocator);
        // root has no children left at this point, so this covers clearing an empty list.
        root->RemoveAllChildren();
    }
    EXPECT_EQ(allocator.live, 0);
}

TEST(XmlNodes, ElementSiblingNavigationSkipsOtherKinds)
{
    xml::Document document(core::DefaultAllocator());
    // The children of r are a text, a, a comment, b, a text and an instruction, so each step
    // between elements has some other kind to pass over.
    ASSERT_EQ(document.Parse("<r>t<a/><!--c--><b/>u<?p?></r>"), xml::ParseStatus::Ok);
    xml::Element* root = document.Root();
    xml::Element* a = root->FirstChildElement();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(Str(a->Name()), "a");
    EXPECT_EQ(Str(a->NextSiblingElement()->Name()), "b");
    EXPECT_EQ(a->NextSiblingElement()->NextSiblingElement(), nullptr);
    // The search for the last element passes the instruction and the text u to reach b, and the
    // step back from b passes the comment to reach a.
    EXPECT_EQ(root->LastChildElement()->PreviousSiblingElement(), a);
    EXPECT_EQ(a->PreviousSiblingElement(), nullptr);
    EXPECT_TRUE(root->HasChildren());
    EXPECT_FALSE(a->HasChildren());
}

TEST(XmlNodes, TreeMisuseIsReportedAndSkipped)
{
    // Takes the reports of failed checks so the test can go on and look at the tree afterwards. It
    // is cleared between calls because SawOnly expects a single report.
    coretest::RecordingHook hook;
    xml::Document document(core::DefaultAllocator());
    xml::Element* root = document.CreateElement("root");
    document.AppendChild(root);
    xml::Element* other = document.CreateElement("other");
    xml::Element* child = document.CreateElement("child");
    root->AppendChild(child);

    // child already hangs under root. Linking it a second time would leave two lists sharing its
    // sibling links, so the call must report and change nothing. The expected strings include the
    // checked condition itself, so renaming m_parent means changing them too.
    other->AppendChild(child);
    EXPECT_TRUE(hook.SawOnly("child->m_parent == nullptr", "Node already has a parent"));
    hook.Clear();
    other->PrependChild(child);
    EXPECT_TRUE(hook.SawOnly("child->m_parent == nullptr", "Node already has a parent"));
    hook.Clear();
    xml::Element* x = document.CreateElement("x");
    // x is free to be inserted; the fault lies with the reference, which is a child of root and
    // not of other. x therefore stays without a parent and must be freed here.
    other->InsertBefore(x, child);
    EXPECT_TRUE(hook.SawOnly("refChild->m_parent == this", "Reference child is not a child of this node"));
    EXPECT_EQ(x->Parent(), nullptr);
    xml::Delete(x, x->GetAllocator());
    hook.Clear();
    // The same node as new child and as reference: the reference is valid, as child is under root,
    // so the report concerns the new node that already has a parent.
    root->InsertAfter(child, child);
    EXPECT_TRUE(hook.SawOnly("newChild->m_parent == nullptr", "New node already has a parent"));
    hook.Clear();
    other->RemoveChild(child);
    EXPECT_TRUE(hook.SawOnly("child->m_parent == this", "Node is not a child of this node"));
    // After all the refused calls child is still where it was put first, and other is still empty.
    EXPECT_EQ(child->Parent(), root);
    EXPECT_EQ(other->FirstChild(), nullptr);
    // other was not attached to anything, so the document does not free it.
    xml::Delete(other, other->GetAllocator());
}

TEST(XmlNodes, DocumentRecordsRootAndDeclaration)
{
    xml::Document document(core::DefaultAllocator());
    EXPECT_EQ(document.Root(), nullptr);
    EXPECT_EQ(document.Declaration(), nullptr);

    // InsertAfter with no reference prepends and does not make a root.
    xml::Element* early = document.CreateElement("early");
    document.InsertAfter(early, nullptr);
    EXPECT_EQ(document.Root(), nullptr);
    // InsertBefore with no reference appends through AppendChild, which does.
    xml::Element* root = document.CreateElement("root");
    document.InsertBefore(root, nullptr);
    EXPECT_EQ(document.Root(), root);
    EXPECT_EQ(document.LastChild(), root);
    // A later InsertAfter with no reference still puts the element first, and the root stays.
    xml::Element* front = document.CreateElement("front");
    document.InsertAfter(front, nullptr);
    EXPECT_EQ(document.FirstChild(), front);
    EXPECT_EQ(front->NextSibling(), early);
    EXPECT_EQ(document.Root(), root);
    // The top level now holds front, early, root and second. Appending another element does not
    // take over the role of root.
    document.AppendChild(document.CreateElement("second"));
    EXPECT_EQ(document.Root(), root);

    auto* first = xml::New<xml::Declaration>(core::DefaultAllocator());
    auto* second = xml::New<xml::Declaration>(core::DefaultAllocator());
    document.AppendChild(first);
    EXPECT_EQ(document.Declaration(), first);
    // The latest declaration wins, unlike the root, where the first appended element stays. The
    // earlier declaration remains an ordinary child.
    document.AppendChild(second);
    EXPECT_EQ(document.Declaration(), second);
    EXPECT_EQ(first->Parent(), &document);

    // A root or declaration that leaves the document is no longer referenced by it.
    document.RemoveChild(root);
    // front, early and second are still elements at the top level, yet none of them is promoted to
    // root.
    EXPECT_EQ(document.Root(), nullptr);
    xml::Delete(root, root->GetAllocator());
    second->Detach();
    EXPECT_EQ(document.Declaration(), nullptr);
    // Freed with the allocator that made it, as it no longer belongs to the document. The first
    // declaration is still a child and goes with RemoveAllChildren.
    xml::Delete(second, core::DefaultAllocator());
    document.RemoveAllChildren();
    EXPECT_EQ(document.FirstChild(), nullptr);
}

TEST(XmlNodes, QualifiedNamesSplitAtTheFirstColon)
{
    xml::Document document(core::DefaultAllocator());
    xml::Element* element = document.CreateElement("a:b:c");
    EXPECT_EQ(Str(element->Prefix()), "a");
    // Everything after the first colon is the local name, further colons included.
    EXPECT_EQ(Str(element->LocalName()), "b:c");
    EXPECT_EQ(Str(element->NamespaceURI()), "");
    element->SetQualifiedName("plain");
    EXPECT_EQ(Str(element->Prefix()), "");
    EXPECT_EQ(Str(element->LocalName()), "plain");
    // Takes prefix, local name and namespace separately and joins the first two with a colon.
    element->SetName("p", "local", "urn:p");
    EXPECT_EQ(Str(element->Name()), "p:local");
    EXPECT_EQ(Str(element->NamespaceURI()), "urn:p");
    element->SetQualifiedName("q:other");
    // A new qualified name replaces prefix and local name but leaves the namespace URI, so q:other
    // still carries urn:p.
    EXPECT_EQ(Str(element->NamespaceURI()), "urn:p");
    // The argument is a view into the very name being replaced. The setter must take in the new
    // text before it gives up the old, or it would read storage it has just changed.
    element->SetQualifiedName(element->LocalName());
    EXPECT_EQ(Str(element->Name()), "other");
    // An empty prefix adds no colon: the name is "bare" and not ":bare".
    xml::Element* ns = document.CreateElementNS("", "bare", "urn:x");
    EXPECT_EQ(Str(ns->Name()), "bare");
    xml::Delete(element, element->GetAllocator());
    xml::Delete(ns, ns->GetAllocator());
}

TEST(XmlNodes, AttributesKeepInsertionOrderAndReplaceValues)
{
    xml::Document document(core::DefaultAllocator());
    xml::Element* element = document.CreateElement("e");
    document.AppendChild(element);
    element->SetAttribute("b", "1");
    element->SetAttribute("a", "2");
    // b exists already, so its value changes in place: the count stays 2 and b keeps index 0.
    element->SetAttribute("b", "3");
    ASSERT_EQ(element->AttributeCount(), 2u);
    EXPECT_EQ(Str(element->Attributes()[0]->Name()), "b");
    EXPECT_EQ(Str(element->GetAttribute("b")), "3");
    // A name that is not there gives an empty view, so an empty result alone does not show that
    // the attribute exists.
    EXPECT_EQ(Str(element->GetAttribute("missing")), "");
    EXPECT_TRUE(element->HasAttribute("a"));
    EXPECT_EQ(element->GetAttributeNode("a")->OwnerElement(), element);
    // An attribute belongs to its element through OwnerElement alone. It has no parent and does
    // not show up among the children.
    EXPECT_EQ(element->GetAttributeNode("a")->Parent(), nullptr);
    EXPECT_EQ(element->FirstChild(), nullptr);

    element->SetAttribute("c", "4");
    // Taking b out of b, a, c moves the others up without reordering them, so a is at index 0 and
    // c at index 1.
    element->RemoveAttribute("b");
    EXPECT_EQ(Str(element->Attributes()[0]->Name()), "a");
    EXPECT_EQ(Str(element->Attributes()[1]->Name()), "c");
    element->RemoveAttribute("nothing");
    EXPECT_EQ(element->AttributeCount(), 2u);

    xml::Attribute* c = element->GetAttributeNode("c");
    // Removing by node gives the attribute back to the caller instead of freeing it, so c can be
    // read here and set again further down.
    element->RemoveAttributeNode(c);
    EXPECT_EQ(c->OwnerElement(), nullptr);
    EXPECT_EQ(element->AttributeCount(), 1u);

    // SetAttributeNode replaces (and frees) one of the same name; the same node twice is kept.
    xml::Attribute* replacement = document.CreateAttribute("a");
    replacement->SetValue("new");
    element->SetAttributeNode(replacement);
    // The attribute found under the name "a" is now the node being set. Freeing it as the replaced
    // one would leave the element pointing at freed memory.
    element->SetAttributeNode(replacement);
    EXPECT_EQ(element->AttributeCount(), 1u);
    EXPECT_EQ(Str(element->GetAttribute("a")), "new");
    EXPECT_EQ(replacement->OwnerElement(), element);
    // c comes back with the value it had before it was removed, and the element owns it again.
    element->SetAttributeNode(c);
    EXPECT_EQ(Str(element->GetAttribute("c")), "4");

    element->RemoveAllAttributes();
    EXPECT_EQ(element->AttributeCount(), 0u);
}

TEST(XmlNodes, NamespaceAttributes)
{
    xml::Document document(core::DefaultAllocator());
    xml::Element* element = document.CreateElement("e");
    document.AppendChild(element);
    // The order is namespace, qualified name, value, whereas CreateAttributeNS below takes prefix,
    // local name, namespace.
    element->SetAttributeNS("urn:x", "a:b", "v");
    EXPECT_EQ(element->GetAttributeNode("a:b"), element->GetAttributeNodeNS("urn:x", "b"));
    EXPECT_EQ(Str(element->GetAttributeNS("urn:x", "b")), "v");
    // Giving an attribute a namespace does not declare its prefix, so a lookup of "a" finds
    // nothing.
    EXPECT_EQ(Str(element->LookupNamespaceURI("a")), "");
    // The match is by namespace and local name, not by prefix. c:b finds the existing a:b, changes
    // its value and leaves its name as it was.
    element->SetAttributeNS("urn:x", "c:b", "w");
    EXPECT_EQ(element->AttributeCount(), 1u);
    EXPECT_EQ(Str(element->GetAttribute("a:b")), "w");
    EXPECT_TRUE(element->HasAttributeNS("urn:x", "b"));
    element->RemoveAttributeNS("urn:x", "b");
    EXPECT_FALSE(element->HasAttributeNS("urn:x", "b"));

    xml::Attribute* created = document.CreateAttributeNS("p", "q", "urn:p");
    EXPECT_EQ(Str(created->Name()), "p:q");
    EXPECT_EQ(Str(created->GetValue()), "");
    xml::Delete(created, created->GetAllocator());
}

TEST(XmlNodes, NamespaceDeclarationsResolveUpTheTree)
{
    xml::Document document(core::DefaultAllocator());
    xml::Element* parent = document.CreateElement("parent");
    document.AppendChild(parent);
    xml::Element* element = document.CreateElement("e");
    parent->AppendChild(element);
    xml::Element* child = document.CreateElement("child");
    element->AppendChild(child);

    // The declarations sit on the middle of three nested elements, so child must find them by
    // going up and parent must not see them.
    element->SetAttribute("xmlns:a", "urn:x");
    element->SetAttribute("xmlns", "urn:default");
    EXPECT_EQ(Str(element->LookupNamespaceURI("a")), "urn:x");
    EXPECT_EQ(Str(child->LookupNamespaceURI("a")), "urn:x");
    EXPECT_EQ(Str(parent->LookupNamespaceURI("a")), "");
    // The empty prefix asks for the default namespace, the one set by a plain xmlns attribute.
    EXPECT_EQ(Str(child->LookupNamespaceURI("")), "urn:default");
    EXPECT_EQ(Str(child->LookupPrefix("urn:x")), "a");
    EXPECT_EQ(Str(parent->LookupPrefix("urn:x")), "");

    // The prefixes xml and xmlns resolve in both directions although nothing in the tree declares
    // them.
    EXPECT_EQ(Str(parent->LookupNamespaceURI("xml")), "http://www.w3.org/XML/1998/namespace");
    EXPECT_EQ(Str(parent->LookupNamespaceURI("xmlns")), "http://www.w3.org/2000/xmlns/");
    EXPECT_EQ(Str(parent->LookupPrefix("http://www.w3.org/XML/1998/namespace")), "xml");
    EXPECT_EQ(Str(parent->LookupPrefix("http://www.w3.org/2000/xmlns/")), "xmlns");

    xml::Attribute* declaration = element->GetAttributeNode("xmlns:a");
    EXPECT_TRUE(declaration->IsNamespaceDeclaration());
    EXPECT_EQ(Str(declaration->DeclaredPrefix()), "a");
    EXPECT_EQ(Str(declaration->DeclaredNamespaceURI()), "urn:x");
    xml::Attribute* defaultDeclaration = element->GetAttributeNode("xmlns");
    EXPECT_TRUE(defaultDeclaration->IsNamespaceDeclaration());
    // A default declaration is a declaration too; the prefix it declares is the empty one.
    EXPECT_EQ(Str(defaultDeclaration->DeclaredPrefix()), "");
    EXPECT_FALSE(element->GetAttributeNode("xmlns") == nullptr);

    // Replacing the value or removing the attribute leaves the table; RemoveAllAttributes clears it.
    element->SetAttribute("xmlns:a", "urn:changed");
    // Lookups read the element's table of namespaces and not its attributes, so the changed value
    // does not reach them.
    EXPECT_EQ(Str(element->LookupNamespaceURI("a")), "urn:x");
    element->RemoveAttribute("xmlns:a");
    EXPECT_EQ(Str(element->LookupNamespaceURI("a")), "urn:x");
    element->RemoveAllAttributes();
    EXPECT_EQ(Str(element->LookupNamespaceURI("a")), "");
    EXPECT_TRUE(element->Namespaces().IsEmpty());

    element->DeclareNamespace("d", "urn:d");
    // Declaring the same prefix again overwrites its entry, so child sees urn:d2.
    element->DeclareNamespace("d", "urn:d2");
    EXPECT_EQ(Str(child->LookupNamespaceURI("d")), "urn:d2");

    // An ordinary attribute is no declaration.
    element->SetAttribute("xmlnsx", "v");
    // The name begins with "xmlns" but goes on with a letter, so comparing the first five
    // characters would not be enough.
    EXPECT_FALSE(element->GetAttributeNode("xmlnsx")->IsNamespaceDeclaration());
    EXPECT_EQ(Str(element->GetAttributeNode("xmlnsx")->DeclaredNamespaceURI()), "");
}

TEST(XmlNodes, SetTextContentAndValue)
{
    xml::Document document(core::DefaultAllocator());
    ASSERT_EQ(document.Parse("<r>one<!--no--><![CDATA[two]]><c>three<d>four</d></c><?p five?></r>"), xml::ParseStatus::Ok);
    // Text and CDATA join in document order through nested elements: one, two, three, four. The
    // comment and the instruction add nothing, and the document gives the same value as its root.
    EXPECT_EQ(ValueOf(*document.Root()), "onetwothreefour");
    EXPECT_EQ(ValueOf(document), "onetwothreefour");

    xml::Element* root = document.Root();
    // Replaces the whole mixed content by a single text child.
    root->SetTextContent("plain");
    EXPECT_EQ(root->ChildCount(), 1u);
    EXPECT_EQ(root->FirstChild()->Kind(), xml::NodeKind::Text);
    EXPECT_EQ(ValueOf(*root), "plain");
    // The new text may come from the child being replaced.
    root->SetTextContent(static_cast<xml::Text*>(root->FirstChild())->Data());
    EXPECT_EQ(ValueOf(*root), "plain");
    // Empty content leaves no text node at all, which is why the element is written in the short
    // form below.
    root->SetTextContent("");
    EXPECT_FALSE(root->HasChildren());
    core::WideString out;
    root->Write(out);
    EXPECT_EQ(out, "<r/>");

    xml::Document empty(core::DefaultAllocator());
    EXPECT_EQ(ValueOf(empty), "");
}

TEST(XmlNodes, LeafNodes)
{
    xml::Document document(core::DefaultAllocator());
    xml::Text* text = document.CreateTextNode(" \t\r\n");
    EXPECT_TRUE(text->IsWhitespace());
    // Appending has to update the white space state, or the node would still pass for blank after
    // the x.
    text->AppendData("x");
    EXPECT_FALSE(text->IsWhitespace());
    text->SetData("\n");
    EXPECT_TRUE(text->IsWhitespace());
    // A vertical tab is not white space in XML, although the C function isspace accepts it.
    text->SetData("\v");
    EXPECT_FALSE(text->IsWhitespace());
    text->ClearData();
    // Text with no characters counts as white space.
    EXPECT_TRUE(text->IsWhitespace());
    EXPECT_EQ(Str(text->Data()), "");

    xml::CData* cdata = document.CreateCDataSection("c");
    cdata->SetData("d");
    EXPECT_EQ(ValueOf(*cdata), "d");
    xml::Comment* comment = document.CreateComment("note");
    // The value of a comment is empty while its text is found in Data. Instructions and
    // declarations have an empty value as well; CDATA and attributes give their content.
    EXPECT_EQ(ValueOf(*comment), "");
    EXPECT_EQ(Str(comment->Data()), "note");
    xml::ProcessingInstruction* pi = document.CreateProcessingInstruction("target", "data");
    EXPECT_EQ(Str(pi->Target()), "target");
    EXPECT_EQ(ValueOf(*pi), "");
    auto* declaration = xml::New<xml::Declaration>(core::DefaultAllocator());
    // A declaration made without arguments starts with these defaults and with no standalone
    // entry.
    EXPECT_EQ(Str(declaration->Version()), "1.0");
    EXPECT_EQ(Str(declaration->Encoding()), "utf-8");
    EXPECT_EQ(Str(declaration->Standalone()), "");
    EXPECT_EQ(ValueOf(*declaration), "");
    auto* attribute = xml::New<xml::Attribute>(core::DefaultAllocator(), "n", "v");
    EXPECT_EQ(ValueOf(*attribute), "v");

    // None of the six was attached, so they are freed here. Delete gets them as plain nodes and
    // must still destroy each as its own kind.
    for (xml::Node* node : std::initializer_list<xml::Node*>{text, cdata, comment, pi, declaration, attribute})
        xml::Delete(node, node->GetAllocator());
}

TEST(XmlNodes, ElementQueries)
{
    xml::Document document(core::DefaultAllocator());
    // Two elements named c and three named b lie at different depths, some with an id, one with an
    // empty id and some with none, so the results show both depth and order.
    ASSERT_EQ(document.Parse("<a id='top'><b id='x'><c/><b/></b><c id=''/><d><b id='y'/></d></a>"), xml::ParseStatus::Ok);
    xml::Element* root = document.Root();

    core::Array<xml::Element*> found;
    root->ChildElementsByName("b", found);
    EXPECT_EQ(Names(found), (std::vector<std::string>{"b"}));
    found.Clear();
    // An empty name matches any element, still among the direct children alone.
    root->ChildElementsByName("", found);
    EXPECT_EQ(Names(found), (std::vector<std::string>{"b", "c", "d"}));
    found.Clear();
    // Goes through all levels in document order: the b with id x, the b inside it without an id,
    // then the b with id y.
    root->DescendantElementsByName("b", found);
    ASSERT_EQ(found.Size(), 3u);
    EXPECT_EQ(Str(found[0]->GetAttribute("id")), "x");
    EXPECT_EQ(Str(found[2]->GetAttribute("id")), "y");
    found.Clear();
    // A search from the document includes the root itself, so "a" comes first.
    document.GetElementsByTagName("", found);
    EXPECT_EQ(Names(found), (std::vector<std::string>{"a", "b", "c", "b", "c", "d", "b"}));
    found.Clear();
    document.GetElementsByTagName("a", found);
    EXPECT_EQ(Names(found), (std::vector<std::string>{"a"}));
    found.Clear();
    document.GetElementsByTagNameNS("", "c", found);
    EXPECT_EQ(Names(found), (std::vector<std::string>{"c", "c"}));

    EXPECT_EQ(Str(root->FirstChildElementByName("d")->Name()), "d");
    // Here an empty name is no wildcard and finds nothing, unlike in the list queries above.
    EXPECT_EQ(root->FirstChildElementByName(""), nullptr);
    EXPECT_EQ(Str(document.GetElementById("y")->Name()), "b");
    EXPECT_EQ(document.GetElementById("top"), root);
    EXPECT_EQ(document.GetElementById("none"), nullptr);
    // An empty id matches the first element without one (or with an empty one), in document order.
    xml::Element* firstWithoutId = document.GetElementById("");
    ASSERT_NE(firstWithoutId, nullptr);
    EXPECT_EQ(Str(firstWithoutId->Name()), "c");
    EXPECT_EQ(firstWithoutId->Parent()->Kind(), xml::NodeKind::Element);
    // The parent tells the two c elements apart: the one found is inside the b with id x, ahead of
    // the c that has an empty id.
    EXPECT_EQ(Str(static_cast<xml::Element*>(firstWithoutId->Parent())->GetAttribute("id")), "x");

    xml::Document none(core::DefaultAllocator());
    found.Clear();
    // Without a root the searches must return quietly, even with names that match anything.
    none.GetElementsByTagName("", found);
    none.GetElementsByTagNameNS("", "", found);
    EXPECT_TRUE(found.IsEmpty());
    EXPECT_EQ(none.GetElementById(""), nullptr);
}

TEST(XmlNodes, NamespaceQueriesUseExplicitNamespaceNames)
{
    xml::Document document(core::DefaultAllocator());
    xml::Element* root = document.CreateElementNS("p", "root", "urn:p");
    document.AppendChild(root);
    root->AppendChild(document.CreateElementNS("p", "item", "urn:p"));
    root->AppendChild(document.CreateElementNS("q", "item", "urn:q"));
    // The prefix is only part of the name here; no namespace is set. This element therefore counts
    // as p:item by name but is not found under urn:p.
    root->AppendChild(document.CreateElement("p:item"));
    core::Array<xml::Element*> found;
    document.GetElementsByTagNameNS("urn:p", "", found);
    EXPECT_EQ(Names(found), (std::vector<std::string>{"p:root", "p:item"}));
    found.Clear();
    // An empty namespace matches any, so all three items come back whatever their namespace.
    document.GetElementsByTagNameNS("", "item", found);
    EXPECT_EQ(Names(found), (std::vector<std::string>{"p:item", "q:item", "p:item"}));
}

TEST(XmlNodes, NewAndDeleteUseTheGivenAllocator)
{
    coretest::CountingAllocator allocator;
    xml::Element* element = xml::New<xml::Element>(&allocator, "e");
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->GetAllocator(), &allocator);
    // A short name needs no memory of its own: one request of exactly the element's size covers
    // the whole node.
    ASSERT_EQ(allocator.requests.size(), 1u);
    EXPECT_EQ(allocator.requests[0].size, sizeof(xml::Element));
    EXPECT_EQ(allocator.requests[0].alignment, 8u);
    xml::Delete(element, &allocator);
    EXPECT_EQ(allocator.live, 0);
    // Deleting null is allowed and does nothing; the template argument is needed because nullptr
    // carries no node type.
    xml::Delete<xml::Element>(nullptr, &allocator);

    // Makes the next request fail. New and the Create calls must then return null instead of
    // building a node on no memory.
    allocator.failNext = 1;
    EXPECT_EQ(xml::New<xml::Text>(&allocator, "t"), nullptr);
    xml::Document document(&allocator);
    allocator.failNext = 1;
    EXPECT_EQ(document.CreateElement("e"), nullptr);
    allocator.failNext = 1;
    EXPECT_EQ(document.CreateComment("c"), nullptr);
    // The document is still alive here, so the zero also shows that it holds no memory of this
    // allocator before it gets content.
    EXPECT_EQ(allocator.live, 0);
}

TEST(XmlNodes, DeleteWithAnotherAllocatorIsRefused)
{
    coretest::CountingAllocator allocator;
    coretest::RecordingHook hook;
    xml::Element* element = xml::New<xml::Element>(&allocator, "e");
    // The refused call reports and leaves the node intact, which is why the proper Delete below is
    // no double free.
    xml::Delete(element, core::DefaultAllocator());
    EXPECT_TRUE(hook.SawOnly("node->GetAllocator() == allocator", "Node was made with another allocator"));
    xml::Delete(element, &allocator);
    EXPECT_EQ(allocator.live, 0);
}

TEST(XmlNodes, DocumentFreesEverythingThroughItsAllocator)
{
    coretest::CountingAllocator allocator;
    {
        xml::Document document(&allocator);
        ASSERT_EQ(document.Parse("<a x='1'><b>text</b><!--c--></a>"), xml::ParseStatus::Ok);
        // Mixes a node made one at a time into the parsed tree, so teardown meets both sorts
        // before the second parse replaces the tree.
        xml::Element* extra = document.CreateElement("extra");
        document.Root()->AppendChild(extra);
        extra->SetAttribute("k", "v");
        ASSERT_EQ(document.Parse("<again/>"), xml::ParseStatus::Ok);
        // Shows that the counter saw allocations, so the zero at the end means something.
        EXPECT_GT(allocator.live, 0);
    }
    EXPECT_EQ(allocator.live, 0);
}

TEST(XmlNodes, ParsedNodesOutliveTheirDocument)
{
    coretest::CountingAllocator allocator;
    xml::Element* kept = nullptr;
    {
        xml::Document document(&allocator);
        ASSERT_EQ(document.Parse("<frame><item name='a'>text</item><other/></frame>"), xml::ParseStatus::Ok);
        // The element is taken out of the tree first, so neither the next parse nor the end of the
        // document may free it.
        kept = document.Root()->FirstChildElement();
        document.Root()->RemoveChild(kept);
        // A new parse while the detached node lives must leave it alone.
        ASSERT_EQ(document.Parse("<next><x/></next>"), xml::ParseStatus::Ok);
    }
    ASSERT_NE(kept, nullptr);
    // The document is gone by now. The attribute's text must still be readable, and the node must
    // still accept edits.
    EXPECT_EQ(Str(kept->GetAttribute("name")), "a");
    kept->SetTextContent("replaced");
    core::WideString out;
    kept->Write(out);
    EXPECT_EQ(out, "<item name=\"a\">replaced</item>");

    xml::Document target(&allocator);
    target.AppendChild(target.CreateElement("root"));
    // Another document on the same allocator adopts the node and takes over freeing it.
    target.Root()->AppendChild(kept);
    EXPECT_GT(allocator.live, 0);
    target.RemoveAllChildren();
    // Reached while target is still alive: clearing its children also releases the last memory
    // left over from the first document.
    EXPECT_EQ(allocator.live, 0);
}

TEST(XmlNodes, ReparsingReusesStorageSafely)
{
    // Enough nodes for several storage blocks; parsed twice into one document, then a detached
    // node forces fresh storage while the old stays alive.
    std::string text = "<r>";
    for (int i = 0; i < 5000; ++i)
        text += "<item n='" + std::to_string(i) + "'>value " + std::to_string(i) + "</item>";
    text += "</r>";
    coretest::CountingAllocator allocator;
    {
        xml::Document document(&allocator);
        for (int round = 0; round < 2; ++round)
        {
            ASSERT_EQ(document.Parse(StringView(text.data(), text.size())), xml::ParseStatus::Ok);
            EXPECT_EQ(document.Root()->ChildCount(), 5000u);
            EXPECT_EQ(Str(document.Root()->LastChildElement()->GetAttribute("n")), "4999");
        }
        // Takes the first item out of the tree of the second round. The third parse must not build
        // over it.
        xml::Node* kept = document.Root()->FirstChild();
        kept->Detach();
        ASSERT_EQ(document.Parse(StringView(text.data(), text.size())), xml::ParseStatus::Ok);
        // The detached node and the first item of the new tree both read "0", yet they are
        // different nodes in separate storage.
        EXPECT_EQ(Str(static_cast<xml::Element*>(kept)->GetAttribute("n")), "0");
        EXPECT_EQ(Str(document.Root()->FirstChildElement()->GetAttribute("n")), "0");
        xml::Delete(kept, kept->GetAllocator());
    }
    EXPECT_EQ(allocator.live, 0);
}

TEST(XmlNodes, EveryEditOfAParsedTreeKeepsItsTeardownSound)
{
    // Each edit brings a node from elsewhere into a parsed tree, or takes one out: the tree must
    // then go node by node, and an untouched one whole, with nothing leaked and no node freed twice
    // (the whole-tree drop asserts in debug builds that it frees only its arena's nodes).
    using Edit = void (*)(xml::Document& document, xml::Element* foreign);
    // Lambdas without captures convert to plain function pointers, so the table can hold them next
    // to their labels.
    const struct
    {
        const char* what;
        Edit edit;
    } edits[] = {
        {"untouched", [](xml::Document&, xml::Element* foreign) { xml::Delete(foreign, foreign->GetAllocator()); }},
        {"append deep", [](xml::Document& d, xml::Element* foreign) { d.Root()->FirstChildElement()->AppendChild(foreign); }},
        {"prepend", [](xml::Document& d, xml::Element* foreign) { d.Root()->PrependChild(foreign); }},
        {"insert before", [](xml::Document& d, xml::Element* f) { d.Root()->InsertBefore(f, d.Root()->LastChild()); }},
        {"insert after", [](xml::Document& d, xml::Element* f) { d.Root()->InsertAfter(f, d.Root()->FirstChild()); }},
        {"top level", [](xml::Document& d, xml::Element* foreign) { d.AppendChild(foreign); }},
        {"remove and reinsert",
         [](xml::Document& d, xml::Element* foreign) {
             // The child gains the foreign node while it is out of the tree, so putting it back
             // brings in a node that was not there at parse time.
             xml::Node* child = d.Root()->FirstChild();
             d.Root()->RemoveChild(child);
             child->AppendChild(foreign);
             d.Root()->AppendChild(child);
         }},
        {"attribute node",
         [](xml::Document& d, xml::Element* foreign) {
             // This edit has no use for the foreign element and must free it, or the count of the
             // second allocator would stay above zero.
             xml::Delete(foreign, foreign->GetAllocator());
             d.Root()->SetAttributeNode(d.CreateAttribute("late"));
         }},
        {"namespace",
         [](xml::Document& d, xml::Element* foreign) {
             xml::Delete(foreign, foreign->GetAllocator());
             d.Root()->DeclareNamespace("p", "urn:p");
         }},
    };
    for (const auto& edit : edits)
    {
        coretest::CountingAllocator allocator;
        // The foreign element comes from a second allocator, so a teardown that frees everything
        // through the document's own allocator shows up in the counts or in a report.
        coretest::CountingAllocator elsewhere;
        coretest::RecordingHook hook;
        {
            xml::Document document(&allocator);
            ASSERT_EQ(document.Parse("<r a='1'><x><y/></x><z>t</z></r>"), xml::ParseStatus::Ok);
            edit.edit(document, xml::New<xml::Element>(&elsewhere, "foreign"));
            // Parsing again tears down the edited tree while the document lives on; leaving the
            // block then tears down the new, unedited one.
            ASSERT_EQ(document.Parse("<again><b/></again>"), xml::ParseStatus::Ok);
        }
        EXPECT_TRUE(hook.Records().empty()) << edit.what;
        EXPECT_EQ(allocator.live, 0) << edit.what;
        EXPECT_EQ(elsewhere.live, 0) << edit.what;
    }
}
