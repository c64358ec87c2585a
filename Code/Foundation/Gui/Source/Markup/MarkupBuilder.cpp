// The markup builder: the XML reader's tree turned into GUI nodes, attribute by attribute, with
// the inline declarations applied before children exist; templates and their formatter.

#include "Gui/Markup/MarkupBuilder.h"

#include "BuildArena.h"

#include "Core/Log.h"
#include "Core/Memory/ScratchAllocator.h"
#include "Core/RTTI/TypeInfo.h"
#include "Gui/GuiReflection.h"
#include "Gui/Style/ApplyStyle.h"
#include "Gui/Style/Selectors.h"
#include "Gui/Style/Shorthands.h"
#include "Gui/ValueConversion.h"
#include "Xml/Nodes.h"
#include "Xml/ParseStatus.h"

namespace gui
{
    using core::StringView;
    using core::WideString;

    namespace
    {
        bool IsBlank(char c) { return c == ' ' || (c >= 9 && c <= 13); }

        StringView TrimBlanks(StringView s)
        {
            usize b = 0, e = s.Size();
            while (b < e && IsBlank(s.Data()[b]))
                ++b;
            while (e > b && IsBlank(s.Data()[e - 1]))
                --e;
            return StringView(s.Data() + b, e - b);
        }

        usize FindFrom(StringView haystack, StringView needle, usize start)
        {
            const usize n = haystack.Size(), m = needle.Size();
            if (start > n || m > n - start)
                return n;
            if (m == 0)
                return start;
            // Most attribute values hold no brace at all: only a first byte that matches is compared on.
            const char first = needle.Data()[0];
            for (usize i = start; i + m <= n; ++i)
                if (haystack.Data()[i] == first && StringView(haystack.Data() + i, m) == needle)
                    return i;
            return n;
        }

        bool Contains(StringView haystack, StringView needle) { return FindFrom(haystack, needle, 0) < haystack.Size(); }

        bool EndsWith(StringView s, StringView suffix)
        {
            return s.Size() >= suffix.Size() && StringView(s.Data() + s.Size() - suffix.Size(), suffix.Size()) == suffix;
        }

        // One count or argument of a translation key: "{{ name }}" binds a data entry.
        TranslationArgument ParseKeyArgument(StringView text)
        {
            const StringView trimmed = TrimBlanks(text);
            if (trimmed.Size() > 4 && trimmed.Data()[0] == '{' && trimmed.Data()[1] == '{' && EndsWith(trimmed, "}}"))
                return TranslationArgument{WideString(TrimBlanks(StringView(trimmed.Data() + 2, trimmed.Size() - 4))), true};
            return TranslationArgument{WideString(trimmed), false};
        }

        // Binds the attribute to the key with its "-count" and "-args" companions.
        bool ApplyTranslationKey(const xml::Element& element, Node& node, StringView name, StringView key,
                                 const core::Ref<ValueStore>& context)
        {
            const WideString countName = WideString::Format("{}-count", name);
            const WideString argsName = WideString::Format("{}-args", name);
            std::optional<TranslationArgument> count;
            core::Array<TranslationArgument> arguments;
            for (const xml::Attribute* attribute : element.Attributes())
            {
                if (attribute->Name() == countName.View())
                    count = ParseKeyArgument(attribute->GetValue());
                else if (attribute->Name() == argsName.View())
                {
                    StringView rest = attribute->GetValue();
                    for (;;)
                    {
                        usize comma = 0;
                        while (comma < rest.Size() && rest.Data()[comma] != ',')
                            ++comma;
                        arguments.PushBack(ParseKeyArgument(StringView(rest.Data(), comma)));
                        if (comma == rest.Size())
                            break;
                        rest = StringView(rest.Data() + comma + 1, rest.Size() - comma - 1);
                    }
                }
            }
            return node.ApplyAttribute(name, key, context, static_cast<std::optional<TranslationArgument>&&>(count),
                                       static_cast<core::Array<TranslationArgument>&&>(arguments), StringView());
        }

