#pragma once
// The Http script API: static functions that start requests on the calling run's HTTP client
// (found through the current context) and call a script handler with each result during a later
// frame. Outside a run's script call no client is reached: the senders return 0.

#include "Core/Object.h"
#include "Core/Reflection/Reflection.h"
#include "Core/Text/String.h"
#include "Script/ScriptBackend.h"
#include "Web/ByteStream.h"
#include "Web/HttpClient.h"

namespace runtime
{
    // What one script call may ask of the run's HTTP client. Past a bound the script's call is
    // refused (OutOfMemory: the script reads "'post' refused: it is over its cap") and nothing is
    // queued; the C++ functions below are not bound.
    // The texts that go into the request's head (method, URL, header lines, content type): half a
    // reader's head limit (web::kMaxHttpHeadBytes), leaving room for the lines the client adds.
    inline constexpr usize kMaxScriptHttpHeadBytes = web::kMaxHttpHeadBytes / 2;
    // A body: with its head it fits what a connection holds unsent (web::kMaxUnsentBytes), the
    // most the client can send at all.
    inline constexpr usize kMaxScriptHttpBodyBytes = web::kMaxUnsentBytes - web::kMaxHttpHeadBytes;
    // Requests the run's scripts hold open at once (they run one at a time, so more only wait);
    // the engine's own requests on the client do not count.
    inline constexpr u64 kMaxScriptHttpRequests = 64;
    // Bytes of head texts and bodies the run's scripts hold in open requests together: four
    // requests of the largest body, where 64 of them could hold half a gigabyte. A request gives
    // its bytes back when it ends (answered, failed, cancelled or dropped with the client).
    inline constexpr usize kMaxScriptHttpHeldBytes = usize(32) << 20;

    class Http final : public core::Object
    {
        CORE_REFLECTED_OBJECT(Http, "rtti::http")

        // Each returns the request id, or 0 when no client was reached (the handler never runs).
        static i32 Get(core::WideString url, core::Ref<script::IScriptDelegate> handler);
        static i32 Post(core::WideString url, core::WideString contentType, core::WideString body,
                        core::Ref<script::IScriptDelegate> handler);
        // `headers` holds "Name: value" lines split at '\n' (one '\r' before it dropped).
        static i32 Send(core::WideString method, core::WideString url, core::WideString headers, core::WideString body,
                        core::Ref<script::IScriptDelegate> handler);
        // Forgets the request; its handler never runs. Nothing for ids of 0 or below.
        static void Cancel(i32 id);
        // Queues the request on the run's client; the common last step of the senders.
        static i32 Submit(web::HttpRequest&& request, core::Ref<script::IScriptDelegate> handler);
    };

    // Calls the handler (when not null) with the status, the body bytes and the error text.
    void InvokeHttpHandler(script::IScriptDelegate* handler, const web::HttpResponse& response);
    // The headers of a script's header text, in order (see Http::Send).
    core::Array<web::HttpHeader> ParseScriptHeaders(core::StringView text);
    // Registers Http, its handler signature and its facade name (once per process, thread-safe).
    void RegisterHttpScriptType();
} // namespace runtime
