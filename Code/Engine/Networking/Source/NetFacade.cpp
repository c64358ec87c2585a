// The Net script facade: its reflected record, the bodies of its methods, receiving script RPCs
// and peer events, and the networked spawn.

#include "Networking/NetFacade.h"

#include "Core/Log.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Core/Runtime/ServiceContext.h"
#include "Networking/NetSession.h"
#include "Networking/NetworkComponents.h"
#include "Scene/Prefabs.h"
#include "Scene/Scene.h"

#include <cstring>

namespace net
{
    namespace
    {
        // The answer for a spawn that could not be made but is no error. NetSpawn returns it as a
        // value, so the script gets an entity that names nothing, while an error code would fail
        // the call itself.
        script::Entity InvalidEntity()
        {
            return script::Entity{scene::SceneHandle(), scene::EntityHandle::Invalid()};
        }

        // Keeps the low 16 bits, so a port outside the range wraps and is not refused: 65537
        // becomes 1 and -1 becomes 65535. Going through u32 first keeps the masking on an unsigned
        // value.
        u16 LowPort(i32 port) { return static_cast<u16>(static_cast<u32>(port) & 0xFFFFu); }

        // A text its receiver would drop (over kMaxRpcTextBytes) is not sent at all: the call
        // answers false, as for a full queue, and the session says so once.
        bool TextTooLong(NetSession& session, RpcArgKind kind, core::StringView name, core::StringView text)
        {
            // The limit itself still passes, as it does in InvokeRpcDelegate, which drops a text
            // when its length is greater than kMaxRpcTextBytes. The two tests must keep agreeing,
            // or a text would be sent that the receiver then ignores.
            if (kind != RpcArgKind::Text || text.Size() <= kMaxRpcTextBytes)
                return false;
            if (session.FirstRefusedRpcText())
                core::Log(core::LogLevel::Warning, "Net",
                          "RPC '{}': a text of {} B is over the {} B a receiver takes; not sent (told once a session)",
                          name, u64(text.Size()), kMaxRpcTextBytes);
            return true;
        }

        // The shared body of rpc, rpcNumber and rpcText. A client sends to the server, a server to
        // each of its members. Both number and text are passed along, and kind decides which one
        // is written. True means that the transport took the message, not that it has arrived.
        bool SendRpc(core::StringView name, RpcArgKind kind, f64 number, core::StringView text)
        {
            NetSession* session = CurrentNetSession();
            if (session == nullptr || TextTooLong(*session, kind, name, text))
                return false;
            // The writer owns a copy of the text, so what it writes does not depend on how long
            // the caller's view stays valid.
            core::WideString copy(text);
            RpcRegistry::ArgumentWriter write = [kind, number, copy = std::move(copy)](WireWriter& writer) {
                WriteRpcArgument(writer, kind, number, copy.View());
            };
            SessionTransport& transport = session->Transport();
            // With no member there is nobody to receive the call, and the script reads false
            // instead of the outcome of a send to no one. A transport that is neither client nor
            // server is refused too, since the choice below takes everything that is not a client
            // for a server.
            if (transport.MemberCount() == 0 || (!transport.IsClient() && !transport.IsServer()))
                return false;
            const core::ErrorCode sent = transport.IsClient()
                                             ? RpcRegistry::SendTo(transport, transport.ServerPeer(), name, write, SendMode::Reliable)
                                             : RpcRegistry::SendToAll(transport, name, write, SendMode::Reliable);
            return sent == core::ErrorCode::Ok;
        }

        // The server's call to one player, whose number is the peer id. Number 0 is the server
        // itself (see LocalPlayer), so it is refused along with the negatives, before the cast to
        // u32 could turn -1 into 4294967295.
        bool SendRpcTo(i32 player, core::StringView name, RpcArgKind kind, f64 number, core::StringView text)
        {
            NetSession* session = CurrentNetSession();
            if (session == nullptr || player <= 0 || !session->Transport().IsServer() || TextTooLong(*session, kind, name, text))
                return false;
            SessionTransport& transport = session->Transport();
            // The player is looked up among the present members first: a number that belongs to
            // none of them, for instance a player who has left, falls out of the loop and answers
            // false without a send.
            for (const SessionMember& member : transport.Members())
            {
                if (member.peer != static_cast<u32>(player))
                    continue;
                core::WideString copy(text);
                RpcRegistry::ArgumentWriter write = [kind, number, copy = std::move(copy)](WireWriter& writer) {
                    WriteRpcArgument(writer, kind, number, copy.View());
                };
                // A full queue is told once by the transport's Warning; the script reads false.
                return RpcRegistry::SendTo(transport, member.peer, name, write, SendMode::Reliable) == core::ErrorCode::Ok;
            }
            return false;
        }