        // The attribute is a "-count" or "-args" companion of a translation-key attribute.
        bool IsKeyCompanion(const xml::Element& element, StringView name)
        {
            for (StringView suffix : {StringView("-count"), StringView("-args")})
            {
                if (name.Size() <= suffix.Size() || !EndsWith(name, suffix))
                    continue;
                const xml::Attribute* owner =
                    element.GetAttributeNode(StringView(name.Data(), name.Size() - suffix.Size()));
                if (owner == nullptr)
                    continue;
                const StringView v = owner->GetValue();
                if (v.Size() > 1 && v.Data()[0] == '@' && v.Data()[1] != '@')
                    return true;
            }
            return false;
        }

        // Up to this many children fit the block a child list starts with anyway.
        constexpr usize kChildBlock = 8;
        // A load keeps at most this many distinct inline declaration lists to share; the others
        // are resolved for their element alone.
        constexpr usize kMaxSharedInlines = 64;
        // A load remembers at most this many distinct tags' creators; the others are looked up
        // at each element.
        constexpr usize kMaxKnownTags = 32;
        // And at most this many names known for a type.
        constexpr usize kMaxKnownNames = 32;

        // A load of this many elements or more makes its nodes in an arena.
        constexpr usize kArenaElements = 64;

        // Whether the tree from root holds at least count elements (walked without recursion,
        // stopping there).
        bool HasElements(const xml::Element& root, usize count)
        {
            usize seen = 0;
            const xml::Element* at = &root;
            while (at != nullptr)
            {
                if (++seen >= count)
                    return true;
                if (const xml::Element* child = at->FirstChildElement())
                {
                    at = child;
                    continue;
                }
                while (at != nullptr && at != &root && at->NextSiblingElement() == nullptr)
                    at = static_cast<const xml::Element*>(at->Parent());
                at = at != nullptr && at != &root ? at->NextSiblingElement() : nullptr;
            }
            return false;
        }

        // What the factory's Create makes with a creator it found.
        core::Ref<Node> CreateWith(const core::TypeCreator* creator, core::Allocator* allocator)
        {
            if (creator == nullptr || creator->Create == nullptr || allocator == nullptr)
                return core::Ref<Node>();
            core::Ref<core::Object> made;
            creator->Create(made, allocator);
            return core::Ref<Node>(core::Cast<Node>(made.Get()));
        }

        // The part of IsKnownMarkupAttribute the value plays no part in.
        bool IsKnownName(const core::TypeInfo* type, StringView name)
        {
            if (FindStyleProperty(name) != nullptr)
                return true;
            if (name.Size() > 2 && name.Data()[0] == '-' && name.Data()[1] == '-')
                return true;
            return type != nullptr && FindCssProperty(type, name) != nullptr;
        }

        u64 HashBytes(u64 hash, StringView text)
        {
            for (usize i = 0; i < text.Size(); ++i)
                hash = (hash ^ static_cast<u8>(text.Data()[i])) * 1099511628211ull;
            return hash;
        }

        // The rows an item-list text makes: one per "|", and one more when the part after the
        // last is not blank.
        u64 ItemListRows(StringView text)
        {
            u64 bars = 0;
            usize last = 0;
            for (usize i = 0; i < text.Size(); ++i)
                if (text.Data()[i] == '|')
                {
                    ++bars;
                    last = i + 1;
                }
            return bars + (TrimBlanks(StringView(text.Data() + last, text.Size() - last)).IsEmpty() ? 0 : 1);
        }

        // Whether the attribute fills a row list whose rows are nodes (its property says "rows").
        bool FillsRowList(const UINode* ui, StringView name)
        {
            if (ui == nullptr || name != "items")
                return false;
            const core::PropertyInfo* property = FindProperty(ui->GetType(), name);
            return property != nullptr && FindPropertyAttribute(*property, "rows") != nullptr;
        }

        // Room for a size's decimal digits and the colon after them.
        constexpr usize kLengthDigits = 24;

        // "<size>:", the part of an inline list's key ahead of each name and value, written at
        // the end of digits.
        StringView LengthPrefix(usize size, char (&digits)[kLengthDigits])
        {
            usize at = kLengthDigits;
            digits[--at] = ':';
            do
            {
                digits[--at] = static_cast<char>('0' + size % 10);
                size /= 10;
            } while (size != 0);
            return StringView(digits + at, kLengthDigits - at);
        }

