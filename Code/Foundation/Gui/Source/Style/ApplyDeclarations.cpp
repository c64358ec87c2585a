// ApplyDeclarations: a node's resolved declarations turned into the node's state through its own
// setters, inside a ScopedStyleApply guard so that style never marks a property as set by code.
// The layout style is rebuilt from the baseline each time (the fields the declarations give lie
// over it; a declaration store keeps them, and its box decoration, for the next node that shares
// it), merged field by field into the current style where code has not set the property, and
// installed only when something differs. The store also keeps the text styles and part styles it
// gave, each with every other input it was made from, so an alike node takes the finished value
// and still installs it through the same setters (a part style as the very block the earlier node
// holds), and for each node type the declarations naming its reflected properties with the values
// their texts parse to.

#include "Gui/Style/ApplyStyle.h"

#include "Core/Containers/Hash.h"
#include "Core/WeakRef.h"
#include "Gui/Node.h"
#include "Gui/Style/PartStyle.h"
#include "Gui/Style/Selectors.h"
#include "Gui/Style/StyleValues.h"
#include "Gui/Style/TextStyleRecord.h"
#include "Gui/StyleSnapshotTable.h"
#include "Gui/ValueConversion.h"
#include "GuiValues/ValueParsers.h"
#include "Style/StylePropertyTable.h"

#include <cmath>
#include <cstring>
#include <optional>

namespace gui
{
    using core::StringView;

    namespace
    {
        // Property bits of the locally-set mask.
        enum Bit : u32
        {
            kOpacityBit = 0,
            kPaddingTopBit = 1,
            kMarginTopBit = 5,
            kWidthBit = 9,
            kTopBit = 15,
            kFlexBasisBit = 19,
            kFlexGrowBit = 20,
            kFlexShrinkBit = 21,
            kOrderBit = 22,
            kZIndexBit = 23,
            kRowGapBit = 24,
            kColumnGapBit = 25,
            kDisplayBit = 26,
            kPositionBit = 27,
            kBoxSizingBit = 28,
            kOverflowXBit = 29,
            kOverflowYBit = 30,
            kGridTemplateColumnsBit = 41,
            kGridTemplateRowsBit = 42,
            kGridAutoRowsBit = 43,
            kGridAutoColumnsBit = 44,
            kGridColumnBit = 45,
            kGridRowBit = 46,
            kEnabledBit = 51,
            kVisibilityBit = 52,
            kDirectionBit = 61,
            kAspectRatioBit = 65,
        };

        const StyleValue* FindKind(const StyleDeclarationList& list, styletable::PropertyKey name, StyleValueKind kind)
        {
            const StyleValue* value = styletable::FindValueIn(list, name);
            return value != nullptr && value->kind == static_cast<u32>(kind) ? value : nullptr;
        }

        // The opacity step: the declared number, else the node's snapshot value, unless code set the
        // opacity. The setter is skipped for an equal value so that nothing is told of a non-change.
        void ApplyOpacityStep(UINode& node, const StyleDeclarationList& list)
        {
            if (node.IsPropertySet(kOpacityBit))
                return;
            const StyleValue* v = FindKind(list, "opacity", StyleValueKind::Number);
            const f32 opacity = v != nullptr ? v->number : node.GetStyleSnapshot().opacity;
            if (!(opacity == node.GetOpacity()))
                node.SetOpacity(opacity);
        }

        // The text of a declaration, or null when there is none.
        const core::WideString* TextOf(const StyleDeclarationList& list, styletable::PropertyKey name)
        {
            const StyleDeclaration* d = styletable::FindIn(list, name);
            return d != nullptr ? &d->text : nullptr;
        }

        // LogicalSideName's answer as a key: the inline-start property when side is the inline start.
        styletable::PropertyKey LogicalKey(StringView inlineStart, StringView side, styletable::PropertyKey start,
                                           styletable::PropertyKey end)
        {
            return side == inlineStart ? start : end;
        }

        f32 PercentPart(const CssLength& length)
        {
            if (length.unit == static_cast<i32>(LengthUnit::Percent))
                return length.value;
            if (length.unit == static_cast<i32>(LengthUnit::Calc))
                return length.percent;
            return 0.0f;
        }

        // Pixels of the length without its percentage.
        f32 PixelsPart(const CssLength& length, const LengthContext& context)
        {
            return ResolveLength(length, context, 0.0f);
        }

        bool ReadSize(const StyleDeclarationList& list, styletable::PropertyKey name, const LengthContext& context,
                      Length& out)
        {
            const StyleValue* value = styletable::FindValueIn(list, name);
            if (value == nullptr)
                return false;
            if (value->kind == static_cast<u32>(StyleValueKind::Length))
            {
                out = ToLength(value->length, context);
                return true;
            }
            if (value->kind == static_cast<u32>(StyleValueKind::Keyword))
            {
                out = ParseSizeKeyword(value->keyword);
                return true;
            }
            return false;
        }

        struct KeywordEntry
        {
            const char* text;
            u8 value;
        };

        template <usize N>
        bool ReadKeyword(const StyleDeclarationList& list, styletable::PropertyKey name, const KeywordEntry (&table)[N],
                         u8& out)
        {
            const StyleValue* value = FindKind(list, name, StyleValueKind::Keyword);
            if (value == nullptr)
                return false;
            for (const KeywordEntry& entry : table)
            {
                if (value->keyword.View() == entry.text)
                {
                    out = entry.value;
                    return true;
                }
            }
            return false;
        }

        constexpr KeywordEntry kDisplay[] = {{"flex", 0}, {"grid", 1}, {"stack", 2}, {"dock", 3}, {"none", 4}, {"block", 0}};
        constexpr KeywordEntry kPosition[] = {{"static", 0}, {"relative", 1}, {"absolute", 2}};
        constexpr KeywordEntry kBoxSizing[] = {{"border-box", 0}, {"content-box", 1}};
        constexpr KeywordEntry kOverflow[] = {{"visible", 0}, {"hidden", 1}, {"clip", 1}, {"scroll", 2}, {"auto", 3}};
        constexpr KeywordEntry kScrollBehavior[] = {{"auto", 0}, {"smooth", 2}};
        constexpr KeywordEntry kOverscroll[] = {{"auto", 0}, {"contain", 1}, {"none", 1}};
        constexpr KeywordEntry kScrollbarWidth[] = {{"auto", 0}, {"thin", 1}, {"none", 2}};
        constexpr KeywordEntry kScrollbarVisibility[] = {{"auto", 0}, {"overlay", 1}};
        constexpr KeywordEntry kFlexDirection[] = {{"row", 0}, {"column", 1}, {"row-reverse", 2}, {"column-reverse", 3}};
        constexpr KeywordEntry kFlexWrap[] = {{"nowrap", 0}, {"wrap", 1}, {"wrap-reverse", 2}};
        constexpr KeywordEntry kContent[] = {{"start", 0},         {"flex-start", 0},   {"end", 1},
                                             {"flex-end", 1},      {"center", 2},       {"space-between", 3},
                                             {"space-around", 4},  {"space-evenly", 5}, {"stretch", 6},
                                             {"normal", 6}};
        constexpr KeywordEntry kItems[] = {{"auto", 0},   {"start", 1},   {"flex-start", 1}, {"end", 2},
                                           {"flex-end", 2}, {"center", 3}, {"stretch", 4},    {"baseline", 5},
                                           {"normal", 4}};
        constexpr KeywordEntry kAutoFlow[] = {{"row", 0}, {"column", 1}};
        constexpr KeywordEntry kDock[] = {{"fill", 0}, {"left", 1},  {"top", 2}, {"right", 3},
                                          {"bottom", 4}, {"start", 5}, {"end", 6}};

        // The layout fields a node's declarations give, apart from the baseline they land on: a
        // field whose bit is in `given` takes its value from `values`, every other keeps the
        // baseline's. Depends on the declarations, the inline-start side and the length context
        // only, so nodes sharing a declaration store share it.
        struct LayoutOverrides
        {
            enum Field : u32
            {
                kWidth, kHeight, kMinWidth, kMinHeight, kMaxWidth, kMaxHeight, kTop, kRight, kBottom, kLeft,
                kFlexBasis, kMarginLeft, kMarginTop, kMarginRight, kMarginBottom, kFlexGrow, kFlexShrink,
                kAspectRatio, kOrder, kZIndex, kRowGapPx, kRowGapPercent, kColumnGapPx, kColumnGapPercent,
                kDisplay, kPosition, kBoxSizing, kOverflowX, kOverflowY, kScrollBehavior, kOverscrollBehavior,
                kScrollbarWidth, kScrollbarVisibility, kFlexDirection, kFlexWrap, kJustifyContent, kAlignContent,
                kAlignItems, kJustifyItems, kAlignSelf, kJustifySelf, kGridAutoFlow, kDock, kGridTemplateColumns,
                kGridTemplateRows, kGridAutoRows, kGridAutoColumns, kGridColumn, kGridRow, kFieldCount
            };
            static_assert(kFieldCount <= 64);

            ComputedStyle values;
            u64 given = 0;

            void Give(Field field) { given |= u64{1} << field; }
            bool Has(Field field) const { return (given & (u64{1} << field)) != 0; }
        };