        // A handler argument: a counted IScriptDelegate, a null object, or nothing.
        bool IsDelegateArgument(const core::Variant& arg)
        {
            if (arg.IsEmpty())
                return true;
            // A null object passes whatever its declared type; the type is checked just when there
            // is an object. The thunks must call this before DelegateOf, which casts without
            // looking.
            return arg.HoldsObject() &&
                   (arg.HeldObject() == nullptr || core::IsA(arg.Type(), core::TypeInfoOf<script::IScriptDelegate>()));
        }

        // Turns both accepted forms of "no handler", an empty variant and a null object, into an
        // empty reference. The casts are static, so the argument must already have passed
        // IsDelegateArgument.
        core::Ref<script::IScriptDelegate> DelegateOf(const core::Variant& arg)
        {
            if (arg.IsEmpty() || arg.HeldObject() == nullptr)
                return {};
            return core::Ref<script::IScriptDelegate>(
                static_cast<script::IScriptDelegate*>(static_cast<core::RefCounted*>(arg.HeldObject())));
        }

        // Checks the untyped arguments that a script call brings, then calls the typed method.
        // Net::On says nothing when there are no endpoints, so the script sees a successful call
        // in that case too.
        core::Result<core::Variant> OnThunk(core::ObjectRef, core::Span<core::Variant> args)
        {
            if (args.Size() != 2 || !args[0].Is<core::WideString>() || !IsDelegateArgument(args[1]))
                return core::ErrorCode::InvalidArgument;
            Net::On(args[0].Get<core::WideString>(), DelegateOf(args[1]));
            return core::Variant();
        }

        // One body serves onJoin and onLeave. The setter is a template argument, so each
        // instantiation is a plain function with the signature that MethodInfo takes, and needs no
        // captured state.
        template <void (*Set)(core::Ref<script::IScriptDelegate>)>
        core::Result<core::Variant> PeerHandlerThunk(core::ObjectRef, core::Span<core::Variant> args)
        {
            if (args.Size() != 1 || !IsDelegateArgument(args[0]))
                return core::ErrorCode::InvalidArgument;
            Set(DelegateOf(args[0]));
            return core::Variant();
        }

        // The spawns answer a Result, so that a refusal at the scene's entity cap reaches the
        // script as the call's error ("'spawn' refused: it is over its cap").
        core::Result<core::Variant> SpawnAnswer(core::Result<script::Entity>&& made)
        {
            // An error alone becomes a failed call. InvalidEntity is a value like any other and
            // reaches the script as the method's result.
            if (!made.HasValue())
                return made.Error();
            return core::Variant(made.Value());
        }

        core::Result<core::Variant> SpawnThunk(core::ObjectRef, core::Span<core::Variant> args)
        {
            // The count is tested before the types, so the Unbox calls below read indexes that are
            // known to exist and types that are known to match.
            if (args.Size() != 4 || !core::ArgsMatch<core::Guid, f32, f32, f32>(args))
                return core::ErrorCode::InvalidArgument;
            return SpawnAnswer(Net::Spawn(core::detail::Unbox<core::Guid>(args[0]), core::detail::Unbox<f32>(args[1]),
                                          core::detail::Unbox<f32>(args[2]), core::detail::Unbox<f32>(args[3])));
        }

        core::Result<core::Variant> SpawnForThunk(core::ObjectRef, core::Span<core::Variant> args)
        {
            // The player comes first and moves the other arguments up by one, in the order of
            // kSpawnParams. A change to either list has to be made in both.
            if (args.Size() != 5 || !core::ArgsMatch<i32, core::Guid, f32, f32, f32>(args))
                return core::ErrorCode::InvalidArgument;
            return SpawnAnswer(Net::SpawnFor(core::detail::Unbox<i32>(args[0]), core::detail::Unbox<core::Guid>(args[1]),
                                             core::detail::Unbox<f32>(args[2]), core::detail::Unbox<f32>(args[3]),
                                             core::detail::Unbox<f32>(args[4])));
        }

