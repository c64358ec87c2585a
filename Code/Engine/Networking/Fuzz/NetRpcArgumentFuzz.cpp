// A script RPC arriving on channel 254 at a client or a server session: the id of a bound handler,
// then the argument from the input. The handler sees at most two arguments, and a text never
// longer than the limit.
#include "FuzzSupport.h"
#include "Net/Loopback.h"
#include "Networking/NetFacade.h"
#include "Networking/NetSession.h"

#include <cstdlib>
#include <vector>

namespace
{
    class Checker final : public script::IScriptDelegate
    {
    public:
        core::Result<core::Variant> Invoke(core::Span<core::Variant> args) override
        {
            if (args.Size() < 1 || args.Size() > 2 || !args[0].Is<i32>())
                std::abort();
            if (args.Size() == 2)
            {
                const core::WideString* text = args[1].TryGet<core::WideString>();
                if (text == nullptr && !args[1].Is<f64>())
                    std::abort();
                if (text != nullptr && text->View().Size() > net::kMaxRpcTextBytes)
                    std::abort();
            }
            return core::Variant();
        }
    };
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallCheckHook();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    if (size == 0)
        return 0;
    net::LoopbackNetwork network(core::DefaultAllocator(), net::LoopbackSettings{1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1});
    net::LoopbackEndpoint* endpoint = network.CreateEndpoint();
    net::NetSession session(endpoint, net::TransportSettings());
    if ((data[0] & 1) != 0)
        session.Listen(false);
    else
        session.Connect(net::NetAddress{2});
    session.BindRpcHandler("f", core::Ref<script::IScriptDelegate>(core::MakeRef<Checker>(core::DefaultAllocator())));
    std::vector<u8> payload;
    const u32 id = net::RpcNameId("f");
    for (int i = 0; i < 4; ++i)
        payload.push_back(static_cast<u8>(id >> (8 * i)));
    payload.insert(payload.end(), data + 1, data + size);
    session.Rpcs().Dispatch(1, core::Span<const u8>(payload.data(), payload.size()));
    return 0;
}