        // The margin of one side (array index: left 0, top 1, right 2, bottom 3).
        void ReadMargin(const StyleDeclarationList& list, styletable::PropertyKey name, const LengthContext& context,
                        LayoutOverrides& o, usize side)
        {
            const StyleValue* value = FindKind(list, name, StyleValueKind::Length);
            if (value == nullptr)
                return;
            o.values.marginPercent[side] = PercentPart(value->length);
            o.values.marginPx[side] = PixelsPart(value->length, context);
            o.Give(static_cast<LayoutOverrides::Field>(LayoutOverrides::kMarginLeft + side));
        }

        // A gap without a percentage keeps the percentage it had.
        void ReadGap(const StyleDeclarationList& list, styletable::PropertyKey name, const LengthContext& context,
                     LayoutOverrides& o, f32& pixels, f32& percent, LayoutOverrides::Field pixelsField)
        {
            const StyleValue* value = FindKind(list, name, StyleValueKind::Length);
            if (value == nullptr)
                return;
            const f32 part = PercentPart(value->length);
            if (part != 0.0f)
            {
                percent = part;
                o.Give(static_cast<LayoutOverrides::Field>(pixelsField + 1));
            }
            pixels = PixelsPart(value->length, context);
            o.Give(pixelsField);
        }

        void CollectLayoutOverrides(const StyleDeclarationList& list, StringView inlineStart, const LengthContext& context,
                                    LayoutOverrides& o)
        {
            using F = LayoutOverrides;
            ComputedStyle& s = o.values;
            auto size = [&](styletable::PropertyKey name, Length& out, F::Field field) {
                if (ReadSize(list, name, context, out))
                    o.Give(field);
            };
            auto keyword = [&](styletable::PropertyKey name, const auto& table, u8& out, F::Field field) {
                if (ReadKeyword(list, name, table, out))
                    o.Give(field);
            };
            size("width", s.width, F::kWidth);
            size("height", s.height, F::kHeight);
            size("min-width", s.minWidth, F::kMinWidth);
            size("min-height", s.minHeight, F::kMinHeight);
            size("max-width", s.maxWidth, F::kMaxWidth);
            size("max-height", s.maxHeight, F::kMaxHeight);
            size("top", s.top, F::kTop);
            size("right", s.right, F::kRight);
            size("bottom", s.bottom, F::kBottom);
            size("left", s.left, F::kLeft);
            size(LogicalKey(inlineStart, "left", "inset-inline-start", "inset-inline-end"), s.left, F::kLeft);
            size(LogicalKey(inlineStart, "right", "inset-inline-start", "inset-inline-end"), s.right, F::kRight);
            size("flex-basis", s.flexBasis, F::kFlexBasis);
            ReadMargin(list, "margin-top", context, o, 1);
            ReadMargin(list, "margin-right", context, o, 2);
            ReadMargin(list, "margin-bottom", context, o, 3);
            ReadMargin(list, "margin-left", context, o, 0);
            ReadMargin(list, LogicalKey(inlineStart, "left", "margin-inline-start", "margin-inline-end"), context, o, 0);
            ReadMargin(list, LogicalKey(inlineStart, "right", "margin-inline-start", "margin-inline-end"), context, o, 2);
            if (const StyleValue* v = FindKind(list, "flex-grow", StyleValueKind::Number))
            {
                s.flexGrow = v->number;
                o.Give(F::kFlexGrow);
            }
            if (const StyleValue* v = FindKind(list, "flex-shrink", StyleValueKind::Number))
            {
                s.flexShrink = v->number;
                o.Give(F::kFlexShrink);
            }
            if (const core::WideString* text = TextOf(list, "aspect-ratio"))
                if (std::optional<f32> ratio = ParseAspectRatio(text->View().Trim()))
                {
                    s.aspectRatio = *ratio;
                    o.Give(F::kAspectRatio);
                }
            if (const StyleValue* v = FindKind(list, "order", StyleValueKind::Number))
            {
                s.order = StyleNumberToInt(v->number);
                o.Give(F::kOrder);
            }
            if (const StyleValue* v = FindKind(list, "z-index", StyleValueKind::Number))
            {
                s.zIndex = StyleNumberToInt(v->number);
                o.Give(F::kZIndex);
            }
            ReadGap(list, "row-gap", context, o, s.rowGapPx, s.rowGapPercent, F::kRowGapPx);
            ReadGap(list, "column-gap", context, o, s.columnGapPx, s.columnGapPercent, F::kColumnGapPx);
            keyword("display", kDisplay, s.display, F::kDisplay);
            keyword("position", kPosition, s.position, F::kPosition);
            keyword("box-sizing", kBoxSizing, s.boxSizing, F::kBoxSizing);
            keyword("overflow-x", kOverflow, s.overflowX, F::kOverflowX);
            keyword("overflow-y", kOverflow, s.overflowY, F::kOverflowY);
            keyword("scroll-behavior", kScrollBehavior, s.scrollBehavior, F::kScrollBehavior);
            keyword("overscroll-behavior", kOverscroll, s.overscrollBehavior, F::kOverscrollBehavior);
            keyword("scrollbar-width", kScrollbarWidth, s.scrollbarWidth, F::kScrollbarWidth);
            keyword("scrollbar-visibility", kScrollbarVisibility, s.scrollbarVisibility, F::kScrollbarVisibility);
            keyword("flex-direction", kFlexDirection, s.flexDirection, F::kFlexDirection);
            keyword("flex-wrap", kFlexWrap, s.flexWrap, F::kFlexWrap);
            keyword("justify-content", kContent, s.justifyContent, F::kJustifyContent);
            keyword("align-content", kContent, s.alignContent, F::kAlignContent);
            keyword("align-items", kItems, s.alignItems, F::kAlignItems);
            keyword("justify-items", kItems, s.justifyItems, F::kJustifyItems);
            keyword("align-self", kItems, s.alignSelf, F::kAlignSelf);
            keyword("justify-self", kItems, s.justifySelf, F::kJustifySelf);
            keyword("grid-auto-flow", kAutoFlow, s.gridAutoFlow, F::kGridAutoFlow);
            keyword("dock", kDock, s.dock, F::kDock);
            if (const core::WideString* text = TextOf(list, "grid-template-columns"))
            {
                AutoFillRepeat autoFill;
                if (std::optional<core::Array<GridTrack>> tracks = ParseGridTrackList(text->View().Trim(), context, &autoFill))
                {
                    s.gridTemplateColumns = static_cast<core::Array<GridTrack>&&>(*tracks);
                    s.columnRepeatStart = autoFill.start;
                    s.columnRepeatCount = autoFill.count;
                    o.Give(F::kGridTemplateColumns);
                }
            }
            if (const core::WideString* text = TextOf(list, "grid-template-rows"))
                if (std::optional<core::Array<GridTrack>> tracks = ParseGridTrackList(text->View().Trim(), context, nullptr))
                {
                    s.gridTemplateRows = static_cast<core::Array<GridTrack>&&>(*tracks);
                    o.Give(F::kGridTemplateRows);
                }
            if (const core::WideString* text = TextOf(list, "grid-auto-rows"))
                if (std::optional<core::Array<GridTrack>> tracks = ParseGridTrackList(text->View().Trim(), context, nullptr))
                    if (tracks->Size() == 1)
                    {
                        s.gridAutoRows = (*tracks)[0];
                        o.Give(F::kGridAutoRows);
                    }
            if (const core::WideString* text = TextOf(list, "grid-auto-columns"))
                if (std::optional<core::Array<GridTrack>> tracks = ParseGridTrackList(text->View().Trim(), context, nullptr))
                    if (tracks->Size() == 1)
                    {
                        s.gridAutoColumns = (*tracks)[0];
                        o.Give(F::kGridAutoColumns);
                    }
            if (const core::WideString* text = TextOf(list, "grid-column"))
                if (std::optional<GridPlacement> placement = ParseGridPlacement(text->View().Trim()))
                {
                    s.gridColumn = *placement;
                    o.Give(F::kGridColumn);
                }
            if (const core::WideString* text = TextOf(list, "grid-row"))
                if (std::optional<GridPlacement> placement = ParseGridPlacement(text->View().Trim()))
                {
                    s.gridRow = *placement;
                    o.Give(F::kGridRow);
                }
        }

        std::optional<bool> ReadBoolean(StringView text)
        {
            text = text.Trim();
            if (text == "true" || text == "1" || text == "yes")
                return true;
            if (text == "false" || text == "0" || text == "no")
                return false;
            return std::nullopt;
        }

        // What the padding, clip, enabled and visibility steps read of a list, for one inline-start
        // side and length context, as plain values: a node reads these instead of looking each
        // name up. Padding sides are in the order of their property bits (top, right, bottom,
        // left); the logical sides land on the physical left (0) and right (1).
        struct StepAnswers
        {
            u8 physicalGiven = 0;
            u8 logicalGiven = 0;
            // -1: no usable declaration; else the value read.
            i8 enabled = -1;
            i8 visible = -1;
            bool overflowDeclared = false;
            f32 physicalPx[4] = {}, physicalPercent[4] = {};
            f32 logicalPx[2] = {}, logicalPercent[2] = {};
        };

