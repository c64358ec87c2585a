// The Net facade as AngelScript sees it: the calls a game script makes compile and run.

#include "Core/Reflection/CoreTypes.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Networking/NetModule.h"
#include "ResourceTestSupport.h"
#include "Script.AngelScript/AngelScriptBackend.h"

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
