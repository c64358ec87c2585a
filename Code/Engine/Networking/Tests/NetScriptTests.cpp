// The Net facade as AngelScript and Luau see it: the calls a game script makes compile and run, and
// the senders answer whether the call was queued.

#include "Core/Reflection/CoreTypes.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Networking/NetModule.h"
#include "ResourceTestSupport.h"
#include "Script.AngelScript/AngelScriptBackend.h"
#include "Script.Luau/LuauBackend.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
    class Sink final : public script::ScriptDiagnosticSink
    {
    public:
        void Report(const script::ScriptDiagnostic& diagnostic) override
        {
            messages.push_back(std::string(diagnostic.message.Data(), diagnostic.message.Size()));
        }
        std::vector<std::string> messages;
    };
} // namespace

TEST(NetScript, AGameScriptHostsJoinsAndHandlesPeersThroughNet)
{
    rtti::core::EnsureTypesRegistered();
    net::RegisterNetScriptTypes();
    core::Ref<script::ScriptBackend> backend = script::CreateAngelScriptBackend(core::DefaultAllocator());
    ASSERT_TRUE(backend);
    for (const core::TypeInfo* type : core::TypeRegistry::Get().Types())
        backend->AddType(type);
    core::Ref<script::ScriptContext> context = backend->CreateContext();
    ASSERT_TRUE(context);
    Sink sink;
    context->SetDiagnosticSink(&sink);
    const char* source = "void joined(int player) { Log::info(\"joined \" + player); }\n"
                         "bool run()\n"
                         "{\n"
                         "    Net::onJoin(@joined);\n"
                         "    Net::on(\"ping\", @joined);\n"
                         "    bool sent = Net::rpcText(\"ping\", \"hi\") || Net::rpcTo(1, \"ping\") || Net::ready();\n"
                         "    return !sent && !Net::isServer() && !Net::startServer(0) && !Net::startServer(0, 8) && Net::localPlayer() == -1;\n"
                         "}\n";
    ASSERT_EQ(context->LoadSource(source, "Net.as", {}), core::ErrorCode::Ok) << (sink.messages.empty() ? "" : sink.messages[0]);
    core::Result<core::Variant> result = context->CallFunction("run", {});
    ASSERT_TRUE(result);
    EXPECT_TRUE(result.Value().Get<bool>());
}

TEST(NetScript, ALuauScriptReadsWhetherItsCallsWereQueued)
{
    rtti::core::EnsureTypesRegistered();
    net::RegisterNetScriptTypes();
    core::Ref<script::ScriptBackend> backend = script::CreateLuauBackend(core::DefaultAllocator());
    ASSERT_TRUE(backend);
    for (const core::TypeInfo* type : core::TypeRegistry::Get().Types())
        backend->AddType(type);
    core::Ref<script::ScriptContext> context = backend->CreateContext();
    ASSERT_TRUE(context);
    Sink sink;
    context->SetDiagnosticSink(&sink);
    // No session: nothing is queued, and each sender says so.
    const char* source = "local answers = {Net.rpcText(\"ping\", \"hi\"), Net.rpcTo(1, \"ping\"), Net.ready()}\n"
                         "ok = #answers == 3 and not Net.isServer() and Net.localPlayer() == -1\n"
                         "for i = 1, 3 do ok = ok and answers[i] == false end\n";
    ASSERT_EQ(context->LoadSource(source, "Net.luau", {}), core::ErrorCode::Ok) << (sink.messages.empty() ? "" : sink.messages[0]);
    EXPECT_TRUE(context->GetGlobal("ok").Get<bool>());
}