        void CollectStepAnswers(const StyleDeclarationList& list, StringView inlineStart, const LengthContext& context,
                                StepAnswers& a)
        {
            const styletable::PropertyKey physical[4] = {"padding-top", "padding-right", "padding-bottom", "padding-left"};
            for (u32 i = 0; i < 4; ++i)
                if (const StyleValue* v = FindKind(list, physical[i], StyleValueKind::Length))
                {
                    a.physicalPercent[i] = PercentPart(v->length);
                    a.physicalPx[i] = PixelsPart(v->length, context);
                    a.physicalGiven = static_cast<u8>(a.physicalGiven | (1u << i));
                }
            const char* logicalSide[2] = {"left", "right"};
            for (u32 i = 0; i < 2; ++i)
                if (const StyleValue* v =
                        FindKind(list, LogicalKey(inlineStart, logicalSide[i], "padding-inline-start", "padding-inline-end"),
                                 StyleValueKind::Length))
                {
                    a.logicalPercent[i] = PercentPart(v->length);
                    a.logicalPx[i] = PixelsPart(v->length, context);
                    a.logicalGiven = static_cast<u8>(a.logicalGiven | (1u << i));
                }
            const StyleDeclaration* x = styletable::FindIn(list, "overflow-x");
            const StyleDeclaration* y = styletable::FindIn(list, "overflow-y");
            a.overflowDeclared = (x != nullptr && x->value.kind != 0 && !x->text.IsEmpty()) ||
                                 (y != nullptr && y->value.kind != 0 && !y->text.IsEmpty());
            if (const core::WideString* text = TextOf(list, "enabled"))
                if (std::optional<bool> read = ReadBoolean(text->View()))
                    a.enabled = *read ? 1 : 0;
            if (const core::WideString* text = TextOf(list, "visibility"))
            {
                if (text->View() == "hidden")
                    a.visible = 0;
                else if (text->View() == "visible")
                    a.visible = 1;
            }
        }

        bool SameContext(const LengthContext& a, const LengthContext& b)
        {
            return std::memcmp(&a, &b, sizeof(LengthContext)) == 0;
        }

        bool SameBits(f32 a, f32 b) { return std::memcmp(&a, &b, sizeof(f32)) == 0; }

        // Whether ParsePropertyValue's answer for the text may depend on the length context: only
        // a number property reads it, and only through a unit other than pixels or a percentage
        // (which resolves against nothing). A text this check cannot read counts as reading it.
        bool ParseReadsContext(const core::PropertyInfo& property, StringView text)
        {
            if (property.type != core::TypeInfoOf<f32>())
                return false;
            const std::optional<CssLength> length = ParseLength(text.Trim());
            return !length || !(length->unit == static_cast<i32>(LengthUnit::Px) ||
                                length->unit == static_cast<i32>(LengthUnit::Percent));
        }

        // One declaration of a store that names a reflected property of a node type: its position,
        // the property, and once parsed the value its text gives with that value's text (and the
        // length context, when the text reads it).
        struct ReflectedTarget
        {
            usize position = 0;
            const core::PropertyInfo* property = nullptr;
            bool parsed = false;
            bool readsContext = false;
            LengthContext context{};
            core::Variant next;
            core::WideString nextText;
        };

        // The declarations of a store that name a reflected property of one node type, in order.
        struct ReflectedTargets
        {
            const core::TypeInfo* type = nullptr;
            core::Array<ReflectedTarget> targets;
        };

        // What ApplyDeclarations derived from one declaration store, kept with the store so that
        // nodes whose lists share it (the cascade cache hands one store to every node of a key)
        // skip rebuilding it. Each entry holds every other input of what it keeps.
        struct AppliedDeclarations final : core::RefCounted
        {
            // The key and the small answers first, where the lookup reads.
            struct Layout
            {
                bool rightToLeft = false;
                LengthContext context;
                StepAnswers answers;
                LayoutOverrides overrides;
            };
            struct Box
            {
                LengthContext context;
                f32 reference = 0.0f;
                core::Ref<BoxStyleBlock> box;
            };
            struct Part
            {
                LengthContext context;
                f32 reference = 0.0f;
                core::Ref<PartStyleBlock> part;
            };
            // The text style of a node: every input ComputeTextStyle reads (the declarations aside),
            // the one font it requested with the answer it was given, and the style it made.
            struct Text
            {
                u64 hash = 0;
                u32 openBits = 0;
                fonts::FontSet* fonts = nullptr;
                LengthContext context;
                bool hasParent = false;
                TextStyle parent, baseline, current;
                bool requested = false;
                core::WideString family;
                f32 size = 0.0f;
                fonts::FontHandle* answer = nullptr;
                TextStyle style;
            };
            // A store serves few distinct contexts; past this many the oldest entry is replaced.
            static constexpr usize kEntries = 4;
            // Alike nodes under differently styled parents: one entry for each parent style.
            static constexpr usize kTextEntries = 64;
            core::Array<Layout> layouts;
            core::Array<Box> boxes;
            core::Array<Text> texts;
            core::Array<Part> parts;
            core::Array<ReflectedTargets> reflected;
            // What PaintDifference answered for lists of another store going to this one: the
            // store while it lives, at its count of changes.
            struct PaintStep
            {
                core::WeakRef<DeclarationStore> from;
                u32 fromChanges = 0;
                i32 differing = -1;
            };
            core::Array<PaintStep> paintSteps;
            usize nextLayout = 0, nextBox = 0, nextText = 0, nextPart = 0, nextPaintStep = 0;
            // NamesImages of the store's lists: -1 until asked.
            i8 namesImages = -1;
        };

        // The store's memo, made anew when the store changed since it was made; null for a list
        // without declarations and on a store's first application (most stores that serve one
        // node only are applied once).
        AppliedDeclarations* MemoOf(const StyleDeclarationList& list)
        {
            const DeclarationStore* store = list.Store();
            if (store == nullptr || store->items.IsEmpty())
                return nullptr;
            if ((store->testsKnown & DeclarationStore::kAppliedBit) == 0 || !store->applied)
            {
                if ((store->testsKnown & DeclarationStore::kAppliedOnceBit) == 0)
                {
                    store->testsKnown = static_cast<u8>(store->testsKnown | DeclarationStore::kAppliedOnceBit);
                    return nullptr;
                }
                store->applied =
                    core::Ref<core::RefCounted>(core::MakeRef<AppliedDeclarations>(core::DefaultAllocator()));
                if (!store->applied)
                    return nullptr;
                store->testsKnown = static_cast<u8>(store->testsKnown | DeclarationStore::kAppliedBit);
            }
            return static_cast<AppliedDeclarations*>(store->applied.Get());
        }

        // The store's memo when it has a current one, made by nothing here.
        AppliedDeclarations* KeptMemoOf(const StyleDeclarationList& list)
        {
            const DeclarationStore* store = list.Store();
            if (store == nullptr || (store->testsKnown & DeclarationStore::kAppliedBit) == 0 || !store->applied)
                return nullptr;
            return static_cast<AppliedDeclarations*>(store->applied.Get());
        }

        template <class Entry>
        Entry& TakeSlot(core::Array<Entry>& entries, usize& next, usize limit = AppliedDeclarations::kEntries)
        {
            if (entries.Size() < limit)
            {
                if (entries.IsEmpty())
                    entries.Reserve(1);
                return entries.EmplaceBack();
            }
            Entry& slot = entries[next];
            next = (next + 1) % limit;
            slot = Entry{};
            return slot;
        }

        // A word at a time: the hash only picks the entries SameTextStyle then compares.
        u64 MixWord(u64 h, u64 word)
        {
            h ^= word;
            h *= 0x9E3779B97F4A7C15ull;
            return h ^ (h >> 29);
        }

        u64 MixBytes(u64 h, const void* data, usize size)
        {
            const char* bytes = static_cast<const char*>(data);
            h = MixWord(h, size);
            for (; size >= 8; bytes += 8, size -= 8)
            {
                u64 word;
                std::memcpy(&word, bytes, 8);
                h = MixWord(h, word);
            }
            if (size != 0)
            {
                u64 word = 0;
                std::memcpy(&word, bytes, size);
                h = MixWord(h, word);
            }
            return h;
        }

        template <class T>
        u64 MixValue(u64 h, const T& value)
        {
            if constexpr (sizeof(T) <= 8)
            {
                u64 word = 0;
                std::memcpy(&word, &value, sizeof value);
                return MixWord(h, word);
            }
            else
                return MixBytes(h, &value, sizeof value);
        }

        // Of every field, packed into few words (the texts by their sizes): alike styles give
        // the same key, and SameTextStyle decides.
        u64 HashTextStyle(const TextStyle& s, u64 h)
        {
            auto pair = [](f32 a, f32 b) {
                u32 x, y;
                std::memcpy(&x, &a, 4);
                std::memcpy(&y, &b, 4);
                return (u64{x} << 32) | y;
            };
            h = MixWord(h, pair(s.color.r, s.color.g));
            h = MixWord(h, pair(s.color.b, s.color.a));
            h = MixValue(h, s.font);
            h = MixWord(h, pair(s.fontSize, s.lineHeight));
            u32 letterSpacing;
            std::memcpy(&letterSpacing, &s.letterSpacing, 4);
            h = MixWord(h, (u64{letterSpacing} << 32) | (u64{s.horizontalAlignment & 0xFFFFu} << 16) |
                               (u64{s.verticalAlignment & 0xFFu} << 8) | u64{s.whiteSpace});
            h = MixWord(h, (u64{s.fontName.Size() & 0xFFFFu} << 48) |
                               (u64{s.fontDescription.family.Size() & 0xFFFFu} << 32) |
                               (u64{s.fallbackFamilies.Size() & 0xFFFFu} << 16) | (u64{s.fontDescription.weight} ^
                               (u64{s.fontDescription.style} << 10) ^ (u64{s.overflowWrap} << 12) ^
                               (u64{s.lineHeightIsFactor} << 14)));
            return h;
        }