        // Whether key is the inline list's key: each text with its length prefix, in order.
        bool IsKeyOf(StringView key, const core::Array<StringView>& inlines)
        {
            usize at = 0;
            for (const StringView text : inlines)
            {
                char digits[kLengthDigits];
                for (const StringView piece : {LengthPrefix(text.Size(), digits), text})
                {
                    if (key.Size() - at < piece.Size() || StringView(key.Data() + at, piece.Size()) != piece)
                        return false;
                    at += piece.Size();
                }
            }
            return at == key.Size();
        }
    } // namespace

    // ---- templates ----

    bool ParseTemplate(StringView text, core::Array<TemplateSegment>& out)
    {
        usize p = 0;
        const usize n = text.Size();
        while (p < n)
        {
            const usize e = FindFrom(text, "{{", p);
            if (e > p)
                out.PushBack(TemplateSegment{WideString(StringView(text.Data() + p, e - p)), 0});
            if (e == n)
                break;
            const usize h = FindFrom(text, "}}", e + 2);
            if (h == n)
                return false;
            const StringView expression = TrimBlanks(StringView(text.Data() + e + 2, h - e - 2));
            if (expression.IsEmpty())
                return false;
            out.PushBack(TemplateSegment{WideString(expression), 1});
            p = h + 2;
        }
        return true;
    }

    bool HasItemReference(StringView text)
    {
        return Contains(text, "{{item") || Contains(text, "{{index") || Contains(text, "{{ item") ||
               Contains(text, "{{ index");
    }

    WideString TemplateValueText(const core::Variant& value) { return VariantToText(value); }

    core::Variant FormatTemplate(const TemplateFormatter& formatter)
    {
        WideString text;
        for (const TemplateSegment& segment : formatter.segments)
        {
            if (segment.kind == 0)
                text.Append(segment.text.View());
            else if (formatter.store)
                text.Append(TemplateValueText(formatter.store->Get(segment.text.View())).View());
        }
        return core::Variant(static_cast<WideString&&>(text));
    }

    core::Variant TemplateFormatter::operator()() const { return FormatTemplate(*this); }

    TemplateSegment ParseKeyArgument(StringView text)
    {
        const StringView t = TrimBlanks(text);
        if (t.Size() > 4 && t.Data()[0] == '{' && t.Data()[1] == '{' && EndsWith(t, "}}"))
            return TemplateSegment{WideString(TrimBlanks(StringView(t.Data() + 2, t.Size() - 4))), 1};
        return TemplateSegment{WideString(t), 0};
    }

    bool IsKnownMarkupAttribute(UINode* node, StringView name, StringView value)
    {
        // Asked before the shorthand expansion, which builds an array: a node's own properties
        // (a bar's value, a box's checked state) are the common case.
        if (IsKnownName(node != nullptr ? node->GetType() : nullptr, name))
            return true;
        core::Array<ExpandedDeclaration> expanded;
        return ExpandShorthand(name, value, expanded) && !(expanded.Size() == 1 && expanded[0].name.View() == name);
    }

    // ---- the builder ----

    MarkupBuilder::MarkupBuilder(core::Allocator* allocator, vg::ImageSourceCache* images, fonts::FontSet* fonts,
                                 const LengthContext& lengths)
        : m_allocator(allocator != nullptr ? allocator : core::DefaultAllocator()), m_images(images), m_fonts(fonts),
          m_lengths(lengths)
    {
    }

    void MarkupBuilder::Report(u8 kind, u32 line, WideString&& message)
    {
        if (m_problems != nullptr)
        {
            m_problems->PushBack(ParseProblem{kind, line, static_cast<WideString&&>(message)});
            return;
        }
        core::Log(core::LogLevel::Warning, "GUI", "markup: {}", message.View());
    }