        // The entry names script::Entity as the return type, although the C++ methods return a
        // Result: SpawnAnswer has unwrapped it by then. The parameter count comes from the span,
        // so its length must equal the count that the thunk tests, 4 for spawn and 5 for spawnFor.
        void AddSpawnMethod(core::TypeBuilder<Net>& type, const char* name, core::Span<const core::ParamInfo> params,
                            core::Result<core::Variant> (*invoke)(core::ObjectRef, core::Span<core::Variant>))
        {
            type.MethodEntry(core::MethodInfo{name, &core::TypeInfoOf<script::Entity>, nullptr, static_cast<u32>(params.Size()), true, 0,
                                              invoke, nullptr, core::OperatorKind::None, nullptr},
                             params);
        }

        // The handler methods are described by hand: their parameter is the script delegate type
        // itself, which is what the backends recognise as "any callable".
        void AddHandlerMethod(core::TypeBuilder<Net>& type, const char* name, core::Span<const core::ParamInfo> params,
                              core::Result<core::Variant> (*invoke)(core::ObjectRef, core::Span<core::Variant>))
        {
            // The null after the name stands where AddSpawnMethod gives the return type: these
            // methods return nothing, and their thunks answer an empty Variant.
            type.MethodEntry(core::MethodInfo{name, nullptr, nullptr, static_cast<u32>(params.Size()), true, 0, invoke, nullptr,
                                              core::OperatorKind::None, nullptr},
                             params);
        }

        // The script constructor: a Net object, which carries nothing but its reference count.
        core::Result<core::Variant> MakeNet(core::Span<core::Variant> args)
        {
            if (args.Size() != 0)
                return core::ErrorCode::InvalidArgument;
            // The object holds no session. The facade's methods look the session up on each call,
            // so a Net made before a session opens also works with one that is opened later.
            core::Ref<Net> net(core::MakeRef<Net>(core::DefaultAllocator()));
            return core::Variant(net, core::TypeInfoOf<Net>());
        }
    } // namespace

    // Looks the binding up anew on each call instead of keeping a pointer. It can be null, and the
    // callers here test for that before they use it.
    NetBinding* CurrentNetBinding()
    {
        return core::QueryService<NetBinding>();
    }

    // Goes from the binding to its endpoints and from there to the session, and answers null when
    // a link is missing. The dynamic_cast passes a null session on as null and also gives null for
    // a session of another class, so callers need one test.
    NetSession* CurrentNetSession()
    {
        NetBinding* binding = CurrentNetBinding();
        if (binding == nullptr || binding->endpoints == nullptr)
            return nullptr;
        return dynamic_cast<NetSession*>(binding->endpoints->Session());
    }

    // Writes the form that InvokeRpcDelegate reads back, so the two must change together: one byte
    // for the kind, then the 64 bits of a number, or a text's length followed by its bytes. Other
    // kinds write nothing more, so a number takes 1 + 8 = 9 bytes.
    void WriteRpcArgument(WireWriter& writer, RpcArgKind kind, f64 number, core::StringView text)
    {
        writer.WriteU8(static_cast<u8>(kind));
        if (kind == RpcArgKind::Number)
        {
            u64 bits;
            // Copies the bit pattern, so the value arrives exactly as it was, with negative zero
            // and NaN kept. A cast between the pointer types would break the aliasing rules.
            std::memcpy(&bits, &number, sizeof(bits));
            writer.WriteU64(bits);
        }
        else if (kind == RpcArgKind::Text)
        {
            // The senders in this file have already refused a text over kMaxRpcTextBytes
            // (TextTooLong). Another caller must keep the size within a u32 itself.
            writer.WriteVarUint(static_cast<u32>(text.Size()));
            writer.WriteBytes(core::Span<const u8>(reinterpret_cast<const u8*>(text.Data()), text.Size()));
        }
    }