        // The text property bits ComputeTextStyle reads, as the mask of those code has not set.
        constexpr u32 kTextBits[] = {53, 54, 55, 56, 57, 58, 59, 60, 62, 63, 64};
        u32 OpenTextBits(const Node& node)
        {
            u32 open = 0;
            for (u32 i = 0; i < sizeof kTextBits / sizeof kTextBits[0]; ++i)
                if (!node.IsPropertySet(kTextBits[i]))
                    open |= 1u << i;
            return open;
        }

        // The node's next text style: shared from a node with all the same inputs when the store's
        // memo holds one (its font request asked again, so a font set that now answers otherwise
        // gets a fresh computation), else computed and, when the font set was asked nothing
        // a later answer could change, kept for the next alike node.
        // The answer is the memo's own style or `made`, which holds a computed one; it lasts
        // until the memo's next text entry is made.
        const TextStyle& TextStyleOf(const StyleDeclarationList& list, AppliedDeclarations* memo, const Node& node,
                                     const TextStyle& current, const TextStyle& baseline, const TextStyle* parent,
                                     fonts::FontSet* fonts, const LengthContext& context, TextStyle& made)
        {
            if (memo == nullptr)
            {
                made = ComputeTextStyle(list, node, current, baseline, parent, fonts, context);
                return made;
            }
            const u32 openBits = OpenTextBits(node);
            // The key of these inputs, made when first needed: a memo of few entries compares
            // them straight away (the hash only filters, the comparison decides).
            u64 h = 0;
            bool hashed = false;
            auto hash = [&]() {
                if (!hashed)
                {
                    h = core::kFnv1aOffset;
                    h = MixValue(h, openBits);
                    h = MixValue(h, fonts);
                    h = MixValue(h, context);
                    h = parent != nullptr ? HashTextStyle(*parent, h) : MixWord(h, 1);
                    h = HashTextStyle(baseline, h);
                    h = HashTextStyle(current, h);
                    hashed = true;
                }
                return h;
            };
            const bool filter = memo->texts.Size() > 2;
            // The entry made from these very inputs, if any (its font answer aside).
            AppliedDeclarations::Text* entry = nullptr;
            for (AppliedDeclarations::Text& e : memo->texts)
                if ((!filter || e.hash == hash()) && e.openBits == openBits && e.fonts == fonts && SameContext(e.context, context) &&
                    e.hasParent == (parent != nullptr) && (parent == nullptr || SameTextStyle(e.parent, *parent)) &&
                    SameTextStyle(e.baseline, baseline) && SameTextStyle(e.current, current))
                {
                    entry = &e;
                    break;
                }
            if (entry != nullptr && (!entry->requested || fonts->FindFont(entry->family.View(), entry->size) == entry->answer))
                return entry->style;
            // A new entry's key is of the inputs as they are now.
            if (entry == nullptr)
                hash();
            TextStyleFontQuery query;
            made = ComputeTextStyle(list, node, current, baseline, parent, fonts, context, &query);
            if (query.familyLookedUp)
                return made;
            if (entry == nullptr)
            {
                entry = &TakeSlot(memo->texts, memo->nextText, AppliedDeclarations::kTextEntries);
                entry->hash = hash();
                entry->openBits = openBits;
                entry->fonts = fonts;
                entry->context = context;
                entry->hasParent = parent != nullptr;
                if (parent != nullptr)
                    entry->parent = *parent;
                entry->baseline = baseline;
                entry->current = current;
            }
            entry->requested = query.requested;
            entry->family = static_cast<core::WideString&&>(query.family);
            entry->size = query.size;
            entry->answer = query.answer;
            entry->style = made;
            return made;
        }

        // The layout overrides and step answers of the list, from the store's memo when it has them
        // for these inputs, else made in scratch (made here; only then read). The answer lasts until
        // the memo's next layout entry is made.
        const AppliedDeclarations::Layout& LayoutOf(const StyleDeclarationList& list, AppliedDeclarations* memo,
                                                    bool rightToLeft, const LengthContext& context,
                                                    std::optional<AppliedDeclarations::Layout>& scratch)
        {
            const StringView inlineStart = rightToLeft ? "right" : "left";
            if (memo == nullptr)
            {
                scratch.emplace();
                if (!list.Declarations().IsEmpty())
                {
                    CollectLayoutOverrides(list, inlineStart, context, scratch->overrides);
                    CollectStepAnswers(list, inlineStart, context, scratch->answers);
                }
                return *scratch;
            }
            for (const AppliedDeclarations::Layout& entry : memo->layouts)
                if (entry.rightToLeft == rightToLeft && SameContext(entry.context, context))
                    return entry;
            AppliedDeclarations::Layout& entry = TakeSlot(memo->layouts, memo->nextLayout);
            entry.rightToLeft = rightToLeft;
            entry.context = context;
            CollectLayoutOverrides(list, inlineStart, context, entry.overrides);
            CollectStepAnswers(list, inlineStart, context, entry.answers);
            return entry;
        }

        // Lists naming images are built every time, since the image cache answers may change.
        bool NamesImages(const StyleDeclarationList& list)
        {
            const StringView borderImage = styletable::TextIn(list, "border-image", StringView());
            return styletable::FindIn(list, "background-image") != nullptr ||
                   !(borderImage.IsEmpty() || borderImage == "none");
        }

        // The smaller side of the node: what a box decoration reads of it.
        f32 ReferenceOf(const Node& node)
        {
            const Float2 size = node.GetSize();
            return size.x < size.y ? size.x : size.y;
        }

        // What build gives the node, through the memo's entries for the node's reference (its
        // smaller side) and the length context; built every time without a memo or when the list
        // names images, since the image cache answers may change.
        template <class Entry, class Value, class Build>
        Value Memoized(const Node& node, const StyleDeclarationList& list, AppliedDeclarations* memo,
                       core::Array<Entry> AppliedDeclarations::*entries, usize AppliedDeclarations::*next,
                       Value Entry::*value, const LengthContext& context, Build&& build)
        {
            if (memo == nullptr)
                return build();
            // Which names the list holds decides, so the store's answer serves every list of it.
            if (memo->namesImages < 0)
                memo->namesImages = NamesImages(list) ? 1 : 0;
            if (memo->namesImages != 0)
                return build();
            const f32 reference = ReferenceOf(node);
            for (const Entry& entry : memo->*entries)
                if (SameBits(entry.reference, reference) && SameContext(entry.context, context))
                    return entry.*value;
            Entry& entry = TakeSlot(memo->*entries, memo->*next);
            entry.context = context;
            entry.reference = reference;
            entry.*value = build();
            return entry.*value;
        }

        // BuildBoxStyle through the store's memo.
        core::Ref<BoxStyleBlock> BoxStyleOf(const Node& node, const StyleDeclarationList& list,
                                            AppliedDeclarations* memo, vg::ImageSourceCache* images,
                                            const LengthContext& context)
        {
            return Memoized(node, list, memo, &AppliedDeclarations::boxes, &AppliedDeclarations::nextBox,
                            &AppliedDeclarations::Box::box, context,
                            [&] { return MakeBoxStyleBlock(BuildBoxStyle(node, list, images, context)); });
        }

