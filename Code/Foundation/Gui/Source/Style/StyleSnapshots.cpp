// Style snapshots kept out of the node: a node whose pre-style values are a fresh node's holds no
// block (reads give the one default snapshot), and any other holds the block its tree's context
// interned for exactly those values. Values are compared bit for bit, so whatever a node reads back
// is what a copy taken at capture would hold.

#include "Gui/StyleSnapshotTable.h"

#include "Core/Containers/Hash.h"
#include "Gui/GuiContext.h"
#include "Gui/Node.h"

#include <bit>
#include <type_traits>
#include <utility>

namespace gui
{
    namespace
    {
        // Stands for a node that has captured nothing. It is a default StyleSnapshot whose valid
        // flag is left as constructed, while DefaultSnapshot sets that flag to true.
        const StyleSnapshot& UncapturedSnapshot()
        {
            static const StyleSnapshot snapshot;
            return snapshot;
        }

        // Shared answer for nodes captured with default values. It is built on first use and lives
        // as long as the program, so references to it, and the pointer ValuesOf takes into it,
        // stay good.
        const StyleSnapshot& DefaultSnapshot()
        {
            static const StyleSnapshot snapshot = [] {
                StyleSnapshot made;
                made.valid = true;
                return made;
            }();
            return snapshot;
        }

        // Takes the bits of the float rather than its value, so 0.0f and -0.0f count as different
        // (-0.0f gives 0x80000000) and a NaN equals another with the same bits. A plain == would
        // merge the zeros and never match a NaN.
        u64 Word(f32 v) { return std::bit_cast<u32>(v); }
        template <class T>
            requires std::is_integral_v<T> || std::is_enum_v<T>
        u64 Word(T v)
        {
            if constexpr (std::is_enum_v<T>)
                return static_cast<u64>(static_cast<std::underlying_type_t<T>>(v));
            else
                return static_cast<u64>(v);
        }

        // Calls same(wordOfA, wordOfB) for every value of the two sets, in one fixed order, while it
        // answers true; false as soon as one call or an array length differs. Every field of the
        // snapshot and of ComputedStyle is listed: a field left out would let unequal nodes share.
        template <class Same>
        bool EachWord(const StyleSnapshotValues& a, const StyleSnapshotValues& b, Same&& same)
        {
            // Both computed pointers are followed unchecked, so neither may be null.
            const ComputedStyle& x = *a.computed;
            const ComputedStyle& y = *b.computed;
// Returns from EachWord itself on a mismatch. GUI_FIELD pastes a member path onto the local names
// x and y, so GUI_LENGTH(t.min) within GUI_TRACK(gridAutoRows) reaches x.gridAutoRows.min.kind and
// its y twin.
#define GUI_WORD(ex, ey)          \
    if (!same(Word(ex), Word(ey))) \
        return false;
#define GUI_FIELD(member) GUI_WORD(x.member, y.member)
#define GUI_LENGTH(l)     \
    GUI_FIELD(l.kind)     \
    GUI_FIELD(l.value)    \
    GUI_FIELD(l.percent)
#define GUI_TRACK(t) \
    GUI_LENGTH(t.min) \
    GUI_LENGTH(t.max) \
    GUI_FIELD(t.flex)
            GUI_WORD(a.opacity, b.opacity)
            for (usize i = 0; i < 4; ++i)
                GUI_WORD(a.padding[i], b.padding[i])
            GUI_WORD(a.visible, b.visible)
            GUI_WORD(a.enabled, b.enabled)
            GUI_WORD(a.clipChildren, b.clipChildren)
            GUI_LENGTH(width)
            GUI_LENGTH(height)
            GUI_LENGTH(minWidth)
            GUI_LENGTH(minHeight)
            GUI_LENGTH(maxWidth)
            GUI_LENGTH(maxHeight)
            GUI_FIELD(aspectRatio)
            for (usize i = 0; i < 4; ++i)
            {
                GUI_FIELD(marginPx[i])
                GUI_FIELD(marginPercent[i])
            }
            GUI_FIELD(boxSizing)
            GUI_FIELD(overflowX)
            GUI_FIELD(overflowY)
            GUI_FIELD(scrollBehavior)
            GUI_FIELD(overscrollBehavior)
            GUI_FIELD(scrollbarWidth)
            GUI_FIELD(scrollbarVisibility)
            GUI_FIELD(position)
            GUI_LENGTH(left)
            GUI_LENGTH(top)
            GUI_LENGTH(right)
            GUI_LENGTH(bottom)
            GUI_FIELD(display)
            GUI_FIELD(flexDirection)
            GUI_FIELD(flexWrap)
            GUI_FIELD(justifyContent)
            GUI_FIELD(alignContent)
            GUI_FIELD(alignItems)
            GUI_FIELD(justifyItems)
            GUI_FIELD(rowGapPx)
            GUI_FIELD(columnGapPx)
            GUI_FIELD(rowGapPercent)
            GUI_FIELD(columnGapPercent)
            GUI_FIELD(columnRepeatStart)
            GUI_FIELD(columnRepeatCount)
            GUI_TRACK(gridAutoRows)
            GUI_TRACK(gridAutoColumns)
            GUI_FIELD(gridAutoFlow)
            GUI_FIELD(flexGrow)
            GUI_FIELD(flexShrink)
            GUI_LENGTH(flexBasis)
            GUI_FIELD(alignSelf)
            GUI_FIELD(justifySelf)
            GUI_FIELD(order)
            GUI_FIELD(gridColumn.start)
            GUI_FIELD(gridColumn.span)
            GUI_FIELD(gridRow.start)
            GUI_FIELD(gridRow.span)
            GUI_FIELD(dock)
            GUI_FIELD(zIndex)
            const core::Array<GridTrack>* tracksA[2] = {&x.gridTemplateColumns, &x.gridTemplateRows};
            const core::Array<GridTrack>* tracksB[2] = {&y.gridTemplateColumns, &y.gridTemplateRows};
            for (usize list = 0; list < 2; ++list)
            {
                // Must come before the element loop, which is bounded by the first list's size but
                // indexes both lists.
                if (tracksA[list]->Size() != tracksB[list]->Size())
                    return false;
                // Never fails a comparison after the test above; it is here for HashOf. With the
                // size as a word, one column track and no row tracks feeds a different sequence
                // than no columns and one row holding the same track.
                GUI_WORD(tracksA[list]->Size(), tracksB[list]->Size())
                for (usize i = 0; i < tracksA[list]->Size(); ++i)
                {
                    const GridTrack& ta = (*tracksA[list])[i];
                    const GridTrack& tb = (*tracksB[list])[i];
                    GUI_WORD(ta.min.kind, tb.min.kind)
                    GUI_WORD(ta.min.value, tb.min.value)
                    GUI_WORD(ta.min.percent, tb.min.percent)
                    GUI_WORD(ta.max.kind, tb.max.kind)
                    GUI_WORD(ta.max.value, tb.max.value)
                    GUI_WORD(ta.max.percent, tb.max.percent)
                    GUI_WORD(ta.flex, tb.flex)
                }
            }
#undef GUI_TRACK
#undef GUI_LENGTH
#undef GUI_FIELD
#undef GUI_WORD
            return true;
        }

