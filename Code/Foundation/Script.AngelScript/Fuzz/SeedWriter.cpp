// Writes the AngelScript fuzz target's seed corpus with our own writers:
// ScriptAngelScriptSeedWriter <dir>.
#include "AngelScriptSourceShapes.h"
#include "ScriptFuzz.h"
#include "SeedFiles.h"

#include "Script.AngelScript/AngelScriptBackend.h"
#include "Xml/Nodes.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace
{
    // The source text of a script class asset document, or empty when it holds none or is not
    // AngelScript (a class names no language when it is AngelScript).
    std::string AssetSource(const std::filesystem::path& file)
    {
        std::ifstream stream(file, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
        xml::Document document(core::DefaultAllocator());
        if (document.Parse(core::StringView(text.data(), text.size())) != xml::ParseStatus::Ok || document.Root() == nullptr)
            return {};
        for (xml::Element* payload = document.Root()->FirstChildElement(); payload != nullptr;
             payload = payload->NextSiblingElement())
        {
            if (payload->GetAttribute("name") != core::StringView("payload"))
                continue;
            std::string language;
            std::string source;
            for (xml::Element* field = payload->FirstChildElement(); field != nullptr; field = field->NextSiblingElement())
            {
                core::WideString value;
                field->Value(value);
                if (field->GetAttribute("name") == core::StringView("language"))
                    language.assign(value.View().Data(), value.View().Size());
                else if (field->GetAttribute("name") == core::StringView("source"))
                    source.assign(value.View().Data(), value.View().Size());
            }
            return language.empty() || language == "angelscript" ? source : std::string();
        }
        return {};
    }

    // Shapes the sample does not have: runaway loops and recursion, searches, conversions, and
    // names and declarations at the lengths the compiler is held to.
    std::vector<std::string> ShapeSources()
    {
        std::string params;
        for (int i = 0; params.size() < 800; ++i)
            params += std::string(i == 0 ? "" : ", ") + "int p" + std::to_string(i);
        return {
            "void spin() { while (true) {} }\nint depth(int n) { return n == 0 ? 0 : depth(n - 1) + 1; }\n"
            "int deep() { return depth(30000); }\n",
            "int search() { string t; t.resize(1 << 16); string n = t.substr(0, 1 << 15) + \"b\";\n"
            "  t.insert(3, t); return t.findFirst(n) + t.findLast(n, 5); }\n",
            "double numbers() { return parseFloat(\"1e309\") + parseInt(\"99999999999999999999\") + parseFloat(\"-1e-400\"); }\n",
            "class " + std::string(96, 'K') + " { int v; }\nint wide(" + params + ") { return p0; }\n",
            "void co() { startCoroutine(function() { wait(0); Coroutine::waitUntil(function() { return true; }); }); }\n",
            "class A { A() final {} }",
            // Past the object cap: instances one by one, cycles, arrays made at once, handles.
            "class MillionA {}\narray<MillionA@> keep;\nvoid loop() { for (int i = 0; i < 1100000; i++) keep.insertLast(MillionA()); }\n"
            "class Pair { Pair@ self; }\nvoid cycles() { for (int i = 0; i < 1100000; i++) { Pair p; @p.self = p; } }\n",
            "class M {}\nM shared;\nvoid sized() { array<M> many(1100000); }\nvoid handles() { array<M@> h(1100000, shared); }\n"
            "void copies() { array<M@> a(400000, shared); array<M@> b = a; array<M@> c = a; }\n",
            // Destructors that make a thousand cycles each, and destructors that never end.
            "class CycA { CycA@ self; ~CycA() { for (int i = 0; i < 1000; i++) { CycA b; @b.self = b; } } }\n"
            "void make() { CycA a; @a.self = a; }\n",
            "class Endless { ~Endless() { while (true) {} } }\nEndless@ e0 = Endless();\nEndless@ e1 = Endless();\n"
            "Endless@ e2 = Endless();\nEndless@ e3 = Endless();\nvoid more() { Endless@ a = Endless(); Endless@ b = Endless(); }\n",
            // The cap judges the objects alive: many held through a collection and dropped, then
            // more made and dropped than the cap; just under it held, and past it.
            "class Node { Node@ next; }\narray<Node@> held;\n"
            "void hold() { for (int i = 0; i < 400000; i++) held.insertLast(Node()); held.resize(0); }\n"
            "void churn() { for (int i = 0; i < 300000; i++) { Node a; Node b; @a.next = b; } }\n"
            "void under() { for (int i = 0; i < 499000; i++) held.insertLast(Node()); held.resize(0); }\n"
            "void past() { for (int i = 0; i < 520000; i++) held.insertLast(Node()); }\n",
            // A chain of links one global holds.
            "class Link { Link@ next; }\nLink@ head;\n"
            "void chain() { @head = Link(); Link@ l = head; for (int i = 1; i < 5000; i++) { @l.next = Link(); @l = l.next; } }\n",
            // Destructors of globals that store objects in handle globals cleared before them:
            // themselves, a delegate, a collected object, a new one each time.
            // (N's own destructor stores nothing: the library writes a handle after it released the
            // old object, so a store the release's destructor makes into the same handle is lost;
            // README.)
            "funcdef void Call();\nclass R { R@ self; void m() {} ~R() { @g = this; @d = Call(this.m); @n = N(); } }\n"
            "class N { }\nR@ g;\nCall@ d;\nN@ n;\nR keep;\nR@ held = R();\n",
        };
    }
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: ScriptAngelScriptSeedWriter <dir>\n");
        return 2;
    }
    const std::string dir = std::string(argv[1]) + "/AngelScriptBytecodeFuzz";
    const std::string sourceDir = std::string(argv[1]) + "/AngelScriptSourceFuzz";
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    std::filesystem::create_directories(sourceDir, error);
    core::Ref<script::ScriptBackend> backend = script::CreateAngelScriptBackend(core::DefaultAllocator());
    if (error || !backend)
        return 1;
    core::Result<core::Ref<script::ScriptBytecode>> compiled = backend->CompileToBytecode(
        "class Game\n{\n  int runs = 0;\n  void launch() { runs++; }\n}\nint main() { array<int> a(2); return a[1]; }\n",
        "Seed.as");
    core::Ref<script::ScriptBytecode> empty = backend->CreateBytecodeHolder();
    if (!compiled || !empty)
        return 1;
    bool ok = true;
    std::vector<std::string> sources = ShapeSources();
    for (const auto& entry : std::filesystem::directory_iterator(ENGINE_SAMPLE_SCRIPTS_DIR, error))
        if (entry.path().extension() == ".xasset")
            if (std::string source = AssetSource(entry.path()); !source.empty())
                sources.push_back(source);
    // The sample's IK behaviour with its constructor marked `final`: a typo that once stopped the
    // whole player at load.
    std::string marked = AssetSource(std::filesystem::path(ENGINE_SAMPLE_SCRIPTS_DIR) / "IkCheck.xasset");
    const std::string constructor = "IkCheck(Entity owner)";
    if (const usize at = marked.find(constructor); at != std::string::npos)
        sources.push_back(marked.insert(at + constructor.size(), " final"));
    else
        ok = false;
    // Shapes that once stopped the library inside its compiler: the short ones as they are, the
    // nested and chained ones as parameters.
    sources.push_back("void f(int a = f()) {} void main() { f(); }");
    sources.push_back("class A { A(int x) {} } void main() { A a(true ? 1.5 : 2.5); }");
    sources.push_back("funcdef void F(int); void g(int x) {} void main() { F@ f = g; f(true ? 1.5 : 2.5); }");
    sources.push_back("void main() { array<int> arr = {1,2}; bool b = arr[0] is arr[1]; }");
    // Floats converted to integers: the script's own locals, members and functions (named as
    // engine properties are), comments and line breaks inside the statement, function handles, a
    // lambda, a loop's step and int(x).
    sources.push_back("funcdef void SetInt(int);\nclass Layout\n{\n  int index; int rows; int layer; int priority; int order; int mode;\n"
                      "  void place(float f) { index = f * 2; rows = f * 2; layer = f * 2; priority = f * 2; order = f * 2; mode = f * 2; }\n}\n"
                      "void removeTab(int i) {}\nvoid setInt(int v) {}\n"
                      "void main()\n{\n  double z = 0;\n  double d = z / z;\n  int selected = 0;\n  selected = d * 2;\n  selected = /*;*/ d;\n"
                      "  selected = // ;\n    d;\n  Layout m;\n  m.rows += d;\n  removeTab(/*)*/ d * 2);\n"
                      "  SetInt@ s = setInt;\n  s(d);\n  SetInt@ l = function(int v) { int w = v * 1.5; };\n  l(d + 1);\n"
                      "  for (int i = 0; i < 3; i += d) {}\n  int n = int(d); selected = n + d;\n}\n");
    sources.push_back("class Holder { int v; void set(int x) { v = x; } }\nfuncdef void Take(int);\n"
                      "void main()\n{\n  Holder h;\n  Take@ t = Take(h.set);\n  double d = 1e300;\n  t(d); t(/*)*/ d * 2);\n"
                      "  h.v = d > 0 ? d : -d;\n  int k = 3e9; k = 2.5; k = 1e300 * 1;\n}\n");
    for (usize i = 0; i < sources.size(); ++i)
        ok &= fuzz::SaveSeed(sourceDir + "/source-" + std::to_string(i), reinterpret_cast<const u8*>(sources[i].data()),
                             sources[i].size());
    const struct
    {
        angelfuzz::Shape shape;
        unsigned count;
        const char* fragment;
    } shapes[] = {
        {angelfuzz::kLambdas, 101, ""},        {angelfuzz::kIfs, 10000, ""},          {angelfuzz::kBlocks, 100000, ""},
        {angelfuzz::kNamespaces, 10000, ""},   {angelfuzz::kFunctions, 100000, ""},   {angelfuzz::kFuncdefs, 100000, ""},
        {angelfuzz::kNamespaceFunctions, 100000, ""}, {angelfuzz::kMethods, 100000, ""}, {angelfuzz::kStatements, 2000000, ""},
        {angelfuzz::kStatements, 40000, "string s = \"abc\";"}, {angelfuzz::kEnumChain, 500, ""}, {angelfuzz::kConstChain, 1000, ""},
        {angelfuzz::kInterfaceChain, 500, ""}, {angelfuzz::kWhiles, 4000, ""},       {angelfuzz::kLocals, 20000, ""},
        {angelfuzz::kDefaultArgumentChain, 3, ""}, {angelfuzz::kParentheses, 5000, ""},
    };
    for (usize i = 0; i < sizeof(shapes) / sizeof(shapes[0]); ++i)
    {
        const std::vector<unsigned char> input = angelfuzz::Structured(shapes[i].shape, shapes[i].count, shapes[i].fragment);
        ok &= fuzz::SaveSeed(sourceDir + "/shape-" + std::to_string(i), input.data(), input.size());
    }
    // Modules whose shared and external entities meet: the pair whose second module once
    // overflowed the library's stack when compiled after the first, both ways round, and shared
    // classes, enums and functions declared in one module and used from the next.
    const std::string sharedDefaults = "shared int f(int a = g()) { return a; } shared int g(int b = 0) { return b; }";
    const std::string externalUse = "external shared int f(int a = 0); int g(int b = f()) { return b; } void callIt() { f(); }";
    const std::vector<std::vector<std::string>> modules = {
        {sharedDefaults, externalUse},
        {externalUse, sharedDefaults},
        {"shared class S { int v = 1; int get() { return v; } } shared enum E { A, B }",
         "external shared class S; external shared enum E; int use() { S s; return s.get() + int(B); }",
         "shared class S { int v = 1; int get() { return v; } } int again() { S s; return s.v; }"},
        {"shared void hello() {} namespace n { shared int k() { return 2; } }",
         "external shared void hello(); namespace n { external shared int k(); } int call() { hello(); return n::k(); }"},
        // Refused loads whose discard collects cycles of destructors that make a thousand more.
        {"class CycB { CycB@ self; ~CycB() { for (int i = 0; i < 1000; i++) { CycB b; @b.self = b; } } }\n"
         "int made = make();\nint make() { CycB a; @a.self = a; return 1; }\nint failed = fail();\n"
         "int fail() { array<int> none; return none[1]; }\n",
         "class CycB { CycB@ self; ~CycB() { for (int i = 0; i < 1000; i++) { CycB b; @b.self = b; } } }\n"
         "int made = make();\nint make() { CycB a; @a.self = a; return 1; }\nint failed = fail();\n"
         "int fail() { array<int> none; return none[1]; }\n",
         "void broken() { missing(); }\n"},
    };
    for (usize i = 0; i < modules.size(); ++i)
    {
        const std::vector<unsigned char> input = angelfuzz::ModulesInput(modules[i]);
        ok &= fuzz::SaveSeed(sourceDir + "/modules-" + std::to_string(i), input.data(), input.size());
    }
    for (bool text : {false, true})
    {
        const std::string kind = text ? "xml" : "binary";
        std::vector<u8> full = scriptfuzz::MakeInput(text, scriptfuzz::Write(*compiled.Value(), text));
        std::vector<u8> none = scriptfuzz::MakeInput(text, scriptfuzz::Write(*empty, text));
        ok &= fuzz::SaveSeed(dir + "/compiled-" + kind, full.data(), full.size());
        ok &= fuzz::SaveSeed(dir + "/empty-" + kind, none.data(), none.size());
    }
    return ok ? 0 : 1;
}