        // Copies the fields of every property whose bit `open` accepts into m, each field from the
        // style `from` gives for its layout-override field (fields grouped by property bit).
        template <class From, class Open>
        void MergeWhere(From&& from, ComputedStyle& m, Open&& open)
        {
            using F = LayoutOverrides;
#define GUI_TAKE(bit, field, member) \
    if (open(bit))                   \
        m.member = from(F::field).member;
            GUI_TAKE(9, kWidth, width)
            GUI_TAKE(10, kHeight, height)
            GUI_TAKE(11, kMinWidth, minWidth)
            GUI_TAKE(12, kMinHeight, minHeight)
            GUI_TAKE(13, kMaxWidth, maxWidth)
            GUI_TAKE(14, kMaxHeight, maxHeight)
            GUI_TAKE(15, kTop, top)
            GUI_TAKE(16, kRight, right)
            GUI_TAKE(17, kBottom, bottom)
            GUI_TAKE(18, kLeft, left)
            GUI_TAKE(kFlexBasisBit, kFlexBasis, flexBasis)
            GUI_TAKE(kFlexGrowBit, kFlexGrow, flexGrow)
            GUI_TAKE(kFlexShrinkBit, kFlexShrink, flexShrink)
            GUI_TAKE(kOrderBit, kOrder, order)
            GUI_TAKE(kZIndexBit, kZIndex, zIndex)
            if (open(kRowGapBit))
            {
                m.rowGapPx = from(F::kRowGapPx).rowGapPx;
                m.rowGapPercent = from(F::kRowGapPercent).rowGapPercent;
            }
            if (open(kColumnGapBit))
            {
                m.columnGapPx = from(F::kColumnGapPx).columnGapPx;
                m.columnGapPercent = from(F::kColumnGapPercent).columnGapPercent;
            }
            GUI_TAKE(kDisplayBit, kDisplay, display)
            GUI_TAKE(kPositionBit, kPosition, position)
            GUI_TAKE(kBoxSizingBit, kBoxSizing, boxSizing)
            GUI_TAKE(kOverflowXBit, kOverflowX, overflowX)
            GUI_TAKE(kOverflowYBit, kOverflowY, overflowY)
            GUI_TAKE(31, kFlexDirection, flexDirection)
            GUI_TAKE(32, kFlexWrap, flexWrap)
            GUI_TAKE(33, kJustifyContent, justifyContent)
            GUI_TAKE(34, kAlignContent, alignContent)
            GUI_TAKE(35, kAlignItems, alignItems)
            GUI_TAKE(36, kJustifyItems, justifyItems)
            GUI_TAKE(37, kAlignSelf, alignSelf)
            GUI_TAKE(38, kJustifySelf, justifySelf)
            GUI_TAKE(39, kGridAutoFlow, gridAutoFlow)
            GUI_TAKE(40, kDock, dock)
            if (open(kGridTemplateColumnsBit))
            {
                const ComputedStyle& columns = from(F::kGridTemplateColumns);
                m.gridTemplateColumns = columns.gridTemplateColumns;
                m.columnRepeatStart = columns.columnRepeatStart;
                m.columnRepeatCount = columns.columnRepeatCount;
            }
            GUI_TAKE(kGridTemplateRowsBit, kGridTemplateRows, gridTemplateRows)
            GUI_TAKE(kGridAutoRowsBit, kGridAutoRows, gridAutoRows)
            GUI_TAKE(kGridAutoColumnsBit, kGridAutoColumns, gridAutoColumns)
            GUI_TAKE(kGridColumnBit, kGridColumn, gridColumn)
            GUI_TAKE(kGridRowBit, kGridRow, gridRow)
            GUI_TAKE(47, kScrollBehavior, scrollBehavior)
            GUI_TAKE(48, kOverscrollBehavior, overscrollBehavior)
            GUI_TAKE(49, kScrollbarWidth, scrollbarWidth)
            GUI_TAKE(50, kScrollbarVisibility, scrollbarVisibility)
            GUI_TAKE(kAspectRatioBit, kAspectRatio, aspectRatio)
#undef GUI_TAKE
            // Margin bits 5-8 are top, right, bottom, left; the arrays hold left, top, right, bottom.
            const usize sideOfBit[4] = {1, 2, 3, 0};
            for (u32 i = 0; i < 4; ++i)
            {
                if (!open(kMarginTopBit + i))
                    continue;
                const usize side = sideOfBit[i];
                const ComputedStyle& margin = from(static_cast<F::Field>(F::kMarginLeft + side));
                m.marginPx[side] = margin.marginPx[side];
                m.marginPercent[side] = margin.marginPercent[side];
            }
        }

        // The baseline with the overrides' fields laid over it, merged into m without making that
        // style first: every property code has not set takes the overrides' field where they give
        // it, else the baseline's.
        void MergeOverrides(const Node& node, const LayoutOverrides& o, const ComputedStyle& baseline, ComputedStyle& m)
        {
            const auto from = [&o, &baseline](LayoutOverrides::Field field) -> const ComputedStyle& {
                return o.Has(field) ? o.values : baseline;
            };
            MergeWhere(from, m, [&node](u32 bit) { return !node.IsPropertySet(bit); });
        }

        TransformLength ToTransformLength(const CssLength& length, const LengthContext& context)
        {
            TransformLength out;
            if (length.unit == static_cast<i32>(LengthUnit::Percent))
            {
                out.value = length.value;
                out.unit = TransformLength::kPercent;
                return out;
            }
            const f32 pixels = PixelsPart(length, context);
            if (length.unit == static_cast<i32>(LengthUnit::Calc) && length.percent != 0.0f)
            {
                out.unit = TransformLength::kPxPercent;
                out.pixels = pixels;
                out.percent = length.percent;
                return out;
            }
            out.value = pixels;
            return out;
        }

        core::Array<TransformOp> ToTransformOps(const core::Array<TransformOperation>& operations,
                                                const LengthContext& context)
        {
            core::Array<TransformOp> ops;
            for (const TransformOperation& operation : operations)
            {
                TransformOp& op = ops.PushBack(TransformOp{});
                op.kind = operation.kind;
                switch (static_cast<TransformKind>(operation.kind))
                {
                case TransformKind::Translate:
                    op.x = ToTransformLength(operation.x, context);
                    op.y = ToTransformLength(operation.y, context);
                    break;
                case TransformKind::Rotate: op.values[0] = operation.angle; break;
                case TransformKind::Scale:
                    op.values[0] = operation.scaleX;
                    op.values[1] = operation.scaleY;
                    break;
                case TransformKind::Skew:
                    op.values[0] = operation.angle;
                    op.values[1] = operation.angleY;
                    break;
                case TransformKind::Matrix:
                    for (usize i = 0; i < 6; ++i)
                        op.values[i] = operation.matrix[i];
                    break;
                }
            }
            return ops;
        }

        void ApplyTransform(Node& node, const StyleDeclarationList& list, const LengthContext& context)
        {
            const StyleValue* transform = FindKind(list, "transform", StyleValueKind::Transforms);
            const StyleValue* origin = FindKind(list, "transform-origin", StyleValueKind::Origin);
            TransformLength originX{50.0f, TransformLength::kPercent, 0.0f, 0.0f};
            TransformLength originY = originX;
            if (transform == nullptr && origin == nullptr)
            {
                if (node.IsStyleTransformFromStyles())
                    node.SetStyleTransform(core::Array<TransformOp>(), originX, originY, 1);
                return;
            }
            if (origin != nullptr)
            {
                originX = ToTransformLength(origin->origin[0], context);
                originY = ToTransformLength(origin->origin[1], context);
            }
            core::Array<TransformOp> ops;
            if (transform != nullptr)
                ops = ToTransformOps(transform->transforms, context);
            node.SetStyleTransform(static_cast<core::Array<TransformOp>&&>(ops), originX, originY, 1);
        }

        // Whether a and b hold the same plain number or flag type with the same bits, so that
        // VariantToText gives both the same text (false for any other type).
        bool SameScalarBits(const core::Variant& a, const core::Variant& b)
        {
            int verdict = -1;
            auto test = [&](auto tag) {
                using T = decltype(tag);
                if (verdict >= 0)
                    return;
                const T* x = a.TryGet<T>();
                const T* y = b.TryGet<T>();
                if (x != nullptr || y != nullptr)
                    verdict = x != nullptr && y != nullptr && std::memcmp(x, y, sizeof(T)) == 0 ? 1 : 0;
            };
            test(f64{});
            test(f32{});
            test(bool{});
            test(i32{});
            test(i64{});
            test(u32{});
            test(u64{});
            return verdict == 1;
        }

        // The declarations of the list (at their positions) that name a reflected property of
        // the type: neither custom nor in the property table, and known to the type by that name.
        template <class Visit>
        void ForEachReflectedDeclaration(const StyleDeclarationList& list, const core::TypeInfo* type, Visit&& visit)
        {
            // Only names outside the table and not custom can be reflected properties. The store
            // notes whether any of its names is outside the table; without that note none can be
            // a reflected property, and the scan is left out. With it the scan goes straight on:
            // it reads only the positions the row index does not hold, and a store is scanned
            // here once per node type it serves (on its first applications), so a kept answer of
            // a test over every name would cost more than it saves.
            const DeclarationStore* store = list.Store();
            if (store == nullptr || !store->hasUnlisted)
                return;
            const core::Array<StyleDeclaration>& scanned = list.Declarations();
            // The positions the store's row index files under a table row hold table names: those
            // skip the name lookup. Up to 256 positions are marked; later ones look their name up.
            u64 tabled[4] = {0, 0, 0, 0};
            if (!scanned.IsEmpty() && !store->scanAll)
                for (const u16 slot : store->rowSlots)
                    if (slot != 0 && slot <= 256)
                        tabled[(slot - 1) / 64] |= u64{1} << ((slot - 1) % 64);
            for (usize position = 0; position < scanned.Size(); ++position)
            {
                const StyleDeclaration& d = scanned[position];
                if (position < 256 && (tabled[position / 64] & (u64{1} << (position % 64))) != 0)
                    continue;
                const StringView name = d.name.View();
                if (IsCustomPropertyName(name) || styletable::RowOfName(name) >= 0)
                    continue;
                if (const core::PropertyInfo* property = FindCssProperty(type, name))
                    visit(position, *property);
            }
        }

        // The store's reflected declarations for the node type, found once per type; null once the
        // memo serves as many types as it keeps. An entry stays where it is while the memo lives
        // (a property setter may apply style to another node of the store in between).
        ReflectedTargets* ReflectedTargetsOf(const StyleDeclarationList& list, AppliedDeclarations& memo,
                                             const core::TypeInfo* type)
        {
            for (ReflectedTargets& entry : memo.reflected)
                if (entry.type == type)
                    return &entry;
            if (memo.reflected.Size() == AppliedDeclarations::kEntries)
                return nullptr;
            if (memo.reflected.IsEmpty())
                memo.reflected.Reserve(AppliedDeclarations::kEntries);
            ReflectedTargets& entry = memo.reflected.EmplaceBack();
            entry.type = type;
            ForEachReflectedDeclaration(list, type, [&entry](usize position, const core::PropertyInfo& property) {
                ReflectedTarget& target = entry.targets.PushBack(ReflectedTarget{});
                target.position = position;
                target.property = &property;
            });
            return &entry;
        }

