#pragma once
// The drawing-free editing core of every text input: the UTF-8 text, the selection, the undo
// history with its grouping, the input filter, the length limit and the 37 text commands. Offsets
// are byte offsets; the core only ever places the caret on grapheme-cluster boundaries.

#include "Core/Function.h"
#include "Core/Text/String.h"
#include "Fonts/TextUndo.h"

namespace gui
{
    class Clipboard;

    // Decides, one code point at a time, whether a text input accepts a typed character.
    struct TextInputFilter
    {
        enum : i32
        {
            None = 0,
            Digits = 1,
            HexDigits = 2,
            Custom = 3,
        };

        i32 mode = None;
        // The test of a custom filter; empty unless set with SetCustom.
        core::Function<bool(u32)> custom;

        static TextInputFilter DigitsFilter();
        static TextInputFilter HexDigitsFilter();

        bool Accepts(u32 codepoint) const;
        i32 Mode() const { return mode; }
        // Keeps the callable, which only counts again in the custom mode.
        void SetMode(i32 value) { mode = value; }
        // Takes the callable (leaving the source empty) and switches to the custom mode.
        void SetCustom(core::Function<bool(u32)>&& test);
    };

    // Kind of an edit for undo grouping: runs of typing or of single deletions merge.
    enum class TextEditKind : u8
    {
        None = 0,
        Typing = 1,
        DeleteBackward = 2,
        DeleteForward = 3,
        Other = 4,
    };

    // Word classes of code points for word moves and double-click selection.
    enum class TextCharClass : u8
    {
        Word = 0,
        Space = 1,
        Punctuation = 2,
        LineBreak = 3,
    };

    TextCharClass CharClassOf(u32 codepoint);
    // The cluster boundary before the offset (0 at the start).
    u64 PrevGraphemeBoundary(core::StringView text, u64 offset);
    u64 CountGraphemes(core::StringView text);
    // Whether a caret may stand at the offset: a code point start that is a cluster boundary.
    bool IsCaretStop(core::StringView text, u64 offset);
    // The start of the next word or the end of the line.
    u64 NextWordStop(core::StringView text, u64 offset);
    // The start of the previous word, never across a line break.
    u64 PrevWordStart(core::StringView text, u64 offset);
    // The run of one word class under the offset (what a double click selects).
    void WordRangeAt(core::StringView text, u64 offset, u64* start, u64* end);
    // The line between line feeds that holds the offset, without a closing CR.
    void LogicalLineRange(core::StringView text, u64 offset, u64* start, u64* end);

    // Visual lines of laid-out text; installed by multi-line editors, not owned by the core.
    class TextLineProvider
    {
    public:
        virtual ~TextLineProvider() = default;
        virtual void LineRange(u64 offset, u64* start, u64* end) = 0;
        // The offset n lines away; sets preferredX when it is negative.
        virtual u64 MoveLines(u64 offset, i32 lines, f32* preferredX) = 0;
        virtual i32 PageLines() = 0;
    };

    // Visual caret movement through mixed-direction text; installed by the editing widget.
    class TextCaretMover
    {
    public:
        virtual ~TextCaretMover() = default;
        virtual bool MoveVisual(u64 offset, bool trailing, i32 direction, u64* outOffset, bool* outTrailing) = 0;
        virtual bool IsRightToLeftAt(u64 offset) = 0;
    };

    // A text being edited with its selection and history; a value member of its widget.
    class TextEditState
    {
    public:
        static constexpr u32 kCommandCount = 37;

        TextEditState();

        // The whole text in one piece: after an edit, the bytes from the edit on move once.
        core::StringView Text() const { return m_text.View(); }
        u64 TextSize() const { return m_text.Size(); }
        // The bytes [at, at + count) of the text, where they stand or copied into `scratch`.
        core::StringView TextRange(u64 at, u64 count, core::WideString& scratch) const
        {
            return m_text.Range(usize(at), usize(count), scratch);
        }
        // Text bytes the state moved or copied so far (its blocks' moves, the bytes around an edit
        // it read, undo and redo), the whole text once when it is first edited or read whole.
        u64 BytesMoved() const { return m_text.BytesMoved() + m_copied; }
        // Code points read to find cluster boundaries for the caret and for deletions.
        u64 BoundaryWork() const { return m_boundaryWork; }
        u64 Caret() const { return m_caret; }
        u64 Anchor() const { return m_anchor; }
        bool IsTrailing() const { return m_trailing; }
        void SelectionRange(u64* start, u64* end) const;
        bool HasSelection() const { return m_caret != m_anchor; }
        core::StringView SelectedText() const;
        u64 Revision() const { return m_revision; }
        // How the text of `revision` became the current one when that took one edit (or none):
        // true with the byte range [start, start + removed) of the old text that `inserted`
        // bytes at start replaced; false after a whole new text or several edits.
        bool ChangeSince(u64 revision, u64* start, u64* removed, u64* inserted) const;
        f32 PreferredX() const { return m_preferredX; }
        bool IsMultiline() const { return m_multiline; }
        bool IsReadOnly() const { return m_readOnly; }
        bool AllowsCopy() const { return m_allowCopy; }
        u64 MaxLength() const { return m_maxLength; }
        const TextInputFilter& Filter() const { return m_filter; }
        fonts::TextUndoStack& Undo() { return m_undo; }

