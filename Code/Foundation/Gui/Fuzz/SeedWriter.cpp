// Writes the GUI text target's seed corpus with our own writers: GuiSeedWriter <dir>. Seeds are the
// canonical and display texts of chords, numbers and flags as the conversion writes them, and
// lengths, colours and keywords as style sheets carry them. The style dialect target gets the
// property table's initial texts, the longhand texts the shorthand expansion writes, timing
// functions as TimingFunctionToText writes them, and selectors, media queries and var() texts. The
// style sheet target gets the tests' fixture sheets and a sheet built from the property table; the
// markup target the tests' markup fixtures and a few documents with bindings and templates. The
// model target gets item-list texts as the list box writes them, scripts over them, and raw doubles
// with the cell texts they give.
#include "SeedFiles.h"
#include "InvokeScript.h"

#include "Gui/Animation/Easing.h"
#include "Gui/Input/KeyBinding.h"
#include "Gui/KeyChord.h"
#include "Gui/Style/Shorthands.h"
#include "Gui/Style/StyleDeclarations.h"
#include "Gui/Widgets/Collections.h"
#include "Gui/Widgets/Containers.h"
#include "Gui/Widgets/Models.h"
#include "Gui/Widgets/TableView.h"
#include "Gui/Widgets/TextEditing.h"
#include "Gui/Widgets/TextWidgets.h"
#include "Gui/ValueConversion.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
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

    // The style dialect target: texts our style writers produce, and the dialect's own forms.
    const std::string styleDir = std::string(argv[1]) + "/StyleDialectFuzz";
    std::filesystem::create_directories(styleDir, error);
    if (error)
        return 1;
    int styleIndex = 0;
    auto saveStyle = [&](core::StringView text) {
        if (text.Size() == 0)
            return;
        ok = fuzz::SaveSeed(styleDir + "/seed" + std::to_string(styleIndex++), text.Data(), text.Size()) && ok;
    };
    for (const gui::StylePropertyInfo& info : gui::GetStyleProperties())
        if (info.initial != nullptr)
            saveStyle(core::StringView(info.initial));
    const char* const timings[] = {"ease", "linear", "step-start", "steps(4, jump-none)", "ease-in-out-back",
                                   "cubic-bezier(0.1, 2, 0.3, -1)"};
    for (const char* timing : timings)
        if (std::optional<gui::EasingSpec> spec = gui::ParseTimingFunction(timing))
            saveStyle(gui::TimingFunctionToText(*spec).View());
    const char* const shorthands[][2] = {
        {"border", "red 2px dashed"},
        {"padding", "calc(1px + 2px) 4px"},
        {"flex", "1 1 120px"},
        {"background", "url(a.png), linear-gradient(to right, red, blue 80%), #fff"},
        {"animation", "spin 2s linear infinite, fade 200ms 1s steps(4) alternate both"},
        {"transition", "opacity 1s, transform 2s ease-in 0.5s"},
        {"border-radius", "4px 8px"},
    };
    for (const auto& pair : shorthands)
    {
        core::Array<gui::ExpandedDeclaration> out;
        if (gui::ExpandShorthand(pair[0], pair[1], out))
            for (const gui::ExpandedDeclaration& d : out)
                saveStyle(d.value.View());
    }
    const char* const styleTexts[] = {
        "repeat(3, 10px 1fr) minmax(2em, 3fr)", "repeat(auto-fill, 100px)", "span 3 / 7", "2 / 5",
        "url(b.png#xywh=0,0,10,20) 30% fill / 2 round", "2px 2px 4px rgba(0,0,0,.5) inset, 0 0 1px red",
        "translate(10px) rotate(45deg) scale(2) matrix(1, 0, 0, 1, 5, 6)", "blur(4px) blur(2px)",
        "radial-gradient(circle at 10% 10%, red, blue)", "repeating-conic-gradient(from 90deg, red, blue)",
        "right 10px", "16 / 9", "250ms", "0.25turn",
        "panel#top.main > label.x:hover + button:nth-child(2n+1):not(.a):is(#b, .c)",
        "scrollbar::thumb:active", "[class~=a][id|=en][tab-index=2]:lang(en, 'fr')", "a ~ b:first-of-type:last-child",
        "screen and (min-width: 600px) (max-width: 900px), not print",
        "(min-resolution: 2dppx), (prefers-contrast), (prefers-reduced-motion: reduce), (input: pad)",
        "--a:var(--b, rgb(1, 2, 3))\n--b:var(--c)\n--c:10px\nvar(--a) currentcolor calc(var(--c) + 1px)",
        "--x:var(--y)var(--y)\n--y:var(--x)\nvar(--x, myvar(--y))",
    };
    for (const char* text : styleTexts)
        saveStyle(core::StringView(text));
    // Descendant parts that each try every ancestor: a few, and many with a child part between.
    {
        std::string many = ".y .z";
        for (int i = 0; i < 300; ++i)
            many += i % 7 == 3 ? " > panel" : " panel";
        saveStyle(core::StringView(".y .z panel panel panel"));
        saveStyle(core::StringView(many.data(), many.size()));
    }

    // The style sheet target: the fixture sheets of the tests, found above this program, and a
    // sheet of every property's initial text under one selector of each kind.
    const std::string sheetDir = std::string(argv[1]) + "/StyleSheetFuzz";
    std::filesystem::create_directories(sheetDir, error);
    if (error)
        return 1;
    int sheetIndex = 0;
    auto saveSheet = [&](const std::string& text) {
        ok = fuzz::SaveSeed(sheetDir + "/seed" + std::to_string(sheetIndex++), text.data(), text.size()) && ok;
    };
    // Long user sheets for the import resolver: one sheet imported 300 times, and 300 distinct
    // imports of a sheet with 300 rules (the target answers even-length names with the input).
    {
        std::string repeated, distinct;
        for (int i = 0; i < 300; ++i)
        {
            repeated += "@import \"same\";\n";
            distinct += "@import \"s" + std::to_string(1000 + i) + "x\";\n";
        }
        for (int i = 0; i < 300; ++i)
        {
            repeated += ".r" + std::to_string(i) + " { color: red; width: 1px }\n";
            distinct += ".r" + std::to_string(i) + " {}\n";
        }
        saveSheet(repeated);
        saveSheet(distinct);
    }
    std::filesystem::path fixtures;
    for (std::filesystem::path at = std::filesystem::absolute(argv[0], error).parent_path(); !at.empty();
         at = at.parent_path())
    {
        const std::filesystem::path candidate = at / "Code/Foundation/Gui/Tests/Data/Style";
        if (std::filesystem::is_directory(candidate, error))
        {
            fixtures = candidate;
            break;
        }
        if (at == at.parent_path())
            break;
    }
    if (!fixtures.empty())
    {
        for (const auto& entry : std::filesystem::directory_iterator(fixtures, error))
        {
            if (entry.path().extension() != ".css")
                continue;
            std::FILE* file = std::fopen(entry.path().c_str(), "rb");
            if (file == nullptr)
                continue;
            std::string text;
            char buffer[4096];
            for (usize n; (n = std::fread(buffer, 1, sizeof(buffer), file)) > 0;)
                text.append(buffer, n);
            std::fclose(file);
            saveSheet(text);
        }
    }
    const char* const selectors[] = {"#a", ".x", "label", "*", "panel > .x:hover", "panel label#e", "button::thumb:hover"};
    std::string generated = "@media (min-width: 100px) {\n";
    usize row = 0;
    for (const gui::StylePropertyInfo& info : gui::GetStyleProperties())
    {
        if (info.initial == nullptr)
            continue;
        generated += std::string(selectors[row % 7]) + " { " + info.name + ": " + info.initial +
                     (row % 5 == 0 ? " !important" : "") + "; --v" + std::to_string(row) + ": " + info.initial +
                     " }\n";
        ++row;
    }
    generated += "}\n* { width: var(--v1, 2px); color: currentcolor; margin: inherit; opacity: initial }\n";
    saveSheet(generated);
    // Rules of many descendant parts, sprite frames named by many rules, and one rule of many
    // declarations rewritten to frames.
    {
        std::string deep = ".y .z panel panel panel { opacity: 0.5 }\n.y .z panel panel { width: 3px }\n";
        std::string parts = ".y";
        for (int i = 0; i < 200; ++i)
            parts += i % 5 == 2 ? " > *" : " .z";
        saveSheet(deep + parts + " { height: 2px }\n");
        std::string sprites = "@spritesheet s { src: url(atlas.png);";
        for (int i = 0; i < 2000; ++i)
            sprites += " f" + std::to_string(i) + ": " + std::to_string(i) + " 0 4 4;";
        sprites += " }\n";
        for (int i = 0; i < 2000; ++i)
            sprites += ".r" + std::to_string(i) + " { background-image: url(f" + std::to_string(1999 - i) + ") }\n";
        saveSheet(sprites);
        std::string rewrite = "@spritesheet s { src: url(atlas.png); f: 1 2 3 4 }\nlabel {";
        for (int i = 0; i < 8000; ++i)
            rewrite += " --v" + std::to_string(i) + ": url(f);";
        saveSheet(rewrite + " background-image: url(f); background-image: url(g) }\n");
    }

    // The markup target: the tests' markup fixtures (beside their theme) and a few built here.
    const std::string markupDir = std::string(argv[1]) + "/MarkupFuzz";
    std::filesystem::create_directories(markupDir, error);
    if (error)
        return 1;
    int markupIndex = 0;
    auto saveMarkup = [&](const std::string& text) {
        ok = fuzz::SaveSeed(markupDir + "/seed" + std::to_string(markupIndex++), text.data(), text.size()) && ok;
    };
    if (!fixtures.empty())
    {
        for (const auto& entry : std::filesystem::directory_iterator(fixtures.parent_path() / "Markup", error))
        {
            if (entry.path().extension() != ".xml")
                continue;
            std::FILE* file = std::fopen(entry.path().c_str(), "rb");
            if (file == nullptr)
                continue;
            std::string text;
            char buffer[4096];
            for (usize n; (n = std::fread(buffer, 1, sizeof(buffer), file)) > 0;)
                text.append(buffer, n);
            std::fclose(file);
            saveMarkup(text);
        }
    }
    const char* const markups[] = {
        "<Panel class=\"toolbar\"><Button id=\"ok\" class=\"primary\" opacity=\"0.5\"/><Label tooltip=\"{{count}} items\"/></Panel>",
        "<Panel label=\"@key\" label-count=\"{{n}}\" label-args=\"a, {{b}}\"><template type=\"row\"><Label nav-up=\"{{item.x}}\"/></template></Panel>",
        "<Panel><Foo><Label/></Foo><Label colr=\"red\" padding=\"1px 2px\" transform=\"rotate(1rad)\"/></Panel>",
        // The basic controls with the attributes their documents use.
        "<Panel><CheckBox text=\"Sound\" checked=\"true\"/><CheckBox indeterminate=\"true\"/><ToggleSwitch checked=\"true\"/>"
        "<RadioButton name=\"a\" checked=\"true\"/><RadioButton name=\"a\"/><Separator thickness=\"2\"/><Spacer size=\"-1\"/>"
        "<Slider value=\"0.7\" ticks=\"5\" orientation=\"vertical\"/><ProgressBar value=\"0.4\"/><ProgressBar indeterminate=\"true\"/>"
        "<ScrollBar max=\"100\" page=\"25\" value=\"30\" orientation=\" horizontal \"/></Panel>",
        "<Panel style=\"flex-direction: row\"><Separator/><Spacer/><ScrollView><Expander title=\"More\" open=\"true\" name=\"g\">"
        "<Label text=\"Inside\"/></Expander><Expander name=\"g\" open=\"true\" animate=\"true\"/></ScrollView></Panel>",
        "<Panel><Window title=\"Inventory\" closable=\"false\" resizable=\"true\"><Label text=\"Empty\"/></Window>"
        "<MessageBox title=\"Quit\" text=\"Leave?\" buttons=\"Save|Discard:discard:destructive|Cancel::cancel\"/>"
        "<MessageBox buttons=\" yes-no \"/><MessageBox buttons=\":x|A|Go:go:primary:more\"/></Panel>",
        // Menus nested in a bar and in each other, with the rows' attributes and stray children.
        "<Panel><MenuBar bar-height=\"24\"><Menu text=\"&amp;File\"><MenuItem text=\"E&amp;xit\" shortcut=\"Ctrl+Q\"/>"
        "<MenuSeparator/><Menu text=\"&amp;Recent\"><MenuItem text=\"A&amp;B&amp;C\" checkable=\"true\" checked=\"true\"/>"
        "<Menu text=\"Deeper\"><MenuItem/></Menu></Menu><Label text=\"dropped\"/></Menu><Button/></MenuBar>"
        "<Menu id=\"context\"><MenuItem text=\"Save &amp;&amp; Close\"/></Menu></Panel>",
        // Panels: splitters, tab bars and views, the colour widgets and a toast host.
        "<Splitter axis=\"vertical\" weights=\"2, 1,x\"><Panel/><TabView selected=\"2\" close-display=\"hover\" group=\"docs\">"
        "<TabPage title=\"A\" tab-class=\"a b\"/><TabPage title=\"B\" closable=\"false\"/><Panel/></TabView></Splitter>",
        "<TabBar selected=\"1\" close-display=\" always \" list-display=\"always\" close-all=\"true\" reorderable=\"true\">"
        "<Tab text=\"One\"/><Tab text=\"Two\" closable=\"false\"/><Label/></TabBar>",
        "<Panel><ColorPicker color-value=\"#FF000080\" shows-alpha=\"false\"/><ColorSwatch color-value=\"red\"/>"
        "<ToastHost max-shown=\"-3\"/><Splitter weights=\"1e999\"/></Panel>",
        // Item views: items, selection, grid cells and row templates chosen by a type column.
        "<Panel><ListView items=\"a|b| c |\" selection-mode=\"multi\" row-height=\"0\" estimated-row-height=\"20\"/>"
        "<ListView layout=\" grid \" cell-width=\"0\" cell-height=\"1e30\" items=\"N|E|S|W\" selected=\"2\"/></Panel>",
        "<ListView items=\"x|y|z\" row-type-column=\"kind\"><template><Label text=\"Row {{index}}: {{ item.Name }}!\"/></template>"
        "<template type=\"file\"><Panel><Label text=\"{{  item}}\" tooltip=\"{{item}} {{\"/></Panel></template>"
        "<template type=\"x\"/><template>text</template></ListView>",
        // Tables and trees: markup rows and nested items, widths and strays the views drop.
        "<Panel><TableView columns=\"Name|Size|\" column-widths=\"100px 25% auto\" editable=\"true\">"
        "<TableItem cells=\"a|12|x\"/><TableItem cells=\"9223372036854775808|-|4.5\"/><Label/></TableView>"
        "<TreeView indent-width=\"-3\" icon-size=\"20\"><TreeItem text=\"A\" expanded=\"true\"><TreeItem text=\"A1\" icon=\"a.png\" "
        "icon-class=\"doc\"><TreeItem text=\"A1a\"/></TreeItem></TreeItem><Button/><TreeItem/></TreeView></Panel>"};
    for (const char* text : markups)
        saveMarkup(text);
    // Large documents whose cost must stay in step with their size: a 20,000-item menu (which the
    // target clears), a 20,000-item list box, a 100,000-item one past the list box's cap, a toast
    // host asking to show 2147483647 toasts and a slider with two million ticks.
    {
        std::string menu = "<Panel><Menu id=\"big\" text=\"Many\">";
        std::string items;
        for (int i = 0; i < 20000; ++i)
        {
            menu += "<MenuItem text=\"Item " + std::to_string(i) + "\"/>";
            items += (i > 0 ? "|" : "") + std::string("row ") + std::to_string(i);
        }
        menu += "</Menu></Panel>";
        saveMarkup(menu);
        saveMarkup("<Panel><ListBox items=\"" + items + "\"/></Panel>");
        std::string many;
        for (int i = 0; i < 100000; ++i)
            many += "x|";
        saveMarkup("<Panel><ListBox items=\"" + many + "\"/></Panel>");
        saveMarkup("<Panel><ToastHost maxShown=\"2147483647\"/><ToastHost max-shown=\"2147483647\"/></Panel>");
        saveMarkup("<Panel><Slider value=\"0.5\" ticks=\"2000000\"/><Slider orientation=\"vertical\" ticks=\"2147483647\"/></Panel>");
    }
    // Shapes whose cost once grew with the square of their size: 20,000 siblings under the
    // theme's sibling and position rules, a 25,000-item tree view, one element with 20,000
    // attributes, nesting past the depth bound and a combo box past its list's cap.
    {
        std::string siblings = "<Panel>";
        for (int i = 0; i < 20000; ++i)
            siblings += i % 97 == 5 ? "<Label class=\"x\"/>" : (i % 3 == 0 ? "<Button/>" : "<Label/>");
        saveMarkup(siblings + "</Panel>");
        std::string tree = "<TreeView>";
        for (int i = 0; i < 25000; ++i)
            tree += i % 5 == 0 ? "<TreeItem text=\"t\" expanded=\"true\"><TreeItem text=\"c\"/></TreeItem>" : "<TreeItem text=\"t\"/>";
        saveMarkup("<Panel>" + tree + "</TreeView></Panel>");
        std::string attributes = "<Panel";
        for (int i = 0; i < 20000; ++i)
            attributes += " data-a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
        saveMarkup(attributes + " style=\"opacity: 0.5\"/>");
        std::string deep;
        for (int i = 0; i < 1100; ++i)
            deep += "<Panel>";
        deep += "<Label/>";
        for (int i = 0; i < 1100; ++i)
            deep += "</Panel>";
        saveMarkup(deep);
        // Deep trees of the other costs: nested panels under descendant rules whose ancestors come
        // in the wrong order, nested windows to lay out, and nested widgets whose children join a
        // content node levels below them, past the depth bound.
        saveMarkup("<Panel class=\"z\"><Panel class=\"y\">" + std::string() + [] {
            std::string panels;
            for (int i = 0; i < 509; ++i)
                panels += "<Panel>";
            for (int i = 0; i < 509; ++i)
                panels += "</Panel>";
            return panels;
        }() + "</Panel></Panel>");
        for (const char* tag : {"Window", "Expander"})
        {
            std::string nested;
            for (int i = 0; i < 511; ++i)
                nested += std::string("<") + tag + ">";
            nested += "<Label/>";
            for (int i = 0; i < 511; ++i)
                nested += std::string("</") + tag + ">";
            saveMarkup(nested);
        }
        std::string choices;
        for (int i = 0; i < 10005; ++i)
            choices += (i > 0 ? "|" : "") + std::to_string(i);
        saveMarkup("<Panel><ComboBox items=\"" + choices + "\" selected=\"10003\"/></Panel>");
    }
    // Many row lists in one document, each within a list's own cap, together far past the rows
    // a document's lists may make: 20 list boxes of 10,000 rows, and list and combo boxes mixed.
    {
        std::string rows;
        for (int i = 0; i < 10000; ++i)
            rows += "x|";
        std::string boxes = "<Panel>";
        for (int i = 0; i < 20; ++i)
            boxes += "<ListBox items=\"" + rows + "\"/>";
        saveMarkup(boxes + "</Panel>");
        std::string mixed = "<Panel>";
        for (int i = 0; i < 12; ++i)
            mixed += std::string(i % 2 == 0 ? "<ComboBox" : "<Panel><ListBox") + " items=\"" + rows.substr(0, 2 * 3000) + "\"/>" +
                     (i % 2 == 0 ? "" : "</Panel>");
        saveMarkup(mixed + "</Panel>");
    }

    // The widget text target: access-key texts as buttons and labels carry them (and the shown text
    // ParseAccessKeyText writes back), and lengths with calc() as style sheets write them.
    const std::string widgetDir = std::string(argv[1]) + "/WidgetTextFuzz";
    std::filesystem::create_directories(widgetDir, error);
    if (error)
        return 1;
    int widgetIndex = 0;
    auto saveWidget = [&](core::StringView text) {
        ok = fuzz::SaveSeed(widgetDir + "/seed" + std::to_string(widgetIndex++), text.Data(), text.Size()) && ok;
    };
    const char* const widgetTexts[] = {"&File", "E&xit", "Save && &Quit", "Trail&", "&\u00C9dit", "&\xE2\x82",
                                       "calc(100% - 20px)", "calc(2 * (10px + 1em))", "calc(calc(10px) + 5px)",
                                       "calc(10px / 2)", "calc(-1.5vw + 3vh)", "calc(0)", "12.5rem", "left top", "right 10px",
                                       "25% 75%", "center bottom", "scale-down", " cover ",
                                       // Button lists and orientations as message boxes and range widgets read them.
                                       "Save|Discard:discard:destructive|Cancel::cancel", ":x|A|B", "Go:go:primary:more",
                                       "||:|::|", " vertical ", "Vertical", "horizontal"};
    for (const char* text : widgetTexts)
    {
        saveWidget(core::StringView(text));
        gui::AccessKeyText shown = gui::ParseAccessKeyText(core::StringView(text));
        saveWidget(shown.text.View());
    }
    gui::Image image;
    for (const char* position : {"right 10px", "25% 75%", "-4px 3"})
    {
        image.SetObjectPosition(core::StringView(position));
        saveWidget(image.GetObjectPosition().View());
    }
    // Splitter weights as the splitter writes them back, from texts users write.
    core::Ref<gui::Splitter> splitter = core::MakeRef<gui::Splitter>(core::DefaultAllocator());
    for (const char* keyword : {"never", " selected ", "hover", "always", "Always", "overflow", "always\t"})
        saveWidget(core::StringView(keyword));
    for (const char* weights : {"2 1", "2,1", "2, 1", "x,3", "1e999", "0.25 3 -1\t", " ,, 4 "})
    {
        saveWidget(core::StringView(weights));
        splitter->SetWeights(core::StringView(weights));
        saveWidget(splitter->GetWeights().View());
    }

    // Column widths as tables write them back, from texts users write, and row cells.
    for (const char* widths : {"120px 30% auto", "80", "%", "px", "abc%", "12.5%  7.25px\t", "1e39px nan% -20px"})
    {
        saveWidget(core::StringView(widths));
        saveWidget(gui::FormatColumnWidths(gui::ParseColumnWidths(core::StringView(widths)).AsSpan()).View());
    }
    for (const char* cells : {"12|-3|4.5|x|-", " 7 ||1e3|nan", "9223372036854775807|-9223372036854775809|0007"})
        saveWidget(core::StringView(cells));

    // The text editing target: a mode byte, a start text as the editing core stores it after
    // typing and pasting, and short scripts of inserts, commands and caret moves; then number
    // expressions built from values as the number texts write them.
    const std::string editDir = std::string(argv[1]) + "/TextEditFuzz";
    std::filesystem::create_directories(editDir, error);
    if (error)
        return 1;
    int editIndex = 0;
    auto saveEdit = [&](const std::string& bytes) {
        ok = fuzz::SaveSeed(editDir + "/seed" + std::to_string(editIndex++), bytes.data(), bytes.size()) && ok;
    };
    const char* const starts[] = {"foo, bar", "a\r\nb\rc", "e\xCC\x81 \xF0\x9F\x87\xA9\xF0\x9F\x87\xAA",
                                  "line one\nline two\n\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", "0x1F 42"};
    const u8 modes[] = {0x00, 0x01, 0x03, 0x08, 0x11, 0x18, 0x65, 0xA0};
    for (const char* start : starts)
    {
        gui::TextEditState state;
        state.SetMultiline(true);
        state.Insert(core::StringView(start), gui::TextEditKind::Other);
        const std::string text(state.Text().Data(), state.Text().Size());
        for (u8 mode : modes)
        {
            std::string script;
            script += char(mode);
            script += char(text.size());
            script += text;
            script += '\x03'; script += '\x04';                 // caret to offset 4
            script += '\x00'; script += '\x02'; script += "x\n"; // typed text
            script += '\x06'; script += '\x50';                 // a pause
            for (u32 command = 0; command < gui::TextEditState::kCommandCount; command += 5)
            {
                script += '\x02';
                script += char(command);
            }
            script += '\x04'; script += '\x01'; script += '\x06'; // a selection
            script += '\x02'; script += char(34);                 // cut
            script += '\x02'; script += char(36);                 // paste
            script += '\x07'; script += char(-2);                 // two lines up
            saveEdit(script);
        }
    }
    const f64 numbers[] = {13.0, -2.5, 0.25, 1e-3, 123456.789, 1e15};
    for (f64 v : numbers)
    {
        const core::WideString a = core::WideString::Format("{}", v);
        const core::WideString b = core::WideString::Format("{}", v * 3.0);
        const std::string sa(a.CStr(), a.Size()), sb(b.CStr(), b.Size());
        saveEdit(sa);
        saveEdit("2*(" + sa + "+" + sb + ")-1");
        saveEdit(" -(" + sa + ") / (" + sb + " - 1)\t");
    }
    saveEdit(std::string(64, '(') + "1" + std::string(64, ')'));
    saveEdit(std::string(70, '-') + "1");
    // The model target: item-list texts as the list box writes them back, cut into rows and
    // changed by scripts of appends, drops between and inside two models and key removals; then
    // raw doubles next to the cell texts they give.
    const std::string modelDir = std::string(argv[1]) + "/ModelFuzz";
    std::filesystem::create_directories(modelDir, error);
    if (error)
        return 1;
    int modelIndex = 0;
    auto saveModel = [&](const std::string& bytes) {
        ok = fuzz::SaveSeed(modelDir + "/seed" + std::to_string(modelIndex++), bytes.data(), bytes.size()) && ok;
    };
    // One operation byte: bit 0 the model changed, bit 1 the other model, the rest the kind.
    auto op = [](int kind, int model, int other) { return char((kind << 2) | model | (other << 1)); };
    const char* const lists[] = {" a | b|c|", "|", "Low|Medium|High|Ultra", "one||three", "\xC3\xA9t\xC3\xA9|hiver"};
    for (const char* list : lists)
    {
        core::Ref<gui::ListBox> box = core::MakeRef<gui::ListBox>(core::DefaultAllocator());
        box->SetItems(core::StringView(list));
        const core::WideString written = box->GetItems();
        const std::string text(written.CStr(), written.Size() < 23 ? written.Size() : 23);
        std::string script;
        script += op(9, 0, 0); script += char(text.size()); script += text;  // rows of a from the list
        script += op(0, 1, 0); script += char(3); script += "new";          // append to b
        script += op(5, 1, 0); script += char(3);                            // three rows of a onto b
        script += char(1); script += char(0); script += char(1); script += char(0); script += char(1); script += char(0);
        script += char(2 << 2 | 2 | 16); script += char(1);                  // move, after row 1
        script += op(5, 0, 0); script += char(2);                            // a's first row twice, inside a
        script += char(1); script += char(0); script += char(1); script += char(0);
        script += char(2 << 2 | 0 | 16); script += char(2);
        script += op(8, 1, 0); script += char(2); script += char(1); script += char(0); script += char(0); script += char(9);
        script += op(7, 0, 0); script += char(1); script += char(4); script += "drop"; script += char(0); script += char(1);
        script += op(10, 0, 0); script += char(8); script += char(5); script += char(0);
        saveModel(script);
        saveModel(text);
    }
    const f64 doubles[] = {0.1, -0.0, 2.3, 0.0004, 1e300, -9.3e18, 9.2233720368547758e18, std::nan(""), -1.5};
    for (usize i = 0; i + 1 < sizeof(doubles) / sizeof(doubles[0]); ++i)
    {
        std::string bytes(16, '\0');
        std::memcpy(bytes.data(), &doubles[i], 8);
        std::memcpy(bytes.data() + 8, &doubles[i + 1], 8);
        const core::WideString shown = gui::ModelValue(doubles[i]).ToText();
        saveModel(bytes + std::string(shown.CStr(), shown.Size()));
    }
    // Table, tree and proxy scripts (one operation byte each, its arguments after it): titles, rows
    // of integer, number and text cells, edits with the texts cells show, sorts, tree growth, moves,
    // drops of the tree's own nodes and of text, removals, and the proxy moved to the tree.
    auto text = [](const std::string& t) { return char(t.size() < 23 ? t.size() : 23) + t.substr(0, 23); };
    auto shown = [](const gui::ModelValue& v) {
        const core::WideString t = v.ToText();
        return std::string(t.CStr(), t.Size());
    };
    auto integer = [](i16 n) { return std::string{char(0), char(u16(n) >> 8), char(u16(n) & 255)}; };
    auto quarters = [](i16 n) { return std::string{char(1), char(u16(n) >> 8), char(u16(n) & 255)}; };
    auto cellText = [&](const std::string& t) { return std::string{char(2), char(0), char(0)} + text(t); };
    auto node = [](int id) { return std::string{char(0), char(id + 1)}; }; // -1 is the top level
    const std::string edits[] = {
        " " + shown(gui::ModelValue(12.5)) + " ", shown(gui::ModelValue(9.2233720368547758e18)), "1e19",
        shown(gui::ModelValue(std::numeric_limits<i64>::min())), "abc", "\t-3.75\n"};
    for (const std::string& edit : edits)
    {
        std::string script;
        script += char(0); script += char(2); script += text("Name"); script += text("Value");
        script += char(1); script += char(2); script += cellText("ten"); script += integer(10);
        script += char(1); script += char(2); script += cellText("nine"); script += quarters(38);
        script += char(2); script += char(2); script += cellText("text"); script += cellText("abc");
        script += char(0); script += char(0);                                 // inserted at row 0
        script += char(5); script += char(1); script += char(0); script += char(1); // edit row 1,
        script += char(0); script += char(1); script += char(1); script += text(edit); // column 1
        script += char(14); script += char(0); script += char(1);              // sort column 1
        script += char(14); script += char(0); script += char(1);              // and descending
        script += char(7); script += node(-1); script += text("root");         // tree nodes 0..3
        script += char(7); script += node(0); script += text("child");
        script += char(8); script += node(-1); script += text("second");
        script += char(7); script += node(1); script += text("grandchild");
        script += char(7); script += node(40); script += text("stray");        // a dead parent
        script += char(9); script += node(2); script += node(0); script += char(0); // 2 under 0
        script += char(9); script += node(0); script += node(3); script += char(0); // refused
        // Node 0 dragged On node 3 (refused), then nodes 2 and 1 After node 0.
        script += char(12); script += char(1); script += text("");
        script += char(1 | 32 | (1 << 3)); script += char(1); script += node(0); script += node(3);
        script += char(12); script += char(1); script += text("");
        script += char(1 | 32 | (2 << 3)); script += char(2); script += node(2); script += node(1); script += node(0);
        // Text dropped Before node 0.
        script += char(12); script += char(1); script += text("dropped");
        script += char(4 | 32); script += node(0);
        script += char(15); script += char(4);                                  // proxy over the tree
        script += char(15); script += char(2); script += char(0); script += char(1); script += char(1);
        script += char(10); script += node(0);                                   // remove a subtree
        script += char(15); script += char(1);                                   // back to the table
        script += char(3); script += char(0); script += char(0);                 // remove row 0
        script += char(6);                                                       // clear the table
        saveModel(script);
    }
    {
        // The invoke target: per type, a call of each method with arguments of its declared
        // kinds, each property written with its own kind, then a frame and a click.
        const std::string invokeDir = std::string(argv[1]) + "/GuiInvokeFuzz";
        std::filesystem::create_directories(invokeDir, error);
        const std::vector<const core::TypeInfo*> types = guifuzz::SurfaceTypes();
        for (usize t = 0; t < types.size(); ++t)
        {
            const core::TypeInfo* type = types[t];
            std::string script;
            // The integer and enum parameters again, given NaN, the infinities and 1e300.
            std::string edges;
            for (u32 m = 0; m < type->methodCount; ++m)
            {
                const core::MethodInfo& method = type->methods[m];
                script += char(0);
                script += char(t);
                script += char(m);
                script += char(m);
                script += char(method.paramCount);
                for (u32 p = 0; p < method.paramCount; ++p)
                    guifuzz::WriteArgument(script, guifuzz::KindFor(method.params[p].type()), u8(m + p));
                // Again with NaN, an infinity or 1e300 for every integer and enum parameter.
                bool integral = false;
                for (u32 p = 0; p < method.paramCount; ++p)
                    integral = integral || guifuzz::IsIntegerOrEnum(method.params[p].type());
                if (!integral)
                    continue;
                edges += char(0);
                edges += char(t);
                edges += char(m);
                edges += char(m);
                edges += char(method.paramCount);
                for (u32 p = 0; p < method.paramCount; ++p)
                {
                    const core::TypeInfo* param = method.params[p].type();
                    if (guifuzz::IsIntegerOrEnum(param))
                        guifuzz::WriteArgument(edges, guifuzz::kEdgeNumber, u8((m + p) % 4));
                    else
                        guifuzz::WriteArgument(edges, guifuzz::KindFor(param), u8(m + p));
                }
            }
            for (u32 p = 0; p < type->propertyCount; ++p)
            {
                script += char(1);
                script += char(t);
                script += char(p);
                script += char(0);
                guifuzz::WriteArgument(script, guifuzz::KindFor(type->properties[p].type), u8(p));
                if (!guifuzz::IsIntegerOrEnum(type->properties[p].type))
                    continue;
                edges += char(1);
                edges += char(t);
                edges += char(p);
                edges += char(0);
                guifuzz::WriteArgument(edges, guifuzz::kEdgeNumber, u8(p % 4));
            }
            script += char(2);
            script += char(t);
            script += char(3);
            script += char(t);
            script += char(t);
            if (!script.empty())
                ok = fuzz::SaveSeed(invokeDir + "/" + type->name, script.data(), script.size()) && ok;
            if (!edges.empty())
                ok = fuzz::SaveSeed(invokeDir + "/" + type->name + ".numbers", edges.data(), edges.size()) && ok;
        }
        // ---- collection views: a frame to realise the rows, an edit submitted, one ended by a
        // focus move, a refused edit, tree rows opened and closed, models swapped, the selection,
        // pointer records over rows of both views ----
        {
            std::string script;
            auto step = [&](u8 kind, std::initializer_list<u8> payload) {
                script += char(0xF0);
                script += char(0);
                script += char(kind);
                for (u8 b : payload)
                    script += char(b);
            };
            script += char(2);
            script += char(0);
            step(0, {2, 1});                     // beginEdit(1, 0)
            step(1, {4, 'k', 'i', 'w', 'i'});    // submit "kiwi"
            step(0, {3, 1});                     // beginEdit(2, 0)
            step(2, {0});                        // focus the root: the editor's blur
            step(0, {3, 2});                     // beginEdit(2, 1): no such cell
            step(3, {1, 0, 0, 0, 0});            // expandItem(0)
            step(3, {1, 2, 0, 0, 0});            // expandItem(2)
            step(3, {0, 0, 0, 0, 0});            // collapseItem(0)
            script += char(2);
            script += char(0);
            step(6, {0, 1, 0, 0, 0x20, 0x41, 0, 0, 0x20, 0x41});
            step(6, {1, 2, 0, 0, 0x20, 0x41, 0, 0, 0x20, 0x41});
            step(5, {1});                        // selectAll
            step(5, {0});                        // clearSelection
            step(4, {1, 0});                     // the list shows the tree's rows
            step(4, {3, 1});                     // the tree loses its model
            step(4, {0, 0});                     // the list's own rows again
            step(0, {5, 1});
            step(4, {2, 0});                     // swapped away while editing
            step(1, {2, 'n', 'o'});
            ok = fuzz::SaveSeed(invokeDir + "/CollectionViews", script.data(), script.size()) && ok;
        }
        // ---- end of collection views ----
        // AngelScript writes of every integer property of every castable node type, in the three
        // forms, with NaN, 1e300 and 0.75.
        // The fixture's root holds one element of each element type, in this order.
        std::vector<const core::TypeInfo*> elements;
        gui::ForEachElementType([&](core::StringView, const core::TypeInfo* type) { elements.push_back(type); });
        for (usize t = 0; t < types.size(); ++t)
        {
            const core::TypeInfo* type = types[t];
            u8 child = 0;
            for (usize e = 0; e < elements.size(); ++e)
                if (core::IsA(elements[e], type))
                {
                    child = u8(e);
                    break;
                }
            std::string script;
            for (u32 p = 0; p < type->propertyCount; ++p)
            {
                if (!guifuzz::IsIntegerOrEnum(type->properties[p].type))
                    continue;
                for (u8 form = 0; form < 3; ++form)
                    for (u8 edge : {u8(0), u8(3), u8(7)})
                    {
                        script += char(guifuzz::kAngelStep);
                        script += char(t);
                        script += char(child);
                        script += char(p);
                        script += char(form);
                        script += char(edge);
                    }
            }
            if (!script.empty())
                ok = fuzz::SaveSeed(invokeDir + "/" + type->name + ".angel", script.data(), script.size()) && ok;
        }
    }
    return ok ? 0 : 1;
}