    // Reads the argument from the wire and calls the handler once all of it has been read. A
    // message that ends early is dropped without a call. A kind that is neither Number nor Text
    // reads nothing more, and the handler gets the sender alone.
    void InvokeRpcDelegate(const NetSession& session, script::IScriptDelegate& handler, u32 sender, WireReader& reader)
    {
        // On a client the sender is given as 0, the number that LocalPlayer gives for the server.
        // On a server it is the id of the peer, which a script can pass straight to rpcTo as the
        // player.
        const i32 from = session.Transport().IsClient() ? 0 : static_cast<i32>(sender);
        const u8 kind = reader.ReadU8();
        if (!reader.Ok())
            return;
        // The second slot stays empty until an argument has been read; count tells how many of the
        // two are handed to the script.
        core::Variant args[2] = {core::Variant(from), core::Variant()};
        usize count = 1;
        if (kind == static_cast<u8>(RpcArgKind::Number))
        {
            const u64 bits = reader.ReadU64();
            f64 value;
            std::memcpy(&value, &bits, sizeof(value));
            args[1] = core::Variant(value);
            count = 2;
        }
        else if (kind == static_cast<u8>(RpcArgKind::Text))
        {
            const u32 length = reader.ReadSize();
            // The length comes from the other side, so it is checked before the array is sized by
            // it. Without this a short message could ask for a huge allocation.
            if (!reader.Ok() || length > kMaxRpcTextBytes)
                return;
            core::Array<u8> bytes;
            bytes.Resize(length);
            // An empty text has no bytes to read but still counts as an argument: the handler gets
            // the sender and an empty text, not the sender alone.
            if (length != 0)
                reader.ReadBytes(core::Span<u8>(bytes.Data(), length));
            args[1] = core::Variant(core::WideString(core::StringView(reinterpret_cast<const char*>(bytes.Data()), length)));
            count = 2;
        }
        // Catches a number or a text that was cut short. The variants are already built by now,
        // but no script code has run with them.
        if (!reader.Ok())
            return;
        // The result is dropped, so an error returned by one handler does not stop the dispatch of
        // the messages after it.
        static_cast<void>(handler.Invoke(core::Span<core::Variant>(args, count)));
    }

    // Either handler may be null, since a script can set one without the other; the event then
    // passes silently.
    void InvokePeerDelegate(script::IScriptDelegate* join, script::IScriptDelegate* leave, bool joined, i32 peer)
    {
        script::IScriptDelegate* handler = joined ? join : leave;
        if (handler == nullptr)
            return;
        core::Variant argument(peer);
        static_cast<void>(handler->Invoke(core::Span<core::Variant>(&argument, 1)));
    }

    // Shared by spawn and spawnFor. What cannot be done here (no session, not the server, no
    // scene, no prefab) answers an invalid entity, and the entity cap answers an error. The prefab
    // is placed at x, y, z without rotation and without a parent.
    core::Result<script::Entity> NetSpawn(i32 player, core::Guid prefab, f32 x, f32 y, f32 z)
    {
        NetSession* session = CurrentNetSession();
        if (session == nullptr || !session->Transport().IsServer() || session->Scene() == nullptr)
            return InvalidEntity();
        scene::Scene* owner = session->Scene();
        // A script's spawn makes entities as Scene.createEntity does: the scene's cap holds for it.
        if (owner->EntityCount() >= script::kMaxScriptSceneEntities)
            return core::ErrorCode::OutOfMemory;
        if (prefab == core::Guid())
            return InvalidEntity();
        scene::ScenePrefabSystem* prefabs = owner->GetSystem<scene::ScenePrefabSystem>();
        if (prefabs == nullptr)
            return InvalidEntity();
        // Taken before the spawn, so that afterwards it can tell whether the scene is still there.
        const scene::SceneHandle handle = scene::Scene::HandleOf(owner);
        const scene::EntityHandle root =
            prefabs->Spawn(prefab, core::Float3(x, y, z), core::Quaternion(0.0f, 0.0f, 0.0f, 1.0f), scene::EntityHandle::Invalid());
        // The order matters: the handle must still resolve to the same scene before owner is
        // dereferenced by IsAlive. If the spawn ended with the scene or the root destroyed, the
        // script gets an invalid entity and nothing is registered.
        if (root.index == scene::EntityHandle::kInvalidIndex || handle.Resolve() != owner || !owner->IsAlive(root))
            return InvalidEntity();
        // Enters the root in the session's net ids, together with its prefab and owner. A positive
        // player becomes the owner; 0 and negatives become 0, the server, so spawnFor(-3, ...)
        // makes an entity that isMine answers true for on the server. The player is not looked up
        // among the members.
        RegisterNetworkedSpawn(session->Replication().Ids(), *owner, root, prefab, player > 0 ? static_cast<u32>(player) : 0u);
        return script::Entity{handle, root};
    }

