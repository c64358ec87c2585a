// Writes the GUI text target's seed corpus with our own writers: GuiSeedWriter <dir>. Seeds are the
// canonical and display texts of chords, numbers and flags as the conversion writes them, and
// lengths, colours and keywords as style sheets carry them.
#include "SeedFiles.h"

#include "Gui/Input/KeyBinding.h"
#include "Gui/KeyChord.h"
#include "Gui/ValueConversion.h"

#include <cstdio>
#include <filesystem>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: GuiSeedWriter <dir>\n");
        return 2;
    }
    const std::string dir = std::string(argv[1]) + "/GuiTextFuzz";
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error)
        return 1;
    bool ok = true;
    int index = 0;
    auto save = [&](core::StringView text) {
        if (text.Size() == 0)
            return;
        ok = fuzz::SaveSeed(dir + "/seed" + std::to_string(index++), text.Data(), text.Size()) && ok;
    };
    const gui::KeyChord chords[] = {{36, 3, false}, {6, 7, false}, {55, 4, false}, {1, 0, false},   {75, 15, false},
                                    {76, 2, false}, {80, 0, false}, {117, 8, false}, {6, 0, true}, {0, 0, true}};
    for (const gui::KeyChord& chord : chords)
    {
        save(gui::FormatKeyChord(chord).View());
        save(gui::FormatKeyChordDisplay(chord).View());
    }
    const core::Variant values[] = {core::Variant(0.5f), core::Variant(2.0),       core::Variant(1e15),
                                    core::Variant(-2.5), core::Variant(i32(-7)),   core::Variant(u64(18446744073709551615ull)),
                                    core::Variant(true), core::Variant(1e300)};
    for (const core::Variant& value : values)
        save(gui::VariantToText(value).View());
    const char* const texts[] = {" 7.0 ",  "-3",          "yes",          "false",           "12px",
                                 "0x10",   "2em",         "50%",          "calc(10px + 2em)", "calc(((1px)))",
                                 "#ff8000", "rgba(1,2,3,0.5)", "hsl(120 50% 50% / 0.5)", "shift-ctrl-s", "f01",
                                 "pad-lb", "ctrl-pad-south", "pointer",  "pan-x pan-y",     "rtl",
                                 "contain", "nan",        "inf",          "1e309",           "\t true \n"};
    for (const char* text : texts)
        save(core::StringView(text));

    // The key-binding target: every default binding as "chords\ncommand\ncondition\ncontexts".
    const std::string bindingDir = std::string(argv[1]) + "/KeyBindingFuzz";
    std::filesystem::create_directories(bindingDir, error);
    if (error)
        return 1;
    gui::GuiInputMap map;
    gui::BindDefaultKeys(&map);
    const char* const contexts[] = {"menu", "textinput", "textinput multiline", "menu textinput mode=insert"};
    for (usize i = 0; i < map.GetBindings().Size(); ++i)
    {
        const gui::KeyBinding& b = map.GetBindings()[i];
        std::string seed;
        for (usize c = 0; c < b.chords.Size(); ++c)
        {
            if (c > 0)
                seed += ' ';
            core::WideString chord = gui::FormatKeyChord(b.chords[c]);
            seed.append(chord.CStr(), chord.Size());
        }
        seed += '\n';
        seed.append(b.command.CStr(), b.command.Size());
        seed += '\n';
        seed.append(b.conditionText.CStr(), b.conditionText.Size());
        seed += '\n';
        seed += contexts[i % 4];
        ok = fuzz::SaveSeed(bindingDir + "/seed" + std::to_string(i), seed.data(), seed.size()) && ok;
    }
    return ok ? 0 : 1;
}
