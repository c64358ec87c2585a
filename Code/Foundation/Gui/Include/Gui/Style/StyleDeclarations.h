#pragma once
// The vocabulary of the style system (kStyleProperties: every longhand with its kind, initial text
// and inheritance), a node's declarations (StyleDeclarationList) with its custom properties and
// current colour, and the text substitutions that run before a value is parsed: var() references
// and the currentcolor keyword.

#include "Core/Containers/Array.h"
#include "Core/Containers/HashMap.h"
#include "Core/Containers/Span.h"
#include "Core/Function.h"
#include "Core/RefCounted.h"
#include "Core/Text/String.h"
#include "Gui/Style/StyleValues.h"
#include "GuiValues/StyleLength.h"
#include "GuiValues/StyleValue.h"

#include <optional>

namespace gui
{
    // One row of the property table.
    struct StylePropertyInfo
    {
        const char* name;
        // A StylePropertyKind code.
        u8 kind;
        // The initial value text, or null when the property has none.
        const char* initial;
        bool inherited;
    };

    // The 114 longhands, in table order.
    core::Span<const StylePropertyInfo> GetStyleProperties();
    // The row of exactly that name (no case folding, no trimming), or null.
    const StylePropertyInfo* FindStyleProperty(core::StringView name);
    // The row of exactly that name in the property table, or -1.
    i32 StylePropertyRow(core::StringView name);
    // Known and of a kind that blends (not Keyword or Raw).
    bool IsAnimatableStyleProperty(core::StringView name);
    // Two or more bytes, the first two hyphens.
    bool IsCustomPropertyName(core::StringView name);
    // The text parsed by the property's kind; empty for an unknown name or a text that fails.
    StyleValue ParseDeclarationValue(core::StringView name, core::StringView text);

    // The reserved custom property that carries a node's current colour.
    inline constexpr core::StringView kCurrentColorProperty("--gui-current-color");
    // At most this many bytes come out of one var() substitution.
    inline constexpr usize kMaxSubstitutedBytes = 65536;
    // var() references may nest this deep.
    inline constexpr u32 kMaxVarDepth = 16;
    // One substitution expands at most this many references in all, so that properties that each
    // use the next one twice cannot double the work per level.
    inline constexpr u32 kMaxVarReferences = 4096;

    // One declared property.
    struct StyleDeclaration
    {
        core::WideString name;
        // The value text (after substitution where the cascade produced it).
        core::WideString text;
        // The text parsed by the property's kind; empty for custom, unknown and raw declarations.
        StyleValue value;
        bool important = false;
    };

    // One custom property, filed by the FNV-1a 64 hash of its name.
    struct CustomPropertyEntry
    {
        u64 hash = 0;
        StyleDeclaration declaration;
    };

    // One custom property to set: views of the caller's texts.
    struct CustomPropertySet
    {
        core::StringView name;
        core::StringView text;
        bool important = false;
    };

    // A node's custom properties, sorted by hash; shared by lists and cloned before a change.
    class CustomPropertyStore : public core::RefCounted
    {
    public:
        CustomPropertyStore() = default;
        explicit CustomPropertyStore(core::Allocator* allocator) : m_entries(allocator) {}
        CustomPropertyStore(const CustomPropertyStore& other);
        CustomPropertyStore& operator=(const CustomPropertyStore&) = delete;

        const StyleDeclaration* Find(core::StringView name) const;
        // An important entry is kept against a set that is not important.
        void Set(core::StringView name, core::StringView text, bool important);
        // Set for each in order, with the same result, without moving the entries once per set.
        void SetMany(core::Span<const CustomPropertySet> sets);
        void Remove(core::StringView name);
        usize Count() const { return m_entries.Size(); }
        // Same entries in the same order by hash, name and text (importance aside).
        bool Equals(const CustomPropertyStore& other) const;
        const core::Array<CustomPropertyEntry>& Entries() const { return m_entries; }

    private:
        // The first entry whose hash is not below hash.
        usize LowerBound(u64 hash) const;

        core::Array<CustomPropertyEntry> m_entries;
    };

    // Property-table rows a list finds by position instead of by scanning.
    inline constexpr usize kIndexedStyleRows = 128;

    // A list's ordinary declarations; shared by copies of the list and cloned before a change.
    class DeclarationStore : public core::RefCounted
    {
    public:
        explicit DeclarationStore(core::Allocator* allocator) : items(allocator) {}
        // A copy of other's declarations (and their row index) with room for at least `room` of them.
        DeclarationStore(core::Allocator* allocator, const DeclarationStore& other, usize room = 0);

