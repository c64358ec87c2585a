#pragma once
// The script facade "Net": hosting and joining, session queries, script RPCs (channel 254),
// join and leave handlers, readiness and networked spawns. It keeps no state: every call reaches
// the run through its NetBinding (the endpoints' handler book), found through the current script
// context. Without a binding or a session calls answer neutral values and do nothing.

#include "Core/Object.h"
#include "Core/Reflection/Reflection.h"
#include "Core/Result.h"
#include "Net/WireStream.h"
#include "Runtime/NetEndpoints.h"
#include "ScriptFacades/Facades.h"

namespace net
{
    class NetSession;

    // The run's record through which the facade reaches networking.
    using NetBinding = runtime::NetHandlerBook;

    // Longest text argument of a script RPC: a receiver drops a longer one, so a sender does not
    // send it (rpcText and rpcTextTo answer false and the session warns once).
    inline constexpr u32 kMaxRpcTextBytes = 1048576;

    // The argument of a script RPC, written after its id.
    enum class RpcArgKind : u8
    {
        None = 0,
        Number = 1,
        Text = 2,
    };

    class Net final : public core::Object
    {
    public:
        static constexpr const char* kReflectedName = "Net";
        static constexpr const char* kReflectedNamespace = "rtti::net";
        static void DescribeType(core::TypeBuilder<Net>& type);
        const core::TypeInfo* GetType() const override { return core::TypeInfoOf<Net>(); }

        static bool IsServer();
        static bool IsClient();
        static i32 PeerCount();
        static f64 NetworkTick();
        static f64 NetworkTimeMs();
        static bool CanHost() { return true; }
        static bool StartServer(i32 port);
        // startServer (port, maxPeersPerIp): players one address may have in this session (a NAT),
        // below 1 read as 1; the other settings are the endpoints' own.
        static bool StartServerWithCap(i32 port, i32 maxPeersPerIp);
        static bool StartDedicatedServer(i32 port);
        static bool Connect(core::WideString address, i32 port);
        static void Disconnect();
        static void WaitForReady(bool wait);
        // The senders answer whether the call was queued for every peer it goes to: false without
        // a session or a peer to send to, or when a peer's reliable queue is full (the sender is
        // slowed, not cut off: the same call is taken once the peer has acknowledged enough).
        static bool Ready();
        static bool Rpc(core::WideString name);
        static bool RpcNumber(core::WideString name, f64 value);
        static bool RpcText(core::WideString name, core::WideString text);
        static void On(core::WideString name, core::Ref<script::IScriptDelegate> handler);
        // OutOfMemory, making nothing, when the scene holds script::kMaxScriptSceneEntities.
        static core::Result<script::Entity> Spawn(core::Guid prefab, f32 x, f32 y, f32 z);
        static core::Result<script::Entity> SpawnFor(i32 player, core::Guid prefab, f32 x, f32 y, f32 z);
        static bool RpcTo(i32 player, core::WideString name);
        static bool RpcNumberTo(i32 player, core::WideString name, f64 value);
        static bool RpcTextTo(i32 player, core::WideString name, core::WideString text);
        static i32 LocalPlayer();
        static bool IsMine(script::Entity entity);
        static void OnJoin(core::Ref<script::IScriptDelegate> handler);
        static void OnLeave(core::Ref<script::IScriptDelegate> handler);
    };

    // The binding of the current run, or null.
    NetBinding* CurrentNetBinding();
    // The current run's session, or null.
    NetSession* CurrentNetSession();

    // A received script RPC's argument (a reader after the id) handed to the delegate; a cut-short
    // argument or a text over kMaxRpcTextBytes is dropped. Clients report sender 0.
    void InvokeRpcDelegate(const NetSession& session, script::IScriptDelegate& handler, u32 sender, WireReader& reader);
    // The join or leave delegate called with the peer id; nothing when the slot is empty.
    void InvokePeerDelegate(script::IScriptDelegate* join, script::IScriptDelegate* leave, bool joined, i32 peer);
    // Writes a script RPC's argument.
    void WriteRpcArgument(WireWriter& writer, RpcArgKind kind, f64 number, core::StringView text);

    // The server spawn of a networked prefab for the player (0 and below: the server).
    // OutOfMemory at script::kMaxScriptSceneEntities, as for the scene facade's spawns.
    core::Result<script::Entity> NetSpawn(i32 player, core::Guid prefab, f32 x, f32 y, f32 z);

    // Registers Net, its three delegate signatures and its facade name once per process.
    void RegisterNetFacade();
} // namespace net