        // ApplyReflectedStyleProperties; memo, when not null, is the list's own store's: it keeps
        // which declarations name reflected properties of each node type and the values their
        // texts parse to, so alike nodes skip the name lookups and the parse.
        void ApplyReflected(UINode& node, const StyleDeclarationList& list, const LengthContext& context,
                            AppliedDeclarations* memo)
        {
            core::Array<StyledPropertyRecord>& records = node.GetStyledProperties();
            // No record to keep up and no name outside the table: nothing to reflect.
            const DeclarationStore* store = list.Store();
            if (records.IsEmpty() && (store == nullptr || !store->hasUnlisted))
                return;
            const core::TypeInfo* type = node.GetType();
            const core::ObjectRef self(static_cast<Node*>(&node), type);
            auto valueOf = [&self](const core::PropertyInfo& property) {
                core::Variant value;
                if (property.Get != nullptr)
                    property.Get(value, self);
                return value;
            };
            auto textOf = [&valueOf](const core::PropertyInfo& property) { return VariantToText(valueOf(property)); };
            // The property's text when it is known to be `knownText`, the text of `known`, without
            // writing the value out again.
            auto textOfKnowing = [&valueOf](const core::PropertyInfo& property, const core::Variant& known,
                                            const core::WideString& knownText) {
                const core::Variant value = valueOf(property);
                return SameScalarBits(value, known) ? knownText : VariantToText(value);
            };
            // Records (by position) whose name the list declares.
            u64 declared = 0;
            auto apply = [&](const StyleDeclaration& d, const core::PropertyInfo* property, ReflectedTarget* kept) {
                const StringView name = d.name.View();
                StyledPropertyRecord* record = nullptr;
                usize at = 0;
                for (usize i = 0; i < records.Size(); ++i)
                    if (records[i].name.View() == name)
                    {
                        record = &records[i];
                        at = i;
                    }
                if (record == nullptr)
                {
                    StyledPropertyRecord fresh;
                    fresh.name = name;
                    if (property->Get != nullptr)
                        property->Get(fresh.original, self);
                    // A node reflects few properties: no room for eight records up front.
                    if (records.Capacity() == 0)
                        records.Reserve(1);
                    at = records.Size();
                    record = &records.PushBack(static_cast<StyledPropertyRecord&&>(fresh));
                }
                if (at < 64)
                    declared |= u64{1} << at;
                if (record->takenOver)
                    return;
                if (!record->applied.IsEmpty())
                {
                    // The kept parse's value reads back as its text: when the property holds it and
                    // that text is what this record applied, the property still reads as applied.
                    const bool keptApplied = kept != nullptr && kept->parsed && !kept->next.IsEmpty() &&
                                             kept->nextText.View() == record->applied.View();
                    const core::WideString now =
                        keptApplied ? textOfKnowing(*property, kept->next, kept->nextText) : textOf(*property);
                    if (!(now.View() == record->applied.View()))
                    {
                        record->takenOver = true;
                        return;
                    }
                }
                // The property still reads what this same text left in it and the text reads back as
                // that: parsing it again would find the value in place and change nothing.
                if (record->settled && !record->applied.IsEmpty() && record->source.View() == d.text.View() &&
                    (!record->sourceReadsContext || SameContext(record->sourceContext, context)))
                    return;
                // The parse of this text for this property (and context, when the text reads it),
                // kept from an alike node or made now.
                ReflectedTarget made;
                ReflectedTarget* parsed = kept != nullptr ? kept : &made;
                if (!parsed->parsed || (parsed->readsContext && !SameContext(parsed->context, context)))
                {
                    parsed->next = ParsePropertyValue(*property, d.text.View(), context);
                    parsed->nextText = parsed->next.IsEmpty() ? core::WideString() : VariantToText(parsed->next);
                    parsed->readsContext = ParseReadsContext(*property, d.text.View());
                    parsed->context = context;
                    parsed->parsed = true;
                }
                record->settled = false;
                if (parsed->next.IsEmpty())
                    return;
                // Copies: the setter below may apply style to an alike node, which parses again.
                const core::Variant next = parsed->next;
                const core::WideString nextText = parsed->nextText;
                const bool readsContext = parsed->readsContext;
                const core::WideString current = textOfKnowing(*property, next, nextText);
                auto remember = [&record, &d, &context, readsContext]() {
                    if (!(record->source.View() == d.text.View()))
                        record->source = d.text;
                    record->sourceReadsContext = readsContext;
                    record->sourceContext = context;
                };
                if (!current.IsEmpty() && current.View() == nextText.View())
                {
                    record->applied = current;
                    record->settled = true;
                    remember();
                    return;
                }
                const bool readOnly = (property->flags & 1u) != 0;
                if (!readOnly && property->Set != nullptr)
                    static_cast<void>(property->Set(self, next));
                record->applied = textOfKnowing(*property, next, nextText);
                record->settled = record->applied.View() == nextText.View();
                if (record->settled)
                    remember();
            };
            const core::Array<StyleDeclaration>& declarations = list.Declarations();
            if (ReflectedTargets* targets = memo != nullptr ? ReflectedTargetsOf(list, *memo, type) : nullptr)
            {
                // Held so that what it keeps outlives a setter that changes the store.
                const core::Ref<AppliedDeclarations> hold(targets->targets.IsEmpty() ? nullptr : memo);
                for (usize i = 0; i < targets->targets.Size(); ++i)
                    apply(declarations[targets->targets[i].position], targets->targets[i].property, &targets->targets[i]);
            }
            else
                ForEachReflectedDeclaration(list, type, [&](usize position, const core::PropertyInfo& property) {
                    apply(declarations[position], &property, nullptr);
                });
            for (usize i = 0; i < records.Size(); ++i)
            {
                StyledPropertyRecord& record = records[i];
                // A record's name is outside the table and not custom, so the scan above met its
                // declaration when the list has one.
                const bool isDeclared = i < 64 ? (declared & (u64{1} << i)) != 0 : list.Has(record.name.View());
                if (record.takenOver || record.applied.IsEmpty() || isDeclared)
                    continue;
                const core::PropertyInfo* property = FindCssProperty(type, record.name.View());
                if (property == nullptr)
                    continue;
                if (!(textOf(*property).View() == record.applied.View()))
                    record.takenOver = true;
                else if ((property->flags & 1u) == 0 && property->Set != nullptr)
                    static_cast<void>(property->Set(self, record.original));
                record.applied = core::WideString();
                record.settled = false;
            }
        }

        // Whether a declaration of the list names a property-table row. The store files every
        // such declaration under its row, so while no position outgrew the index a filled slot
        // answers without looking a name up.
        bool HasTableNames(const StyleDeclarationList& list)
        {
            const DeclarationStore* store = list.Store();
            if (store == nullptr || store->items.IsEmpty())
                return false;
            if (!store->scanAll)
            {
                for (const u16 slot : store->rowSlots)
                    if (slot != 0)
                        return true;
                return false;
            }
            for (const StyleDeclaration& d : store->items)
                if (!IsCustomPropertyName(d.name.View()) && styletable::RowOfName(d.name.View()) >= 0)
                    return true;
            return false;
        }

        bool SamePadding(const PaddingValues& a, const PaddingValues& b)
        {
            return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
        }

        // Whether the default snapshot's opacity, padding and layout style each equal themselves.
        bool DefaultSnapshotEqualsItself()
        {
            static const bool kEquals = [] {
                const StyleSnapshot s;
                const PaddingValues px{s.padding[0], s.padding[1], s.padding[2], s.padding[3]};
                return s.opacity == s.opacity && SamePadding(px, px) && StyleChangeMask(s.computed, s.computed).IsEmpty();
            }();
            return kEquals;
        }

        // On a node's first application its baseline is what it holds now, so a list without a
        // declaration of the property table (nothing but reflected or custom names, or nothing
        // at all) gives every table property its present value back: the steps before the text
        // style and the box and transform steps would call no setter. That holds unless a value
        // is unequal to itself (a NaN, which the steps' change checks would take for a change),
        // the padding carries a percentage (which they clear), the direction is style's to clear,
        // or style already installed a box or transform.
        bool TableStepsKeepEverything(const UINode& node, const StyleDeclarationList& list)
        {
            if (HasTableNames(list))
                return false;
            if (HasBoxDecorationDeclarations(list) || node.IsBoxStyleFromStyles() || node.IsStyleTransformFromStyles())
                return false;
            if (!node.IsPropertySet(kDirectionBit) && node.GetDirection() != 0)
                return false;
            const PaddingValues zero{0.0f, 0.0f, 0.0f, 0.0f};
            if (!SamePadding(node.GetPaddingPercents(), zero))
                return false;
            // A capture that found every value at its default keeps no block: the opacity, the
            // padding pixels and the layout style are then the defaults bit for bit.
            if (node.HasStyleSnapshot() && !node.GetStyleSnapshotBlock())
                return DefaultSnapshotEqualsItself();
            const f32 opacity = node.GetOpacity();
            const PaddingValues px = node.GetPaddingPixels();
            return opacity == opacity && SamePadding(px, px) &&
                   StyleChangeMask(*node.GetComputedStyle(), *node.GetComputedStyle()).IsEmpty();
        }