        core::Array<StyleDeclaration> items;
        // The position plus one of each property-table row's declaration, 0 when it has none; kept
        // by StyleDeclarationList with the items, so lists that share the store share the index.
        u16 rowSlots[kIndexedStyleRows] = {};
        // A declaration's name is not in the table, so a miss on such a name has to scan.
        bool hasUnlisted = false;
        // Positions outgrew the slots: every lookup scans.
        bool scanAll = false;
        // The first position of each name, made by the first scan of a long store (markup can give
        // one element thousands of unlisted names); null until then and after entries move.
        mutable core::UniquePtr<core::HashMap<core::WideString, u32>> names;
        // Entries the look-ups of names outside the row slots compared or filed in `names`, here
        // and in the stores this one was copied from (their work).
        mutable u64 examined = 0;
        // Answers of StyleDeclarationList::TestDeclarations: bit n known, and its value.
        mutable u8 testsKnown = 0;
        mutable u8 testsTrue = 0;
        // What applying these declarations to nodes built (ApplyDeclarations' own); current only
        // while testsKnown holds kAppliedBit, which every change of the items clears, as it clears
        // kAppliedOnceBit (the store was applied once since it last changed).
        static constexpr u8 kAppliedBit = 0x80, kAppliedOnceBit = 0x40;
        mutable core::Ref<core::RefCounted> applied;
        // The parse of the font-size declaration's text (StyleDeclarationList::FontSizeLength);
        // current only while testsKnown holds kFontSizeBit.
        static constexpr u8 kFontSizeBit = 0x20;
        mutable bool hasFontSizeLength = false;
        mutable CssLength fontSizeLength;
        // Counts the changes of the items (each time a list takes them to write), so that what was
        // learnt of them elsewhere is known to be current.
        u32 changes = 0;
    };

    // A list's current colour, shared by copies of the list (a copy is a reference, not the
    // declaration's texts and value) and replaced, not changed, while shared.
    class CurrentColorBox : public core::RefCounted
    {
    public:
        StyleDeclaration declaration;
    };

    // Questions about a list's ordinary declarations alone whose answers a store keeps.
    enum class DeclarationTest : u8
    {
        // A text of inherit, initial or unset.
        WideKeywords,
        // A property the box decoration reads.
        BoxDecoration,
    };

    // The declarations of one node: ordinary ones in first-set order, custom properties in a shared
    // store, and the current colour apart. A copy shares both stores until either side changes.
    class StyleDeclarationList
    {
    public:
        // Property-table rows a list finds by position instead of by scanning.
        static constexpr usize kIndexedRows = kIndexedStyleRows;

        StyleDeclarationList() = default;
        StyleDeclarationList(const StyleDeclarationList& other);
        StyleDeclarationList(StyleDeclarationList&& other) noexcept;
        StyleDeclarationList& operator=(const StyleDeclarationList& other);
        StyleDeclarationList& operator=(StyleDeclarationList&& other) noexcept;
        // Becomes a copy of other that owns its ordinary declarations, reusing the room of its own
        // store when no other list shares it (a list rewritten every frame allocates only once).
        void CopyIntoOwnStore(const StyleDeclarationList& other);
        // Becomes an empty list, as a default-made one, letting go of its stores.
        void Clear();
        // Takes other's ordinary declarations (sharing its store) in place of its own; the custom
        // properties and the current colour stay.
        void ShareDeclarations(const StyleDeclarationList& other);

        const StyleDeclaration* FindDeclaration(core::StringView name) const;
        // The parsed value, or null when undeclared or unparsed.
        const StyleValue* Find(core::StringView name) const;
        // The two lookups for a name whose property-table row (StylePropertyRow) the caller has;
        // a row's position is read here, other names take the general path.
        const StyleDeclaration* FindDeclaration(core::StringView name, i32 row) const
        {
            if (row < 0 || !m_declarations || m_declarations->scanAll)
                return FindDeclarationByScan(name, row);
            const u16 slot = m_declarations->rowSlots[row];
            return slot != 0 ? &m_declarations->items[slot - 1u] : nullptr;
        }
        const StyleValue* Find(core::StringView name, i32 row) const
        {
            const StyleDeclaration* d = FindDeclaration(name, row);
            return d != nullptr && d->value.kind != static_cast<u32>(StyleValueKind::None) ? &d->value : nullptr;
        }
        // The font-size declaration's trimmed text parsed as a length (null when there is none or it
        // is no length), parsed once per store and kept until the declarations change.
        const CssLength* FontSizeLength() const;
        core::StringView GetText(core::StringView name, core::StringView fallback) const;
        bool Has(core::StringView name) const { return FindDeclaration(name) != nullptr; }
        // Ordinary declarations, the current colour and the custom properties.
        usize Count() const;
        // Stores a computed value into the ordinary declarations; text and importance stay.
        void Set(core::StringView name, const StyleValue& value);
        // The cascade's setter: an important declaration is kept against a normal one.
        void SetDeclaration(core::StringView name, core::StringView text, const StyleValue& value, bool important);
        // SetDeclaration for a name whose property-table row the caller has (-1: the general path).
        void SetDeclaration(core::StringView name, core::StringView text, const StyleValue& value, bool important,
                            i32 row);
        // Expands shorthands, parses each longhand and sets it; nothing when the expansion fails.
        void SetFromText(core::StringView name, core::StringView text, bool important);
        // Stores raw text to be resolved later.
        void SetDeclarationText(core::StringView name, core::StringView text, bool important);
        void Remove(core::StringView name);
        void RemoveAt(usize index);
        void Reserve(usize count);
        // A store only this list refers to.
        CustomPropertyStore& MutableCustomProperties();
        // Takes the parent's current colour when it has none, and the parent's custom properties
        // (sharing the store when it has none of its own).
        void InheritFrom(const StyleDeclarationList& parent);
        // Equal current colours and custom properties.
        bool InheritablesEqual(const StyleDeclarationList& other) const;
        bool IsResolved() const { return m_resolved; }
        // Resolves declarations stored as raw text, in place: custom properties first, then the
        // current colour, then every ordinary declaration substituted, expanded and parsed. The
        // parent serves substitution only.
        void Resolve(const StyleDeclarationList* parent);