    u32 MarkupBuilder::DepthUnder(const Node* parent, u32 between)
    {
        u32 depth = between < kMaxDepth ? 1 + between : kMaxDepth;
        for (const Node* up = parent; up != nullptr && depth < kMaxDepth; up = up->GetParent())
            ++depth;
        return depth;
    }

    core::Ref<Node> MarkupBuilder::Build(StringView text, u32 depth)
    {
        xml::Document document(m_allocator);
        const xml::ParseStatus status = document.Parse(text);
        if (status != xml::ParseStatus::Ok)
        {
            Report(1, document.ErrorLine(), WideString::Format("the markup does not parse: {}", xml::StatusText(status)));
            return core::Ref<Node>();
        }
        const xml::Element* root = document.FirstChildElement();
        if (root == nullptr)
        {
            Report(1, 0, WideString("the markup has no element"));
            return core::Ref<Node>();
        }
        // A large load's nodes come from one arena over the builder's allocator (the document
        // above keeps using that allocator itself); a small one's, a template item's, are the
        // allocator's own blocks.
        BuildArena* arena = HasElements(*root, kArenaElements) ? BuildArena::Open(m_allocator) : nullptr;
        core::Allocator* const own = m_allocator;
        if (arena != nullptr)
            m_allocator = arena;
        m_inArena = arena != nullptr;
        if (m_loads++ == 0)
            m_listRows = 0;
        core::Ref<Node> built = BuildElement(*root, depth);
        --m_loads;
        m_inArena = false;
        m_allocator = own;
        if (arena != nullptr)
            arena->Close();
        // The shared lists hold stores only this load's elements were applied from.
        m_sharedInlines.Clear();
        m_knownTags.Clear();
        m_knownNames.Clear();
        return built;
    }

    const StyleDeclarationList& MarkupBuilder::InlineList(const core::Array<StringView>& inlines, StyleDeclarationList& own)
    {
        // Keyed by each name and value with its length ahead, so no two different lists make one
        // key; the key's bytes are hashed and compared where they lie, and written out only for
        // a list kept to share.
        u64 hash = 14695981039346656037ull;
        for (const StringView text : inlines)
        {
            char digits[kLengthDigits];
            hash = HashBytes(hash, LengthPrefix(text.Size(), digits));
            hash = HashBytes(hash, text);
        }
        for (const SharedInlines& shared : m_sharedInlines)
            if (shared.hash == hash && IsKeyOf(shared.key.View(), inlines))
                return shared.list;
        for (usize i = 0; i + 1 < inlines.Size(); i += 2)
            own.SetDeclarationText(inlines[i], inlines[i + 1], false);
        if (!own.IsResolved())
            own.Resolve(nullptr);
        if (m_sharedInlines.Size() >= kMaxSharedInlines)
            return own;
        SharedInlines& shared = m_sharedInlines.EmplaceBack();
        shared.hash = hash;
        for (const StringView text : inlines)
        {
            char digits[kLengthDigits];
            shared.key.Append(LengthPrefix(text.Size(), digits));
            shared.key.Append(text);
        }
        shared.list = static_cast<StyleDeclarationList&&>(own);
        return shared.list;
    }

    const core::TypeCreator* MarkupBuilder::CreatorOf(StringView tag)
    {
        // A load names a handful of tags many times over: each is resolved through the aliases,
        // the allowed tags and the registry once.
        for (const KnownTag& known : m_knownTags)
            if (known.tag.View() == tag)
                return known.creator;
        const core::TypeCreator* creator = m_factory->FindCreator(tag);
        if (m_knownTags.Size() < kMaxKnownTags)
            m_knownTags.PushBack(KnownTag{WideString(tag), creator});
        return creator;
    }

    bool MarkupBuilder::IsKnownAttribute(UINode* ui, StringView name, StringView value)
    {
        // Alike elements repeat their names: a name known for a type whatever its value is
        // looked up once per load.
        const core::TypeInfo* type = ui != nullptr ? ui->GetType() : nullptr;
        for (const KnownName& known : m_knownNames)
            if (known.type == type && known.name.View() == name)
                return true;
        if (IsKnownName(type, name))
        {
            if (m_knownNames.Size() < kMaxKnownNames)
                m_knownNames.PushBack(KnownName{type, WideString(name)});
            return true;
        }
        return IsKnownMarkupAttribute(ui, name, value);
    }

