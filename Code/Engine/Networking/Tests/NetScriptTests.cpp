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
#include <utility>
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

    // One backend with every registered type and a context that reports into a sink, so each
    // language's row holds only its script and what the script answers.
    class NetScript : public ::testing::Test
    {
    protected:
        void Load(core::Ref<script::ScriptBackend> backend, const char* source, const char* name)
        {
            rtti::core::EnsureTypesRegistered();
            net::RegisterNetScriptTypes();
            m_backend = std::move(backend);
            ASSERT_TRUE(m_backend);
            for (const core::TypeInfo* type : core::TypeRegistry::Get().Types())
                m_backend->AddType(type);
            m_context = m_backend->CreateContext();
            ASSERT_TRUE(m_context);
            m_context->SetDiagnosticSink(&m_sink);
            ASSERT_EQ(m_context->LoadSource(source, name, {}), core::ErrorCode::Ok) << (m_sink.messages.empty() ? "" : m_sink.messages[0]);
        }

        core::Ref<script::ScriptBackend> m_backend;
        core::Ref<script::ScriptContext> m_context;
        Sink m_sink;
    };
} // namespace

TEST_F(NetScript, AGameScriptHostsJoinsAndHandlesPeersThroughNet)
{
    const char* source = "void joined(int player) { Log::info(\"joined \" + player); }\n"
                         "bool run()\n"
                         "{\n"
                         "    Net::onJoin(@joined);\n"
                         "    Net::on(\"ping\", @joined);\n"
                         "    bool sent = Net::rpcText(\"ping\", \"hi\") || Net::rpcTo(1, \"ping\") || Net::ready();\n"
                         "    return !sent && !Net::isServer() && !Net::startServer(0) && !Net::startServer(0, 8) && Net::localPlayer() == -1;\n"
                         "}\n";
    ASSERT_NO_FATAL_FAILURE(Load(script::CreateAngelScriptBackend(core::DefaultAllocator()), source, "Net.as"));
    core::Result<core::Variant> result = m_context->CallFunction("run", {});
    ASSERT_TRUE(result);
    EXPECT_TRUE(result.Value().Get<bool>());
}

TEST_F(NetScript, ALuauScriptReadsWhetherItsCallsWereQueued)
{
    // No session: nothing is queued, and each sender says so.
    const char* source = "local answers = {Net.rpcText(\"ping\", \"hi\"), Net.rpcTo(1, \"ping\"), Net.ready()}\n"
                         "ok = #answers == 3 and not Net.isServer() and Net.localPlayer() == -1\n"
                         "for i = 1, 3 do ok = ok and answers[i] == false end\n";
    ASSERT_NO_FATAL_FAILURE(Load(script::CreateLuauBackend(core::DefaultAllocator()), source, "Net.luau"));
    EXPECT_TRUE(m_context->GetGlobal("ok").Get<bool>());
}