        // The index of the command with exactly this name.
        static bool FindTextCommand(core::StringView name, u32* index);
        static core::StringView CommandName(u32 index);

        // Replaces the selection by the filtered, limited view.
        bool Insert(core::StringView text, TextEditKind kind);
        bool InsertTyped(core::StringView text) { return Insert(text, TextEditKind::Typing); }
        // Deletes the selection, or the text between the caret and the position.
        bool DeleteTo(u64 position, TextEditKind kind);
        // Runs one command; false for an index past the table and as each command answers.
        bool Execute(u32 command, Clipboard* clipboard);
        // Replaces the whole text as it stands (no filter, no limit) and clears the history.
        void SetText(core::StringView text);
        bool UndoRedo(bool undo);

        void SetCaret(u64 offset, bool extend, bool trailing);
        void SetSelection(u64 anchor, u64 caret);
        void SelectAll();
        void SelectWordAt(u64 offset);
        u64 Snap(u64 offset) const;
        void MoveHorizontal(i32 direction, bool extend);
        bool MoveVertical(i32 lines, bool extend);
        void LineRange(u64 offset, u64* start, u64* end);
        i32 PageLines();

        void SetFilter(TextInputFilter&& filter) { m_filter = static_cast<TextInputFilter&&>(filter); }
        void SetMaxLength(u64 clusters) { m_maxLength = clusters; }
        void SetMultiline(bool multiline) { m_multiline = multiline; }
        void SetReadOnly(bool readOnly) { m_readOnly = readOnly; }
        void SetAllowCopy(bool allowCopy) { m_allowCopy = allowCopy; }
        void SetLineProvider(TextLineProvider* provider) { m_lineProvider = provider; }
        void SetCaretMover(TextCaretMover* mover) { m_caretMover = mover; }
        void SetClock(f64 seconds) { m_clock = seconds; }

    private:
        // Opens an undo step from the caret range unless the edit continues the last one (same
        // kind within a second).
        void RecordUndo(TextEditKind kind);
        void Place(u64 caret, bool extend);
        void Collapse(u64 offset);
        bool IsRightToLeftAtCaret();
        void ReplaceRange(u64 start, u64 end, core::StringView with);
        // The text around [from, to] in one piece, from the line feed before `from - 1` (or the
        // start) to just past the first line feed from `to` on (or the end): cluster and word
        // questions at offsets after its first byte answer there as in the whole text, as a line
        // feed ends every cluster. `*base` is its first byte's offset in the text.
        core::StringView Around(u64 from, u64 to, u64* base) const;
        // The caret stop at or before `offset` (Snap) and the cluster boundaries each side of it.
        u64 SnapAround(u64 offset) const;
        u64 PrevBoundary(u64 offset) const;
        u64 NextBoundary(u64 offset) const;
        // The code point that ends at `at` (with its first byte's offset) and the one that
        // starts there, read where they stand.
        u32 CodepointBefore(u64 at, u64* start) const;
        u32 CodepointAt(u64 at) const;
        // Up to four bytes from `at`, where they stand or copied into `scratch`.
        core::StringView CodepointBytes(u64 at, core::WideString& scratch) const;
        // The boundary rule at a code point start inside the text.
        bool BoundaryAt(u64 at) const;
        // The regional indicators that end at a code point start: from the last answer when it
        // lies a few indicators away, so a caret stepping through a run of flags counts it once.
        u64 IndicatorsEndingAt(u64 at) const;
        // The previous word start or the next word stop from the offset.
        u64 WordStop(bool previous, u64 offset) const;
        // Clusters of the text, counted whole once and then kept by the edits (max length).
        u64 ClusterCount() const;
        // The change in ClusterCount an edit of [start, start + removed) makes, from the lines around it.
        u64 ClustersAround(u64 start, u64 count) const;

        // Kept in blocks, so a key moves the bytes of its block, wherever the last key was.
        fonts::BlockText m_text;
        // Text bytes copied by the state itself (the lines around an edit, what an edit removed).
        mutable u64 m_copied = 0;
        mutable core::WideString m_scratch;
        mutable core::WideString m_selectedScratch;
        // The text's clusters at m_clusterRevision (valid when it is the current revision).
        mutable u64 m_clusters = 0;
        mutable u64 m_clusterRevision = ~u64(0);
        // The indicators that end at m_runAt in the text of m_runRevision.
        mutable u64 m_runAt = 0;
        mutable u64 m_runCount = 0;
        mutable u64 m_runRevision = ~u64(0);
        mutable u64 m_boundaryWork = 0;
        u64 m_caret = 0;
        u64 m_anchor = 0;
        u64 m_revision = 0;
        // The edit that made m_changeRevision, the revision it made (0: none known).
        u64 m_changeRevision = 0;
        u64 m_changeStart = 0;
        u64 m_changeRemoved = 0;
        u64 m_changeInserted = 0;
        fonts::TextUndoStack m_undo;
        TextInputFilter m_filter;
        TextLineProvider* m_lineProvider = nullptr;
        TextCaretMover* m_caretMover = nullptr;
        bool m_trailing = false;
        u64 m_maxLength = 0;
        f32 m_preferredX = -1.0f;
        f64 m_clock = 0.0;
        f64 m_lastEditTime = 0.0;
        TextEditKind m_lastEditKind = TextEditKind::None;
        bool m_multiline = false;
        bool m_readOnly = false;
        bool m_allowCopy = true;
    };
} // namespace gui