    u32 MarkupBuilder::LevelsDownTo(const Node& node, const Node* content)
    {
        u32 levels = 0;
        for (const Node* up = content; up != nullptr && up != &node; up = up->GetParent())
        {
            // A content node outside the node's own parts joins nothing of this tree.
            if (up->GetParent() == nullptr || levels >= kMaxDepth)
                return 0;
            ++levels;
        }
        return levels;
    }

    u32 MarkupBuilder::PartLevels(Node& node)
    {
        // The parts a widget makes for itself, walked without recursion; none nests deeply.
        struct Step
        {
            Node* node;
            u32 level;
        };
        core::Array<Step> pending;
        pending.PushBack(Step{&node, 0});
        u32 deepest = 0;
        while (!pending.IsEmpty() && deepest < kMaxDepth)
        {
            const Step step = pending.Back();
            pending.PopBack();
            deepest = step.level > deepest ? step.level : deepest;
            for (u64 i = 0; i < step.node->GetChildCount(); ++i)
                pending.PushBack(Step{step.node->GetChild(i), step.level + 1});
        }
        return deepest;
    }

    core::Ref<Node> MarkupBuilder::BuildElement(const xml::Element& element, u32 depth)
    {
        core::Ref<Node> node =
            // Nesting is bounded by the XML reader; this bound (counted in node levels from the tree
            // the nodes join) keeps the builder's own recursion, and the walks over that tree, safe
            // whatever it accepts.
            depth < kMaxDepth ? CreateWith(CreatorOf(element.Name()), m_allocator) : core::Ref<Node>();
        // A widget made of parts is itself several levels deep: the deepest of them counts.
        if (node && depth + PartLevels(*node) >= kMaxDepth)
            node = core::Ref<Node>();
        if (!node)
        {
            Report(0, element.Line(),
                   WideString::Format("no element <{}>; it and what it holds are left out", element.Name()));
            return node;
        }
        // Asked once per element: the attributes, the lists and the templates all want them.
        UINode* const ui = core::Cast<UINode>(static_cast<core::Object*>(node.Get()));
        UIWidget* const widget = ui != nullptr ? core::Cast<UIWidget>(static_cast<core::Object*>(node.Get())) : nullptr;
        if (m_inArena && widget != nullptr)
            widget->StartListsIn(m_allocator);
        ApplyAttributes(element, *node, ui, widget);

        // The child list grows once for a long run of children (every one of them consumed its
        // own bytes of the markup, so the count stays within the text).
        usize childElements = 0;
        for (const xml::Element* child = element.FirstChildElement(); child != nullptr;
             child = child->NextSiblingElement())
            childElements += child->Name() == "template" ? 0 : 1;
        if (childElements > kChildBlock)
        {
            Node* content = node->GetContentNode();
            content->ReserveChildren(static_cast<usize>(content->GetChildCount()) + childElements);
        }
        // A host that hands its children on (a tree's items) gets them in one batch.
        MarkupChildHost* const host =
            childElements > 0 ? core::Cast<MarkupChildHost>(static_cast<core::Object*>(node->GetContentNode())) : nullptr;
        if (host != nullptr)
            host->SetHeld(true);
        for (const xml::Element* child = element.FirstChildElement(); child != nullptr;
             child = child->NextSiblingElement())
        {
            if (child->Name() == "template")
            {
                const xml::Element* first = child->FirstChildElement();
                if (ui != nullptr && first != nullptr)
                {
                    WideString markup;
                    first->Write(markup);
                    ui->ApplyMarkupTemplate(child->GetAttribute("type"), markup.View());
                }
                continue;
            }
            // The child joins the content node, which may stand levels below the element's node.
            core::Ref<Node> built = BuildElement(*child, depth + 1 + LevelsDownTo(*node, node->GetContentNode()));
            if (built)
                node->GetContentNode()->AddChild(built.Get());
        }
        if (host != nullptr)
            host->SetHeld(false);
        return node;
    }