        // Walks the values against themselves, so no length can differ, and the callback always
        // answers true, so every word is mixed in. Since hashing and comparing share EachWord,
        // values that compare equal always hash equal.
        u64 HashOf(const StyleSnapshotValues& values)
        {
            u64 h = 0xcbf29ce484222325ull;
            EachWord(values, values, [&h](u64 word, u64) {
                h = (h ^ word) * 0x100000001b3ull;
                return true;
            });
            return core::HashInteger(h);
        }

        // Copies the borrowed values into a block of their own, so the block doesn't depend on the
        // node afterwards. A value that EachWord compares but this function fails to copy would
        // keep the block from matching the very values it was made for.
        core::Ref<const SharedStyleSnapshot> MakeBlock(const StyleSnapshotValues& values, u64 hash)
        {
            StyleSnapshot snapshot;
            snapshot.valid = true;
            snapshot.opacity = values.opacity;
            for (usize i = 0; i < 4; ++i)
                snapshot.padding[i] = values.padding[i];
            snapshot.computed = *values.computed;
            snapshot.visible = values.visible;
            snapshot.enabled = values.enabled;
            snapshot.clipChildren = values.clipChildren;
            return core::MakeRef<SharedStyleSnapshot>(core::DefaultAllocator(), snapshot, hash);
        }

        // Has to be a power of two: sizes only grow from it by doubling, and probing uses size - 1
        // as a bit mask.
        constexpr usize kFirstSlots = 16;
    } // namespace

    // Gives a view, not a copy: computed points into the snapshot, which must outlive the result.
    // The valid flag isn't carried, so it plays no part in comparisons.
    StyleSnapshotValues ValuesOf(const StyleSnapshot& snapshot)
    {
        return {snapshot.opacity, snapshot.padding, &snapshot.computed, snapshot.visible, snapshot.enabled,
                snapshot.clipChildren};
    }

    bool SameStyleSnapshot(const StyleSnapshotValues& a, const StyleSnapshotValues& b)
    {
        return EachWord(a, b, [](u64 x, u64 y) { return x == y; });
    }

    bool IsDefaultStyleSnapshot(const StyleSnapshotValues& values)
    {
        return SameStyleSnapshot(values, ValuesOf(DefaultSnapshot()));
    }