    // Answers false without a session, as isClient does, so a script that reads false from both
    // has no running session.
    bool Net::IsServer()
    {
        NetSession* session = CurrentNetSession();
        return session != nullptr && session->Transport().IsServer();
    }

    bool Net::IsClient()
    {
        NetSession* session = CurrentNetSession();
        return session != nullptr && session->Transport().IsClient();
    }

    i32 Net::PeerCount()
    {
        NetSession* session = CurrentNetSession();
        return session != nullptr ? static_cast<i32>(session->Transport().MemberCount()) : 0;
    }

    // A script number is an f64, which holds whole ticks exactly up to 2^53.
    f64 Net::NetworkTick()
    {
        NetSession* session = CurrentNetSession();
        return session != nullptr ? static_cast<f64>(session->Transport().NetworkTick()) : 0.0;
    }

    f64 Net::NetworkTimeMs()
    {
        NetSession* session = CurrentNetSession();
        return session != nullptr ? session->Transport().NetworkTimeMs() : 0.0;
    }

    // Goes to the endpoints and not to a session, because there need not be one yet. The second
    // argument is what sets this apart from startDedicatedServer.
    bool Net::StartServer(i32 port)
    {
        NetBinding* binding = CurrentNetBinding();
        return binding != nullptr && binding->endpoints != nullptr && binding->endpoints->StartServer(LowPort(port), false);
    }

    bool Net::StartServerWithCap(i32 port, i32 maxPeersPerIp)
    {
        NetBinding* binding = CurrentNetBinding();
        if (binding == nullptr || binding->endpoints == nullptr)
            return false;
        // Starts from the endpoints' own settings and changes one field of a local copy, so the
        // other settings stay as configured and the cap holds for this start alone.
        runtime::NetSessionSettings settings = binding->endpoints->SessionSettings();
        // A cap under one would admit nobody, so 0 and -5 both become 1.
        settings.maxPeersPerIp = maxPeersPerIp < 1 ? 1 : maxPeersPerIp;
        return binding->endpoints->StartServer(LowPort(port), false, settings);
    }

    bool Net::StartDedicatedServer(i32 port)
    {
        NetBinding* binding = CurrentNetBinding();
        return binding != nullptr && binding->endpoints != nullptr && binding->endpoints->StartServer(LowPort(port), true);
    }

    bool Net::Connect(core::WideString address, i32 port)
    {
        NetBinding* binding = CurrentNetBinding();
        return binding != nullptr && binding->endpoints != nullptr && binding->endpoints->Connect(address.View(), LowPort(port));
    }

    void Net::Disconnect()
    {
        NetBinding* binding = CurrentNetBinding();
        if (binding != nullptr && binding->endpoints != nullptr)
            binding->endpoints->Stop();
    }

    // The setting belongs to the open session, so a call made before the server has started does
    // nothing. HandleEvent looks at it when a peer connects, so peers that are already in are not
    // held back by it.
    void Net::WaitForReady(bool wait)
    {
        if (NetSession* session = CurrentNetSession())
            session->SetWaitForReady(wait);
    }

    // Tells the server that this client can take snapshots. It is false on a server, without a
    // session, while no member is there yet, or when the marker could not be queued; a script can
    // then try again.
    bool Net::Ready()
    {
        NetSession* session = CurrentNetSession();
        return session != nullptr && session->SendReadyMarker();
    }