    void MarkupBuilder::ApplyAttributes(const xml::Element& element, Node& node, UINode* ui, UIWidget* widget)
    {
        // The inline pairs die with this call (kept off the recursion's frames): a few fit the stack.
        core::ScratchAllocator<8 * sizeof(StringView)> scratch;
        core::Array<StringView> inlines(&scratch);
        for (const xml::Attribute* attribute : element.Attributes())
            HandleAttribute(element, node, ui, widget, attribute->Name(), attribute->GetValue(), attribute->Line(),
                            inlines);
        if (ui != nullptr)
        {
            // The list is the builder's own: resolved where it stands instead of in a copy, and
            // shared by the load's elements with the same declarations.
            StyleDeclarationList own;
            const StyleDeclarationList& list = inlines.IsEmpty() ? own : InlineList(inlines, own);
            ApplyDeclarations(*ui, list, m_images, m_fonts, m_lengths, &m_snapshots);
        }
    }

    void MarkupBuilder::HandleAttribute(const xml::Element& element, Node& node, UINode* ui, UIWidget* widget,
                                        StringView name, StringView value, u32 line, core::Array<StringView>& inlines)
    {
        if (IsKeyCompanion(element, name))
            return;
        if (value.Size() > 1 && value.Data()[0] == '@')
        {
            // "@@" sets a text with one at-sign; "@key" binds the translated text of key (a
            // property that is not translatable takes the value as it stands).
            if (value.Data()[1] == '@')
                value = StringView(value.Data() + 1, value.Size() - 1);
            else if (ApplyTranslationKey(element, node, name, StringView(value.Data() + 1, value.Size() - 1), m_dataContext))
                return;
        }
        if (name == "id")
        {
            if (widget != nullptr)
                widget->SetId(value);
            return;
        }
        if (name == "class")
        {
            if (widget != nullptr)
                widget->AddClasses(value);
            return;
        }
        if (m_templateBindings != nullptr && HasItemReference(value))
        {
            core::Array<TemplateSegment> segments;
            if (ParseTemplate(value, segments))
            {
                m_templateBindings->PushBack(TemplateBinding{&node, WideString(name), static_cast<core::Array<TemplateSegment>&&>(segments)});
                return;
            }
        }
        if (m_dataContext && Contains(value, "{{"))
        {
            core::Array<TemplateSegment> segments;
            if (ParseTemplate(value, segments) && !segments.IsEmpty())
            {
                bool bound = false;
                if (segments.Size() == 1 && segments[0].kind == 1)
                    bound = node.BindStoreKey(name, m_dataContext, segments[0].text.View());
                else
                {
                    TemplateFormatter formatter{m_dataContext, static_cast<core::Array<TemplateSegment>&&>(segments)};
                    bound = node.BindProperty(name, core::Function<core::Variant()>(static_cast<TemplateFormatter&&>(formatter)));
                }
                if (bound)
                    return;
            }
        }
        if (FillsRowList(ui, name))
        {
            // Each row is a node subtree: the document's lists share one budget of rows.
            const u64 rows = ItemListRows(value);
            if (m_listRows + rows > kMaxListRows)
            {
                Report(0, line,
                       WideString::Format("<{}> items would take the document's row lists past {} rows; they are left out",
                                          element.Name(), kMaxListRows));
                return;
            }
            m_listRows += rows;
        }
        if (ui != nullptr && ui->ApplyMarkupAttribute(name, value))
            return;
        if (!IsKnownAttribute(ui, name, value))
            Report(0, line, WideString::Format("<{}> has no attribute or style property '{}'", element.Name(), name));
        inlines.PushBack(name);
        inlines.PushBack(value);
        if (ui != nullptr)
        {
            ui->SetAttribute(name, value);
            ui->SetInlineDeclaration(name, value);
        }
    }

    void Node::SetMarkupAttribute(StringView name, StringView value)
    {
        UINode* ui = core::Cast<UINode>(static_cast<core::Object*>(this));
        if (ui == nullptr)
            return;
        if (!ui->ApplyMarkupAttribute(name, value))
            ui->SetAttribute(name, value);
    }
} // namespace gui