        // The text-style step: inherited from a UINode parent's text style, else from the node's
        // baseline.
        void ApplyTextStyle(UINode& node, const StyleDeclarationList& list, AppliedDeclarations* memo,
                            fonts::FontSet* fonts, const LengthContext& context)
        {
            UINode* parent =
                node.GetParent() != nullptr ? core::Cast<UINode>(static_cast<core::Object*>(node.GetParent())) : nullptr;
            const TextStyle& base = node.GetBaseTextStyle();
            // SetTextStyle takes its copy before it tells anyone, so the memo's style serves as is.
            TextStyle made;
            node.SetTextStyle(TextStyleOf(list, memo, node, node.GetTextStyle(), base,
                                          parent != nullptr ? &parent->GetTextStyle() : nullptr, fonts, context, made));
        }

        // memoList: the list whose store keeps what the layout, text and box steps built; list
        // itself, or one that differs from it only in names none of those steps reads.
        void ApplyResolved(UINode& node, const StyleDeclarationList& list, vg::ImageSourceCache* images,
                           fonts::FontSet* fonts, const LengthContext& context, const StyleDeclarationList& memoList,
                           StyleSnapshotTable* snapshots = nullptr)
        {
            ScopedStyleApply guard(&node);
            const bool firstApplication = !node.HasStyleSnapshot();
            node.CaptureStyleSnapshot(snapshots);
            if (firstApplication && TableStepsKeepEverything(node, list))
            {
                AppliedDeclarations* memo = MemoOf(memoList);
                // Without a parent text style every text property takes the baseline's value,
                // which on the first application is the present one: the step would install the
                // style the node holds (unless a value is unequal to itself).
                const bool inherits = node.GetParent() != nullptr &&
                                      core::Cast<UINode>(static_cast<core::Object*>(node.GetParent())) != nullptr;
                const TextStyle& base = node.GetBaseTextStyle();
                if (inherits || !SameTextStyle(base, node.GetTextStyle()) || !(node.GetTextStyle() == node.GetTextStyle()))
                    ApplyTextStyle(node, list, memo, fonts, context);
                ApplyReflected(node, list, context, list.Store() == memoList.Store() ? memo : nullptr);
                return;
            }
            // Setters below may adopt code defaults, which gives the node another block: the one
            // read here stays held (only its layout style can differ from the new block's, and that
            // is read afresh).
            const core::Ref<const SharedStyleSnapshot> heldBaseline = node.GetStyleSnapshotBlock();
            const StyleSnapshot& baseline = node.GetStyleSnapshot();

            ApplyOpacityStep(node, list);

            if (!node.IsPropertySet(kDirectionBit))
            {
                const core::WideString* text = TextOf(list, "direction");
                u8 direction = 0;
                if (text != nullptr)
                    direction = text->View() == "rtl" ? 2 : text->View() == "ltr" ? 1 : text->View() == "auto" ? 3 : 0;
                node.SetDirection(direction);
            }

            // The padding, clip, enabled and visibility answers of the list for this side and
            // context, copied: the setters below may apply style to an alike node, which may make
            // the memo's next layout entry.
            AppliedDeclarations* memo = MemoOf(memoList);
            const bool rightToLeft = node.IsRightToLeft();
            std::optional<AppliedDeclarations::Layout> scratch;
            const StepAnswers answers = LayoutOf(list, memo, rightToLeft, context, scratch).answers;

            // Padding; arrays hold left, top, right, bottom, bits 1-4 are top, right, bottom, left.
            const PaddingValues currentPx = node.GetPaddingPixels();
            const PaddingValues currentPc = node.GetPaddingPercents();
            f32 px[4] = {currentPx.left, currentPx.top, currentPx.right, currentPx.bottom};
            f32 pc[4] = {currentPc.left, currentPc.top, currentPc.right, currentPc.bottom};
            const usize sideOfBit[4] = {1, 2, 3, 0};
            for (u32 i = 0; i < 4; ++i)
            {
                if (node.IsPropertySet(kPaddingTopBit + i))
                    continue;
                const usize side = sideOfBit[i];
                if ((answers.physicalGiven & (1u << i)) != 0)
                {
                    pc[side] = answers.physicalPercent[i];
                    px[side] = answers.physicalPx[i];
                }
                else
                {
                    pc[side] = 0.0f;
                    px[side] = baseline.padding[side];
                }
            }
            // The logical sides over the physical ones: left (bit 4, side 0), right (bit 2, side 2).
            const u32 logicalBit[2] = {4, 2};
            const usize logicalSide[2] = {0, 2};
            for (u32 i = 0; i < 2; ++i)
            {
                if (node.IsPropertySet(logicalBit[i]) || (answers.logicalGiven & (1u << i)) == 0)
                    continue;
                pc[logicalSide[i]] = answers.logicalPercent[i];
                px[logicalSide[i]] = answers.logicalPx[i];
            }
            bool paddingChanged = false;
            for (usize i = 0; i < 4; ++i)
                paddingChanged |= !(px[i] == (&currentPx.left)[i]) || !(pc[i] == (&currentPc.left)[i]);
            if (paddingChanged)
                node.SetPadding({px[0], px[1], px[2], px[3]}, {pc[0], pc[1], pc[2], pc[3]});

            ComputedStyle merged = *node.GetComputedStyle();
            // Without a memo scratch holds them already; a memo's entry is found again. The
            // snapshot is read again here: a setter above may have adopted new code defaults.
            MergeOverrides(node, memo == nullptr ? scratch->overrides : LayoutOf(list, memo, rightToLeft, context, scratch).overrides,
                           node.GetStyleSnapshot().computed, merged);
            // What the sheets give stays out of the defaults; what property setters run below
            // may set as defaults is kept.
            node.InstallStyledComputedStyle(merged);

            if (!node.IsPropertySet(kOverflowXBit) && !node.IsPropertySet(kOverflowYBit))
            {
                const ComputedStyle& installed = *node.GetComputedStyle();
                node.InstallStyledClipChildren(answers.overflowDeclared ? (installed.overflowX != 0 || installed.overflowY != 0)
                                                                        : baseline.clipChildren);
            }

            if (!node.IsPropertySet(kEnabledBit))
            {
                const bool enabled = answers.enabled >= 0 ? answers.enabled != 0 : baseline.enabled;
                if (enabled != node.IsEnabled())
                    node.SetEnabled(enabled);
            }

            if (!node.IsPropertySet(kVisibilityBit))
            {
                const bool visible = answers.visible >= 0 ? answers.visible != 0 : baseline.visible;
                if (visible != node.IsVisible())
                    node.SetVisible(visible);
            }

            ApplyTextStyle(node, list, memo, fonts, context);

            // Box decoration: rebuilt from the declarations, or cleared when style installed it.
            // Which names the list holds decides; the memo list holds the same box names (and its
            // store keeps the answer when the list is rewritten every frame).
            if (HasBoxDecorationDeclarations(memoList))
                node.SetBoxStyle(BoxStyleOf(node, list, memo, images, context), true);
            else if (node.IsBoxStyleFromStyles())
                node.SetBoxStyle(BoxStyle(), true);

            ApplyTransform(node, list, context);
            ApplyReflected(node, list, context, list.Store() == memoList.Store() ? memo : nullptr);
        }
    } // namespace

    core::Ref<PartStyleBlock> SharedPartStyleBlock(const Node& node, const StyleDeclarationList& list,
                                                   vg::ImageSourceCache* images, const LengthContext& context)
    {
        return Memoized(node, list, MemoOf(list), &AppliedDeclarations::parts, &AppliedDeclarations::nextPart,
                        &AppliedDeclarations::Part::part, context, [&] {
                            core::Ref<PartStyleBlock> block = core::MakeRef<PartStyleBlock>(core::DefaultAllocator());
                            if (block)
                                block->style = BuildPartStyle(node, list, images, context);
                            return block;
                        });
    }

    PartStyle SharedPartStyle(const Node& node, const StyleDeclarationList& list, vg::ImageSourceCache* images,
                              const LengthContext& context)
    {
        const core::Ref<PartStyleBlock> block = SharedPartStyleBlock(node, list, images, context);
        return block ? block->style : BuildPartStyle(node, list, images, context);
    }

    void ApplyReflectedStyleProperties(UINode& node, const StyleDeclarationList& list, const LengthContext& context)
    {
        ApplyReflected(node, list, context, nullptr);
    }

    StringView LogicalSideName(StringView inlineStartSide, StringView prefix, StringView side)
    {
        const bool start = side == inlineStartSide;
        if (prefix == "margin-")
            return start ? "margin-inline-start" : "margin-inline-end";
        if (prefix == "padding-")
            return start ? "padding-inline-start" : "padding-inline-end";
        return start ? "inset-inline-start" : "inset-inline-end";
    }