        const core::Array<StyleDeclaration>& Declarations() const;
        // The store of the ordinary declarations (shared by copies), or null while there is none.
        const DeclarationStore* Store() const { return m_declarations.Get(); }
        // DeclarationStore::examined of the store (0 while there is none).
        u64 GetEntriesExamined() const { return m_declarations ? m_declarations->examined : 0; }
        // `test` over the ordinary declarations, asked once per store and kept until they change
        // (lists sharing a cascade's store share the answer); test must read nothing else.
        bool TestDeclarations(DeclarationTest which, bool (*test)(const core::Array<StyleDeclaration>&)) const;
        const CustomPropertyStore* CustomProperties() const { return m_customProperties.Get(); }
        bool HasCurrentColor() const { return m_hasCurrentColor; }
        // The current colour (a default-made declaration while the list never had one).
        const StyleDeclaration& CurrentColor() const;
        // The box of the current colour, null when the list has none: lists holding the same box
        // have the same colour, and a box held elsewhere too is replaced, never written.
        const CurrentColorBox* CurrentColorHolder() const { return m_hasCurrentColor ? m_currentColor.Get() : nullptr; }

    private:
        friend bool ResolveCurrentColor(StyleDeclarationList& list, core::StringView colourText,
                                        const StyleDeclarationList* parent);

        // The position of the row's (or name's) declaration, or -1.
        isize FindOrdinary(core::StringView name, i32 row) const;
        // FindDeclaration(name, row) without a row index to read.
        const StyleDeclaration* FindDeclarationByScan(core::StringView name, i32 row) const;
        // The ordinary declarations, made this list's own first (a copy made then has room for `room`).
        core::Array<StyleDeclaration>& OwnDeclarations(usize room = 0);
        void Append(StyleDeclaration&& declaration, i32 row);
        // Files the position under the row in the store's index (the store is the list's own).
        void NoteRow(i32 row, usize position);
        void ReindexRows();
        // Stores the current colour: in place when no other list shares it, else in a new box.
        void WriteCurrentColor(StyleDeclaration&& declaration);

        // Null while the list has no ordinary declaration.
        core::Ref<DeclarationStore> m_declarations;
        core::Ref<CustomPropertyStore> m_customProperties;
        // Null while the list never had a current colour.
        core::Ref<CurrentColorBox> m_currentColor;
        bool m_hasCurrentColor = false;
        bool m_resolved = true;
    };

    // The lookup var() reads names through.
    using VarLookup = core::Function<std::optional<core::WideString>(core::StringView)>;

    // Looks names up in a node's list, then in its parent's.
    struct VarResolver
    {
        const StyleDeclarationList* own = nullptr;
        const StyleDeclarationList* parent = nullptr;

        std::optional<core::WideString> Lookup(core::StringView name) const;
    };

    // The text with every var() reference replaced; false on an undefined name without fallback,
    // an unterminated reference, nesting deeper than kMaxVarDepth, more than kMaxVarReferences
    // references, or more than kMaxSubstitutedBytes of output.
    bool ExpandVars(core::StringView text, const VarLookup& lookup, core::WideString& out, u32 depth);
    // ExpandVars over the node's and its parent's lists when the text mentions "var(".
    bool SubstituteVars(const StyleDeclarationList& own, core::StringView text, const StyleDeclarationList* parent,
                        core::WideString& out);

    // "currentcolor" anywhere, in any letter case.
    bool ContainsCurrentColor(core::StringView text);
    // The keyword replaced by the list's current colour text; false when the list has none.
    bool ReplaceCurrentColor(core::StringView text, const StyleDeclarationList* list, core::WideString& out);
    // var() substitution, then currentcolor: the parent's for "color", the list's own otherwise.
    bool ResolveDeclarationText(const StyleDeclarationList& list, core::StringView property, core::StringView text,
                                const StyleDeclarationList* parent, core::WideString& out);
    // Sets the list's current colour from a color declaration's text; false leaves it as it was.
    bool ResolveCurrentColor(StyleDeclarationList& list, core::StringView colourText,
                             const StyleDeclarationList* parent);
} // namespace gui
