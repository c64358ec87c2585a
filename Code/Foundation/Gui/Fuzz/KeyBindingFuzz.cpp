// Feeds the key-binding readers: the input is up to four lines, a chord text, a command, a
// condition and a keyContext text. The condition is compiled and evaluated against the parsed
// contexts, the binding is added to a map holding the defaults, and the chords are looked up
// whole and chord by chord; a binding that was accepted must be found again.
#include "FuzzSupport.h"
#include "Gui/Input/KeyBinding.h"

#include <cstdlib>

namespace
{
    core::StringView NextLine(core::StringView* rest)
    {
        const char* s = rest->Data();
        usize n = rest->Size();
        usize i = 0;
        while (i < n && s[i] != '\n')
            ++i;
        core::StringView line(s, i);
        *rest = i < n ? core::StringView(s + i + 1, n - i - 1) : core::StringView();
        return line;
    }
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    core::StringView rest(reinterpret_cast<const char*>(data), size);
    const core::StringView chordText = NextLine(&rest);
    const core::StringView command = NextLine(&rest);
    const core::StringView condition = NextLine(&rest);
    const core::StringView contextText = rest;

    gui::ConditionExpr expr;
    const bool compiled = expr.Compile(condition);

    core::Array<gui::KeyContext> levels;
    gui::KeyContext running;
    core::Array<core::WideString> words = gui::SplitTopLevel(contextText);
    for (usize i = 0; i < words.Size() && i < 8; ++i)
    {
        running.Parse(words[i].View());
        levels.PushBack(running);
    }
    core::Span<const gui::KeyContext> view(levels.Data(), levels.Size());
    for (usize d = 0; d < levels.Size(); ++d)
        static_cast<void>(expr.Holds(view, d));

    gui::GuiInputMap map;
    gui::BindDefaultKeys(&map);
    const bool bound = map.Bind(chordText, command, condition);
    if (bound && !compiled)
        std::abort();
    core::Array<gui::KeyChord> chords;
    core::Array<core::WideString> items = gui::SplitTopLevel(chordText);
    for (usize i = 0; i < items.Size(); ++i)
        if (std::optional<gui::KeyChord> c = gui::ParseKeyChord(items[i].View()))
            chords.PushBack(*c);
    core::WideString found;
    for (usize t = 1; t <= chords.Size(); ++t)
        static_cast<void>(map.LookupPartial(core::Span<const gui::KeyChord>(chords.Data(), t), view, &found));
    if (bound)
    {
        // The new binding is the last one: with its own condition holding or absent, a full lookup
        // of its chords cannot come back empty unless its command is.
        const gui::KeyBinding& last = map.GetBindings()[map.GetBindings().Size() - 1];
        if (last.MatchScore(view) >= -1 && !command.IsEmpty() &&
            !map.Lookup(core::Span<const gui::KeyChord>(chords.Data(), chords.Size()), view, &found))
            std::abort();
        static_cast<void>(map.GetShortcutText(command, view));
        map.Unbind(command, condition);
        map.Rebind(chordText, command, condition);
    }
    return 0;
}