    // The 0.0 and the empty text fill parameters that WriteRpcArgument does not write for this
    // kind.
    bool Net::Rpc(core::WideString name) { return SendRpc(name.View(), RpcArgKind::None, 0.0, {}); }
    bool Net::RpcNumber(core::WideString name, f64 value) { return SendRpc(name.View(), RpcArgKind::Number, value, {}); }
    bool Net::RpcText(core::WideString name, core::WideString text)
    {
        return SendRpc(name.View(), RpcArgKind::Text, 0.0, text.View());
    }
    // The forms with a player go through SendRpcTo and so work on the server alone; on a client
    // they answer false.
    bool Net::RpcTo(i32 player, core::WideString name) { return SendRpcTo(player, name.View(), RpcArgKind::None, 0.0, {}); }
    bool Net::RpcNumberTo(i32 player, core::WideString name, f64 value)
    {
        return SendRpcTo(player, name.View(), RpcArgKind::Number, value, {});
    }
    bool Net::RpcTextTo(i32 player, core::WideString name, core::WideString text)
    {
        return SendRpcTo(player, name.View(), RpcArgKind::Text, 0.0, text.View());
    }

    // The handler is handed to the endpoints, so a script can register it before a session is
    // open. An empty handler is ignored here and does not take an earlier one away.
    void Net::On(core::WideString name, core::Ref<script::IScriptDelegate> handler)
    {
        NetBinding* binding = CurrentNetBinding();
        if (binding == nullptr || binding->endpoints == nullptr || !handler)
            return;
        binding->endpoints->On(name.View(), std::move(handler));
    }

    // Unlike On, this passes an empty handler on to the endpoints, so what a null means is decided
    // there.
    void Net::OnJoin(core::Ref<script::IScriptDelegate> handler)
    {
        NetBinding* binding = CurrentNetBinding();
        if (binding != nullptr && binding->endpoints != nullptr)
            binding->endpoints->OnJoin(std::move(handler));
    }

    void Net::OnLeave(core::Ref<script::IScriptDelegate> handler)
    {
        NetBinding* binding = CurrentNetBinding();
        if (binding != nullptr && binding->endpoints != nullptr)
            binding->endpoints->OnLeave(std::move(handler));
    }

    // Player 0 makes the server the owner.
    core::Result<script::Entity> Net::Spawn(core::Guid prefab, f32 x, f32 y, f32 z) { return NetSpawn(0, prefab, x, y, z); }
    core::Result<script::Entity> Net::SpawnFor(i32 player, core::Guid prefab, f32 x, f32 y, f32 z)
    {
        return NetSpawn(player, prefab, x, y, z);
    }

    // The number by which entity owners and RPC players are known: 0 for the server, the peer id
    // for a client, and -1 without a session or while the client has no id yet.
    i32 Net::LocalPlayer()
    {
        NetSession* session = CurrentNetSession();
        if (session == nullptr)
            return -1;
        if (session->Transport().IsServer())
            return 0;
        const u32 id = session->Transport().LocalPeerId();
        return id == 0 ? -1 : static_cast<i32>(id);
    }

    // Compares the entity's owner with LocalPlayer. After spawnFor(3, ...) it is true on the
    // client whose number is 3 and false elsewhere. An entity that is gone, or one without a
    // NetworkComponent, belongs to nobody.
    bool Net::IsMine(script::Entity entity)
    {
        scene::Scene* owner = entity.scene.Resolve();
        if (owner == nullptr || !owner->IsAlive(entity.entity))
            return false;
        // The storage is looked up by the type of NetworkComponent, which is what makes the static
        // cast right. A scene without that storage gives null, and the next line tests for it.
        auto* storage = static_cast<scene::ComponentStorage<NetworkComponent>*>(owner->FindStorage(core::TypeInfoOf<NetworkComponent>()));
        const NetworkComponent* c = storage != nullptr ? storage->Get(entity.entity) : nullptr;
        const i32 local = LocalPlayer();
        // The test for a negative number must come before the cast: -1 would become 4294967295 and
        // be compared as if it were an owner.
        return c != nullptr && local >= 0 && c->owner == static_cast<u32>(local);
    }

