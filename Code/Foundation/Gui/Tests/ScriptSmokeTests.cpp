// The GUI's script surface through both language backends: the gui facade, typed casts, event
// handlers, bindings and key capture, and the declarations each backend writes.

#include "GuiHarness.h"

#include "Gui/Gui.h"
#include "Gui/GuiReflection.h"
#include "Gui/GuiService.h"
#include "Gui/Widgets/Buttons.h"
#include "Gui/Widgets/Containers.h"
#include "Gui/Widgets/TextWidgets.h"
#include "Gui/Widgets/Tweens.h"
#include "Script.AngelScript/AngelScriptBackend.h"
#include "Script.Luau/LuauBackend.h"
#include "Script/RegisterTypes.h"
#include "Script/ScriptBackend.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
    using guitest::GuiHarness;
    using guitest::Str;

    class Collect final : public script::ScriptDiagnosticSink
    {
    public:
        void Report(const script::ScriptDiagnostic& diagnostic) override { messages.push_back(Str(diagnostic.message)); }
        std::vector<std::string> messages;
    };

    // The types a GUI script reaches in these tests.
    std::vector<const core::TypeInfo*> SurfaceTypes()
    {
        gui::RegisterGuiTypes();
        return {core::TypeInfoOf<gui::Gui>(),        core::TypeInfoOf<gui::Node>(),     core::TypeInfoOf<gui::UINode>(),
                core::TypeInfoOf<gui::UIWidget>(),   core::TypeInfoOf<gui::ButtonBase>(), core::TypeInfoOf<gui::Button>(),
                core::TypeInfoOf<gui::Label>(),      core::TypeInfoOf<gui::GuiEventRecord>(), core::TypeInfoOf<gui::Tween>(),
                core::TypeInfoOf<gui::TweenGroup>()};
    }

    struct Language
    {
        const char* name;
        core::Ref<script::ScriptBackend> (*create)(core::Allocator*);
        const char* source;
        const char* facadeName; // how the declarations name the facade
    };

    const char kAngelSource[] = R"(
int hits = 0;
string keys = "none";
bool onClick(GuiEvent e) { hits++; return true; }
string caption() { return "bound"; }
void onKey(const string &in text) { keys = text; }
double storeAndRead() { gui::set("hp", 42); return gui::getNumber("hp"); }
string readText() { return gui::getText("hp"); }
bool castButton() { Node@ found = gui::root().find("ok"); return Button::of(found) !is null && Label::of(found) is null; }
int listen() { return gui::root().find("ok").on("click", @onClick); }
bool bindLabel() { return gui::root().find("caption").bind("text", @caption); }
void capture() { gui::captureKey(@onKey); }
int clicks() { return hits; }
string captured() { return keys; }
)";

    const char kLuauSource[] = R"(
local hits = 0
local keys = "none"
function storeAndRead() gui.set("hp", 42) return gui.getNumber("hp") end
function readText() return gui.getText("hp") end
function castButton() local found = gui.root():find("ok") return Button.of(found) ~= nil and Label.of(found) == nil end
function listen() return gui.root():find("ok"):on("click", function(e) hits = hits + 1 return true end) end
function bindLabel() return gui.root():find("caption"):bind("text", function() return "bound" end) end
function capture() gui.captureKey(function(text) keys = text end) end
function clicks() return hits end
function captured() return keys end
)";

    class GuiScriptSmoke : public ::testing::TestWithParam<Language>
    {
    protected:
        void SetUp() override
        {
            button = guitest::Make<gui::Button>();
            button->SetId("ok");
            caption = guitest::Make<gui::Label>();
            caption->SetId("caption");
            harness.root->AddChild(button.Get());
            harness.root->AddChild(caption.Get());
            harness.Layout();
            service.SetRoot(harness.root.Get());

            backend = GetParam().create(core::DefaultAllocator());
            ASSERT_TRUE(backend);
            for (const core::TypeInfo* type : SurfaceTypes())
                backend->AddType(type);
            context = backend->CreateContext();
            ASSERT_TRUE(context);
            context->SetDiagnosticSink(&sink);
            gui::GuiService* entry = &service;
            context->SetServiceResolver(core::ServiceContext::Resolver([entry](u64 id) -> void* {
                return id == core::TypeInfoOf<gui::GuiService>()->id ? entry : nullptr;
            }));
            ASSERT_EQ(context->LoadSource(GetParam().source, "Smoke", {}), core::ErrorCode::Ok)
                << (sink.messages.empty() ? "" : sink.messages[0]);
        }

        core::Variant Call(const char* name)
        {
            core::Result<core::Variant> result = context->CallFunction(name, {});
            EXPECT_TRUE(result) << name << ": " << (sink.messages.empty() ? "" : sink.messages.back());
            return result ? result.Value() : core::Variant();
        }
        f64 Number(const char* name)
        {
            const core::Variant value = Call(name);
            bool ok = false;
            const f64 number = value.TryGetNumber(ok);
            EXPECT_TRUE(ok) << name;
            return number;
        }
        std::string Text(const char* name)
        {
            const core::Variant value = Call(name);
            const core::WideString* text = value.TryGet<core::WideString>();
            return text != nullptr ? Str(*text) : "<no text>";
        }
        bool Flag(const char* name)
        {
            const core::Variant value = Call(name);
            const bool* flag = value.TryGet<bool>();
            return flag != nullptr && *flag;
        }

        GuiHarness harness{200.0f, 100.0f};
        core::Ref<gui::Button> button;
        core::Ref<gui::Label> caption;
        gui::GuiService service;
        core::Ref<script::ScriptBackend> backend;
        core::Ref<script::ScriptContext> context;
        Collect sink;
    };

    TEST_P(GuiScriptSmoke, FacadeCastsHandlersBindingsAndKeyCapture)
    {
        EXPECT_EQ(Number("storeAndRead"), 42.0);
        EXPECT_EQ(Text("readText"), "42");
        EXPECT_TRUE(Flag("castButton"));
        EXPECT_GT(Number("listen"), 0.0);
        button->Click();
        EXPECT_EQ(Number("clicks"), 1.0);
        EXPECT_TRUE(Flag("bindLabel"));
        EXPECT_EQ(Str(caption->GetText()), "bound");
        Call("capture");
        harness.Key(gui::GuiKey::kLetters['k' - 'a'], gui::GuiKeyModifier::kCtrl);
        EXPECT_EQ(Text("captured"), "ctrl-k");
        EXPECT_TRUE(sink.messages.empty()) << sink.messages[0];
    }

    TEST_P(GuiScriptSmoke, DeclarationsListTheFacadeAndNodeMethods)
    {
        const std::string text = Str(backend->WriteDeclarations().text.View());
        for (const char* expected : {GetParam().facadeName, "getNumber", "captureKey", "childCount", "onCommand", "springTo"})
            EXPECT_NE(text.find(expected), std::string::npos) << expected;
        const std::vector<const core::TypeInfo*> types = SurfaceTypes();
        for (const core::TypeInfo* type : types)
            EXPECT_EQ(script::FirstDuplicateMethodName(*type), nullptr) << type->name;
    }

    INSTANTIATE_TEST_SUITE_P(Backends, GuiScriptSmoke,
                             ::testing::Values(Language{"AngelScript", &script::CreateAngelScriptBackend, kAngelSource, "namespace gui"},
                                               Language{"Luau", &script::CreateLuauBackend, kLuauSource, "declare gui: {"}),
                             [](const ::testing::TestParamInfo<Language>& info) { return std::string(info.param.name); });
} // namespace