    // Tries the block last used for this kind, then the hash table, then makes a new block. The
    // kind only picks one of eight shortcut entries; it isn't part of the match, so nodes of
    // different kinds can share a block. Returns null, with the table unchanged, when no block
    // could be made.
    core::Ref<const SharedStyleSnapshot> StyleSnapshotTable::Intern(const StyleSnapshotValues& values, const void* kind)
    {
        Recent& recent = m_recent[(core::HashInteger(reinterpret_cast<uintptr_t>(kind)) >> 7) & 7];
        // A hit here skips hashing altogether. The entry's plain pointer holds no reference; it
        // stays good because the table's own slot keeps the block alive until Rebuild, which
        // clears these entries first.
        if (recent.kind == kind && recent.block != nullptr && SameStyleSnapshot(ValuesOf(recent.block->snapshot), values))
            return core::Ref<const SharedStyleSnapshot>(recent.block);
        const u64 hash = HashOf(values);
        if (!m_slots.IsEmpty())
        {
            const usize mask = m_slots.Size() - 1;
            // Linear probing that wraps: with 16 slots, a hash ending in 0xF starts at 15 and goes
            // on to 0. Equal hashes alone don't prove equal values, so the full comparison
            // decides.
            for (usize i = hash & mask; m_slots[i] != nullptr; i = (i + 1) & mask)
                if (m_slots[i]->hash == hash && SameStyleSnapshot(ValuesOf(m_slots[i]->snapshot), values))
                {
                    recent = {kind, m_slots[i].Get()};
                    return m_slots[i];
                }
        }
        core::Ref<const SharedStyleSnapshot> block = MakeBlock(values, hash);
        if (block == nullptr)
            return block;
        // At most half the slots in use, so every probe ends at an empty one.
        if ((m_count + 1) * 2 > m_slots.Size())
            Rebuild(m_slots.Size());
        // Taken afresh because Rebuild may have changed the size. The search above found no match
        // and Rebuild adds none, so the first empty slot will do.
        const usize mask = m_slots.Size() - 1;
        usize i = hash & mask;
        while (m_slots[i] != nullptr)
            i = (i + 1) & mask;
        m_slots[i] = block;
        ++m_count;
        // Written only after a possible Rebuild, which would have wiped it.
        m_recent[(core::HashInteger(reinterpret_cast<uintptr_t>(kind)) >> 7) & 7] = {kind, block.Get()};
        return block;
    }

    void StyleSnapshotTable::Rebuild(usize slots)
    {
        // Blocks only the table holds go; what stays fills at most a quarter of the slots, so the
        // next rebuild comes after at least as many new blocks as are kept.
        for (Recent& recent : m_recent)
            recent = Recent();
        usize kept = 0;
        for (const core::Ref<const SharedStyleSnapshot>& slot : m_slots)
            if (slot != nullptr && slot->RefCount() > 1)
                ++kept;
        // Never shrinks. With 16 slots and 8 in use, a ninth block triggers a rebuild: if 3 are
        // kept, 4 * 4 fits in 16; if all 8 are kept, 36 needs 64. The extra one is room for the
        // block about to be added.
        usize size = slots < kFirstSlots ? kFirstSlots : slots;
        while ((kept + 1) * 4 > size)
            size *= 2;
        core::Array<core::Ref<const SharedStyleSnapshot>> next;
        next.Resize(size);
        const usize mask = size - 1;
        for (core::Ref<const SharedStyleSnapshot>& slot : m_slots)
        {
            // Has to be the same test as in the counting pass, since m_count is set from that
            // count.
            if (slot == nullptr || slot->RefCount() <= 1)
                continue;
            usize i = slot->hash & mask;
            while (next[i] != nullptr)
                i = (i + 1) & mask;
            next[i] = std::move(slot);
        }
        m_slots = std::move(next);
        m_count = kept;
    }

    // On success a null out means default values, so the caller must record separately that it
    // captured. On failure out is left untouched. The context's table wins over the one passed in,
    // which serves nodes without a context; with neither, the node gets an unshared block.
    bool ShareStyleSnapshot(Node& node, StyleSnapshotTable* table, const StyleSnapshotValues& values,
                            core::Ref<const SharedStyleSnapshot>& out)
    {
        if (IsDefaultStyleSnapshot(values))
        {
            out = nullptr;
            return true;
        }
        // The context is looked up only for values that need a block.
        if (GuiContext* context = node.GetContext())
            table = &context->GetStyleSnapshots();
        core::Ref<const SharedStyleSnapshot> block =
            table != nullptr ? table->Intern(values, node.GetType()) : MakeBlock(values, HashOf(values));
        if (block == nullptr)
            return false;
        out = std::move(block);
        return true;
    }

    const StyleSnapshot& Node::GetStyleSnapshot() const
    {
        if (m_styleSnapshot != nullptr)
            return m_styleSnapshot->snapshot;
        return m_styleSnapshotCaptured ? DefaultSnapshot() : UncapturedSnapshot();
    }

    // The first successful capture wins; later calls return at once while the flag is set. If no
    // block could be made the flag stays false, so reads still give the uncaptured snapshot and a
    // later call tries again.
    void Node::CaptureStyleSnapshot(StyleSnapshotTable* table)
    {
        if (m_styleSnapshotCaptured)
            return;
        const StyleSnapshotValues values{m_opacity, m_paddingPixels, &m_computedStyle, m_visible, m_enabled, m_clipChildren};
        if (!ShareStyleSnapshot(*this, table, values, m_styleSnapshot))
            return;
        m_styleSnapshotCaptured = true;
    }
} // namespace gui