    Length ToLength(const CssLength& length, const LengthContext& context)
    {
        if (length.unit == static_cast<i32>(LengthUnit::Percent))
            return Length{Length::kPercent, length.value, 0.0f};
        const f32 pixels = PixelsPart(length, context);
        if (length.unit == static_cast<i32>(LengthUnit::Calc) && length.percent != 0.0f)
            return Length{Length::kPxPercent, pixels, length.percent};
        return Length::Px(pixels);
    }

    Length ParseSizeKeyword(StringView text)
    {
        if (text == "fit-content")
            return Length{Length::kFitContent, 0.0f, 0.0f};
        if (text == "min-content")
            return Length{Length::kMinContent, 0.0f, 0.0f};
        if (text == "max-content")
            return Length{Length::kMaxContent, 0.0f, 0.0f};
        if (text == "none")
            return Length::None();
        return Length::Auto();
    }

    i32 StyleNumberToInt(f32 value)
    {
        if (std::isnan(value))
            return 0;
        // 2^31 is exactly representable; every float below it truncates into range.
        if (value >= 2147483648.0f)
            return 2147483647;
        if (value <= -2147483648.0f)
            return static_cast<i32>(-2147483647 - 1);
        return static_cast<i32>(value);
    }

    void ApplyDeclarations(UINode& node, const StyleDeclarationList& declarations, vg::ImageSourceCache* images,
                           fonts::FontSet* fonts, const LengthContext& context, StyleSnapshotTable* snapshots)
    {
        if (!declarations.IsResolved())
        {
            StyleDeclarationList resolved = declarations;
            resolved.Resolve(nullptr);
            ApplyResolved(node, resolved, images, fonts, context, resolved, snapshots);
            return;
        }
        ApplyResolved(node, declarations, images, fonts, context, declarations, snapshots);
    }

    bool IsKeptStepFreeStyleProperty(StringView name)
    {
        return name == "opacity" || name == "transform" || name == "transform-origin";
    }

    void ApplyDeclarationsOver(UINode& node, const StyleDeclarationList& declarations, const StyleDeclarationList& shared,
                               vg::ImageSourceCache* images, fonts::FontSet* fonts, const LengthContext& context)
    {
        if (!declarations.IsResolved() || !shared.IsResolved())
        {
            ApplyDeclarations(node, declarations, images, fonts, context);
            return;
        }
        ApplyResolved(node, declarations, images, fonts, context, shared);
    }

    bool ApplyDeclaredOpacity(UINode& node, const StyleDeclarationList& declarations)
    {
        if (!declarations.IsResolved() || !node.HasStyleSnapshot())
            return false;
        ScopedStyleApply guard(&node);
        ApplyOpacityStep(node, declarations);
        return true;
    }

    namespace
    {
        // The rows only the opacity and box decoration steps read: no other step of
        // ApplyResolved, nor the reflected properties (table names never are), looks at them.
        constexpr i32 kPaintRows[] = {
            styletable::RowOfName("opacity"),           styletable::RowOfName("background-color"),
            styletable::RowOfName("background-image"),  styletable::RowOfName("background-size"),
            styletable::RowOfName("background-position"), styletable::RowOfName("box-shadow"),
            styletable::RowOfName("border-image"),      styletable::RowOfName("border-top-color"),
            styletable::RowOfName("border-right-color"), styletable::RowOfName("border-bottom-color"),
            styletable::RowOfName("border-left-color")};

        constexpr bool RowsAreIndexed()
        {
            for (const i32 row : kPaintRows)
                if (row < 0 || row >= static_cast<i32>(kIndexedStyleRows))
                    return false;
            return true;
        }
        static_assert(RowsAreIndexed(), "every paint row is a table row the stores index");

        bool IsPaintRow(usize row)
        {
            for (const i32 paint : kPaintRows)
                if (static_cast<usize>(paint) == row)
                    return true;
            return false;
        }

        // Every declaration of the store (none when null) sits at its row's slot: no name outside
        // the indexed rows.
        bool FullyIndexed(const DeclarationStore* store)
        {
            if (store == nullptr)
                return true;
            if (store->hasUnlisted || store->scanAll)
                return false;
            usize filled = 0;
            for (const u16 slot : store->rowSlots)
                filled += slot != 0 ? 1 : 0;
            return filled == store->items.Size();
        }

        const StyleDeclaration* AtRow(const DeclarationStore* store, usize row)
        {
            const u16 slot = store != nullptr ? store->rowSlots[row] : u16{0};
            return slot != 0 ? &store->items[slot - 1u] : nullptr;
        }

        bool SameDeclaration(const StyleDeclaration& a, const StyleDeclaration& b)
        {
            return a.important == b.important && a.text.Size() == b.text.Size() && a.text.View() == b.text.View();
        }

        // The declarations that differ between the two lists, or -1 when one outside the paint
        // rows does (or a list is not wholly indexed).
        i32 PaintDifference(const StyleDeclarationList& a, const StyleDeclarationList& b)
        {
            const DeclarationStore* x = a.Store();
            const DeclarationStore* y = b.Store();
            if (x == y)
                return 0;
            if (!FullyIndexed(x) || !FullyIndexed(y))
                return -1;
            i32 differing = 0;
            for (usize row = 0; row < kIndexedStyleRows; ++row)
            {
                const StyleDeclaration* s = AtRow(x, row);
                const StyleDeclaration* t = AtRow(y, row);
                if (s == t || (s != nullptr && t != nullptr && SameDeclaration(*s, *t)))
                    continue;
                if (!IsPaintRow(row))
                    return -1;
                ++differing;
            }
            return differing;
        }

        // PaintDifference from `applied` to `list`, kept in list's store memo (when it has one).
        i32 KeptPaintDifference(const StyleDeclarationList& applied, const StyleDeclarationList& list,
                                AppliedDeclarations* memo)
        {
            DeclarationStore* from = const_cast<DeclarationStore*>(applied.Store());
            if (memo == nullptr || from == nullptr || from == list.Store())
                return PaintDifference(applied, list);
            for (const AppliedDeclarations::PaintStep& step : memo->paintSteps)
                if (step.from.Get() == from && step.fromChanges == from->changes)
                    return step.differing;
            const i32 differing = PaintDifference(applied, list);
            AppliedDeclarations::PaintStep& slot = TakeSlot(memo->paintSteps, memo->nextPaintStep);
            slot.from.Reset(from);
            slot.fromChanges = from->changes;
            slot.differing = differing;
            return differing;
        }
    } // namespace

    i32 ApplyChangedPaintDeclarations(UINode& node, const StyleDeclarationList& declarations,
                                      const StyleDeclarationList& applied, vg::ImageSourceCache* images,
                                      const LengthContext& context)
    {
        if (!declarations.IsResolved() || !applied.IsResolved() || !node.HasStyleSnapshot() ||
            declarations.HasCurrentColor() != applied.HasCurrentColor())
            return -1;
        if (declarations.HasCurrentColor() && !SameDeclaration(declarations.CurrentColor(), applied.CurrentColor()))
            return -1;
        const i32 differing = KeptPaintDifference(applied, declarations, KeptMemoOf(declarations));
        if (differing < 0)
            return differing;
        ScopedStyleApply guard(&node);
        // As ApplyResolved's opacity and box decoration steps (run for equal lists too: a box
        // naming images is built again each time, as the image cache's answers may change).
        ApplyOpacityStep(node, declarations);
        if (HasBoxDecorationDeclarations(declarations))
            node.SetBoxStyle(BoxStyleOf(node, declarations, MemoOf(declarations), images, context), true);
        else if (node.IsBoxStyleFromStyles())
            node.SetBoxStyle(BoxStyle(), true);
        return differing;
    }

    void Node::AdoptCodeDefaults(const ComputedStyle& next)
    {
        if (!m_styleSnapshotCaptured)
            return;
        const StylePropertyMask changed = StyleChangeMask(m_computedStyle, next);
        if (changed.IsEmpty())
            return;
        // Snapshots are shared and immutable: the node takes the block of the merged values.
        StyleSnapshot merged = GetStyleSnapshot();
        MergeWhere([&next](LayoutOverrides::Field) -> const ComputedStyle& { return next; }, merged.computed,
                   [&changed](u32 bit) { return changed.Test(bit); });
        ShareStyleSnapshot(*this, nullptr, ValuesOf(merged), m_styleSnapshot);
    }

    void Node::AdoptCodeClipDefault(bool clip)
    {
        if (!m_styleSnapshotCaptured || GetStyleSnapshot().clipChildren == clip)
            return;
        StyleSnapshot merged = GetStyleSnapshot();
        merged.clipChildren = clip;
        ShareStyleSnapshot(*this, nullptr, ValuesOf(merged), m_styleSnapshot);
    }

    bool Node::InstallStyledComputedStyle(const ComputedStyle& style)
    {
        // The style's install with the change mask taken once; SetComputedStyle adds the code
        // defaults and a measure asked for even when nothing changed.
        const StylePropertyMask mask = StyleChangeMask(m_computedStyle, style);
        if (mask.IsEmpty())
            return false;
        MarkPropertiesSet(mask);
        if (m_computedStyle.zIndex != style.zIndex && m_parent != nullptr)
            m_parent->m_zIndexScanValid = false;
        m_zIndexed = style.zIndex != 0;
        m_computedStyle = style;
        InvalidateMeasure();
        if (m_parent != nullptr)
            m_parent->InvalidateMeasure();
        return true;
    }
} // namespace gui