    // Gives the methods the names that scripts call them by. Those whose arguments or results need
    // a thunk are added through the two helpers, between the ones that the builder can describe
    // itself.
    void Net::DescribeType(core::TypeBuilder<Net>& type)
    {
        type.Base<core::Object>()
            .Method<&Net::IsServer>("isServer")
            .Method<&Net::IsClient>("isClient")
            .Method<&Net::PeerCount>("peerCount")
            .Method<&Net::NetworkTick>("networkTick")
            .Method<&Net::NetworkTimeMs>("networkTimeMs")
            .Method<&Net::CanHost>("canHost")
            .Method<&Net::StartServer>("startServer")
            .Method<&Net::StartDedicatedServer>("startDedicatedServer")
            .Method<&Net::Connect>("connect")
            .Method<&Net::Disconnect>("disconnect")
            .Method<&Net::WaitForReady>("waitForReady", "wait")
            .Method<&Net::Ready>("ready")
            .Method<&Net::Rpc>("rpc")
            .Method<&Net::RpcNumber>("rpcNumber")
            .Method<&Net::RpcText>("rpcText");
        // Static, so that the spans made from these tables still point at something after this
        // function has returned.
        static const core::ParamInfo kOnParams[] = {{&core::TypeInfoOf<core::WideString>, "name"},
                                                    {&core::TypeInfoOf<script::IScriptDelegate>, "handler"}};
        static const core::ParamInfo kHandlerParam[] = {{&core::TypeInfoOf<script::IScriptDelegate>, "handler"}};
        AddHandlerMethod(type, "on", core::Span<const core::ParamInfo>(kOnParams, 2), &OnThunk);
        static const core::ParamInfo kSpawnParams[] = {{&core::TypeInfoOf<i32>, "player"},
                                                       {&core::TypeInfoOf<core::Guid>, "prefab"},
                                                       {&core::TypeInfoOf<f32>, "x"},
                                                       {&core::TypeInfoOf<f32>, "y"},
                                                       {&core::TypeInfoOf<f32>, "z"}};
        // Skips the first entry, the player: spawn takes the last four parameters of the table and
        // spawnFor all five.
        AddSpawnMethod(type, "spawn", core::Span<const core::ParamInfo>(kSpawnParams + 1, 4), &SpawnThunk);
        AddSpawnMethod(type, "spawnFor", core::Span<const core::ParamInfo>(kSpawnParams, 5), &SpawnForThunk);
        type.Method<&Net::RpcTo>("rpcTo", "player", "")
            .Method<&Net::RpcNumberTo>("rpcNumberTo", "player", "", "")
            .Method<&Net::RpcTextTo>("rpcTextTo", "player", "", "")
            .Method<&Net::LocalPlayer>("localPlayer")
            .Method<&Net::IsMine>("isMine", "entity");
        AddHandlerMethod(type, "onJoin", core::Span<const core::ParamInfo>(kHandlerParam, 1), &PeerHandlerThunk<&Net::OnJoin>);
        AddHandlerMethod(type, "onLeave", core::Span<const core::ParamInfo>(kHandlerParam, 1), &PeerHandlerThunk<&Net::OnLeave>);
        // After the others, so that theirs keep their places: startServer with a host cap.
        type.Method<&Net::StartServerWithCap>("startServerWithCap", "port", "maxPeersPerIp").OverloadedName("startServer");
        // No parameters, which is what MakeNet checks for.
        type.ConstructorEntry(core::ConstructorInfo{nullptr, 0, &MakeNet});
    }

    void RegisterNetFacade()
    {
        // The initialiser of a local static runs once, even with several threads, so calling this
        // again registers nothing twice.
        static const bool registered = [] {
            script::RegisterScriptFacadeTypes();
            core::TypeRegistry::Get().Register(const_cast<core::TypeInfo*>(core::TypeInfoOf<Net>()), core::kRuntimeOwnerId);
            // The three signatures mirror the argument lists that InvokeRpcDelegate builds: the
            // sender alone, with a number, or with a text. Join and leave handlers get one int and
            // so fit the first.
            script::RegisterScriptDelegateSignature("void NetHandler(int sender)");
            script::RegisterScriptDelegateSignature("void NetNumberHandler(int sender, double value)");
            script::RegisterScriptDelegateSignature("void NetTextHandler(int sender, const string &in text)");
            script::RegisterFacadeName("Net");
            return true;
        }();
        static_cast<void>(registered);
    }
} // namespace net
