/*
 * Gives scripts asynchronous HTTP over the one client that the HttpClientSlot service hands out.
 * Calls arrive by two routes: the reflected get, post and send go through thunks that check raw
 * variants and charge the script ledger in SubmitScriptRequest, while the C++ methods of Http go
 * through Submit, which charges nothing. Both routes build requests with the same helpers and
 * return an id that Cancel accepts. Both also end in InvokeHttpHandler, which turns the response
 * into the three arguments of the script handler.
 */
#include "Runtime/Http.h"

#include "Core/Runtime/ServiceContext.h"
#include "Runtime/HttpClientSlot.h"
#include "ScriptFacades/Facades.h"

#include <mutex>

namespace runtime
{
    namespace
    {
        // Gives null when no slot service is registered or the slot has no client. Asking can also
        // create the client, since the slot makes it on first use.
        web::IHttpClient* CurrentClient()
        {
            HttpClientSlot* slot = core::QueryService<HttpClientSlot>();
            return slot != nullptr ? slot->Client() : nullptr;
        }

        // A script's open request in its run's ledger: given back when the last copy of the
        // request's completion is destroyed, however the request ended.
        class HeldScriptRequest final : public core::RefCounted
        {
        public:
            // Takes nothing from the ledger itself: TryTake must already have succeeded with this
            // same byte count, because the destructor gives back exactly that number and one
            // request.
            HeldScriptRequest(core::Ref<ScriptHttpLedger> ledger, usize bytes) : m_ledger(std::move(ledger)), m_bytes(bytes) {}
            ~HeldScriptRequest() { m_ledger->Give(m_bytes); }
            HeldScriptRequest(const HeldScriptRequest&) = delete;
            HeldScriptRequest& operator=(const HeldScriptRequest&) = delete;

        private:
            // A counted reference, so the ledger is still there for the give-back even when the
            // slot has gone before the last completion.
            core::Ref<ScriptHttpLedger> m_ledger;
            usize m_bytes;
        };

        // A handler argument: a counted IScriptDelegate, a null object, or nothing.
        bool IsDelegateArgument(const core::Variant& arg)
        {
            // Empty means the script wants no callback. DelegateOf turns it into a null reference,
            // which InvokeHttpHandler later ignores.
            if (arg.IsEmpty())
                return true;
            // The null test comes before the type test, so a null object passes whatever its type,
            // and IsA only decides for real objects.
            return arg.HoldsObject() &&
                   (arg.HeldObject() == nullptr || core::IsA(arg.Type(), core::TypeInfoOf<script::IScriptDelegate>()));
        }

        // Call it only on an argument that IsDelegateArgument accepted: the static casts check
        // nothing at run time.
        core::Ref<script::IScriptDelegate> DelegateOf(const core::Variant& arg)
        {
            if (arg.IsEmpty() || arg.HeldObject() == nullptr)
                return {};
            return core::Ref<script::IScriptDelegate>(
                static_cast<script::IScriptDelegate*>(static_cast<core::RefCounted*>(arg.HeldObject())));
        }

        // Strings first, the handler last.
        bool TextsThenHandler(core::Span<core::Variant> args, usize count)
        {
            // The size is compared first, so the handler is looked up only when it is in range.
            // Count must be at least 1.
            if (args.Size() != count || !IsDelegateArgument(args[count - 1]))
                return false;
            // Stops one short of the handler: with a count of 4, arguments 0, 1 and 2 must be
            // strings.
            for (usize i = 0; i + 1 < count; ++i)
            {
                if (!args[i].Is<core::WideString>())
                    return false;
            }
            return true;
        }

        // Adds up the sizes of count texts starting at first. Each of them must hold a string, so
        // the thunks call this only after TextsThenHandler has passed.
        usize TextBytes(core::Span<core::Variant> args, usize first, usize count)
        {
            usize bytes = 0;
            for (usize i = first; i < first + count; ++i)
                bytes += args[i].Get<core::WideString>().Size();
            return bytes;
        }

        // Copies one byte per string element and goes by the size, not by a terminator, so zero
        // bytes inside a body are kept.
        core::Array<u8> BytesOf(const core::WideString& text)
        {
            core::Array<u8> bytes;
            bytes.Resize(text.Size());
            for (usize i = 0; i < text.Size(); ++i)
                bytes[i] = static_cast<u8>(text.View()[i]);
            return bytes;
        }

        web::HttpRequest PostRequest(const core::WideString& url, const core::WideString& contentType, const core::WideString& body)
        {
            // Held in a named local so that the span stays valid for the whole call below.
            const core::Array<u8> bytes = BytesOf(body);
            return web::MakePostRequest(url.View(), contentType.View(), bytes.AsSpan());
        }

        // Shared by the thunk and by Http::Send, so both read the header text by the same rules; a
        // header line without a colon is left out of the request.
        web::HttpRequest SendRequest(core::WideString method, core::WideString url, const core::WideString& headers,
                                     const core::WideString& body)
        {
            web::HttpRequest request;
            request.method = std::move(method);
            request.url = std::move(url);
            request.headers = ParseScriptHeaders(headers.View());
            request.body = BytesOf(body);
            return request;
        }

        // Queues a script's request inside the kMaxScriptHttp* bounds: its head texts, its body,
        // and the requests and bytes the run's scripts already hold open (the engine's own
        // requests on the client never count). OutOfMemory, nothing queued, past any of them.
        core::Result<core::Variant> SubmitScriptRequest(usize headBytes, usize bodyBytes, web::HttpRequest (*make)(core::Span<core::Variant>),
                                                        core::Span<core::Variant> args)
        {
            // Head and body each have their own limit, and a size equal to the limit still passes.
            // This runs before the client lookup, so an oversized request fails even where there
            // is no client.
            if (headBytes > kMaxScriptHttpHeadBytes || bodyBytes > kMaxScriptHttpBodyBytes)
                return core::ErrorCode::OutOfMemory;
            // The slot itself is needed here, not just its client, because it also holds the
            // ledger.
            HttpClientSlot* slot = core::QueryService<HttpClientSlot>();
            web::IHttpClient* client = slot != nullptr ? slot->Client() : nullptr;
            // A missing client is not an error for the script: it gets id 0, its handler is never
            // called and the ledger stays untouched.
            if (client == nullptr)
                return core::Variant(i32(0));
            const usize held = headBytes + bodyBytes;
            // Taken only after the other checks, since a return between here and the token would
            // leave the counts raised for good.
            if (!slot->ScriptRequests()->TryTake(held, kMaxScriptHttpRequests, kMaxScriptHttpHeldBytes))
                return core::ErrorCode::OutOfMemory;
            // From here on the token owns the give-back, so no later path may call Give for this
            // request.
            core::Ref<HeldScriptRequest> token = core::MakeRef<HeldScriptRequest>(core::DefaultAllocator(), slot->ScriptRequests(), held);
            core::Ref<script::IScriptDelegate> handler = DelegateOf(args[args.Size() - 1]);
            // The completion never uses the token, but must capture it: without the capture, the
            // ledger entry would be given back when this function returns, while the request is
            // still open.
            const u64 id = client->Send(make(args), [handler, token](const web::HttpResponse& response) {
                InvokeHttpHandler(handler.Get(), response);
            });
            return core::Variant(static_cast<i32>(id));
        }

        // Expects url and handler. The object argument is ignored, and the url alone counts as
        // head bytes, with no body. The lambda captures nothing, which lets it convert to the
        // plain function pointer that SubmitScriptRequest takes.
        core::Result<core::Variant> GetThunk(core::ObjectRef, core::Span<core::Variant> args)
        {
            if (!TextsThenHandler(args, 2))
                return core::ErrorCode::InvalidArgument;
            return SubmitScriptRequest(TextBytes(args, 0, 1), 0, [](core::Span<core::Variant> a) {
                return web::MakeGetRequest(a[0].Get<core::WideString>().View());
            }, args);
        }

        // Expects url, contentType, body and handler. The first two count as head: a url of 20, a
        // content type of 10 and a body of 100 are checked as 30 and 100, and hold 130 in the
        // ledger.
        core::Result<core::Variant> PostThunk(core::ObjectRef, core::Span<core::Variant> args)
        {
            if (!TextsThenHandler(args, 4))
                return core::ErrorCode::InvalidArgument;
            return SubmitScriptRequest(TextBytes(args, 0, 2), TextBytes(args, 2, 1), [](core::Span<core::Variant> a) {
                return PostRequest(a[0].Get<core::WideString>(), a[1].Get<core::WideString>(), a[2].Get<core::WideString>());
            }, args);
        }

        // Expects method, url, headers, body and handler. The first three count together as head
        // bytes, so long header text uses up the same limit as the url.
        core::Result<core::Variant> SendThunk(core::ObjectRef, core::Span<core::Variant> args)
        {
            if (!TextsThenHandler(args, 5))
                return core::ErrorCode::InvalidArgument;
            return SubmitScriptRequest(TextBytes(args, 0, 3), TextBytes(args, 3, 1), [](core::Span<core::Variant> a) {
                return SendRequest(a[0].Get<core::WideString>(), a[1].Get<core::WideString>(), a[2].Get<core::WideString>(),
                                   a[3].Get<core::WideString>());
            }, args);
        }

        // The senders are described by hand: their last parameter is the script delegate type
        // itself, which is what the backends recognise as "any callable".
        void AddSender(core::TypeBuilder<Http>& type, const char* name, core::Span<const core::ParamInfo> params,
                       core::Result<core::Variant> (*invoke)(core::ObjectRef, core::Span<core::Variant>))
        {
            // The entry returns an i32, the request id, and its parameter count comes from the
            // span, so the table passed in must match what the thunk checks.
            type.MethodEntry(core::MethodInfo{name, &core::TypeInfoOf<i32>, nullptr, static_cast<u32>(params.Size()), true, 0, invoke,
                                              nullptr, core::OperatorKind::None, nullptr},
                             params);
        }
    } // namespace

    // Splits the text into lines at each newline and each line at its first colon. The text "A:
    // 1\r\nbad\nB:2" gives A with 1 and B with 2, and skips the middle line. Repeated names stay
    // separate entries, in the order written.
    core::Array<web::HttpHeader> ParseScriptHeaders(core::StringView text)
    {
        core::Array<web::HttpHeader> headers;
        usize start = 0;
        while (start < text.Size())
        {
            usize end = start;
            while (end < text.Size() && text[end] != '\n')
                ++end;
            core::StringView line = text.SubStr(start, end - start);
            // Steps over the newline. After a last line without one, start ends up past the size,
            // which ends the loop.
            start = end + 1;
            if (!line.IsEmpty() && line[line.Size() - 1] == '\r')
                line = line.SubStr(0, line.Size() - 1);
            // Only the first colon separates, so "Host: a:80" keeps "a:80" as its value.
            usize colon = 0;
            while (colon < line.Size() && line[colon] != ':')
                ++colon;
            if (colon == line.Size())
                continue;
            usize value = colon + 1;
            // Drops leading spaces only; tabs and trailing spaces stay in the value.
            while (value < line.Size() && line[value] == ' ')
                ++value;
            web::HttpHeader& header = headers.EmplaceBack();
            header.name = line.SubStr(0, colon);
            header.value = line.SubStr(value, line.Size() - value);
        }
        return headers;
    }

    // Both routes finish here. A null handler is valid and means that the response is dropped.
    void InvokeHttpHandler(script::IScriptDelegate* handler, const web::HttpResponse& response)
    {
        if (handler == nullptr)
            return;
        const core::Span<const u8> body = response.Body();
        // The order of status, body and error must match the delegate signature that
        // RegisterHttpScriptType registers. The body is built from pointer and size, so a zero
        // byte does not cut it short.
        core::Variant args[3] = {core::Variant(static_cast<i32>(response.status)),
                                 core::Variant(core::WideString(core::StringView(reinterpret_cast<const char*>(body.Data()), body.Size()))),
                                 core::Variant(response.error)};
        // A script fault shows in the result, which the backend has reported already.
        static_cast<void>(handler->Invoke(core::Span<core::Variant>(args, 3)));
    }

    // The route for C++ callers: no size limits and no ledger entry. Without a client it returns 0
    // and the handler is never called.
    i32 Http::Submit(web::HttpRequest&& request, core::Ref<script::IScriptDelegate> handler)
    {
        web::IHttpClient* client = CurrentClient();
        if (client == nullptr)
            return 0;
        // The completion keeps the handler alive until it has run, been cancelled or been dropped.
        const u64 id = client->Send(std::move(request), [handler](const web::HttpResponse& response) {
            InvokeHttpHandler(handler.Get(), response);
        });
        return static_cast<i32>(id);
    }

    i32 Http::Get(core::WideString url, core::Ref<script::IScriptDelegate> handler)
    {
        return Submit(web::MakeGetRequest(url.View()), std::move(handler));
    }

    i32 Http::Post(core::WideString url, core::WideString contentType, core::WideString body, core::Ref<script::IScriptDelegate> handler)
    {
        return Submit(PostRequest(url, contentType, body), std::move(handler));
    }

    i32 Http::Send(core::WideString method, core::WideString url, core::WideString headers, core::WideString body,
                   core::Ref<script::IScriptDelegate> handler)
    {
        return Submit(SendRequest(std::move(method), std::move(url), headers, body), std::move(handler));
    }

    void Http::Cancel(i32 id)
    {
        // Id 0 is what a call without a client returned, so cancelling it does nothing. Negative
        // ids must stop here too, as the cast below would turn -1 into the largest u64.
        if (id <= 0)
            return;
        if (web::IHttpClient* client = CurrentClient())
            client->Cancel(static_cast<u64>(id));
    }

    void Http::DescribeType(core::TypeBuilder<Http>& type)
    {
        using P = core::ParamInfo;
        // The order and number of entries in these tables must agree with the indexes and counts
        // used in the thunks: 2 for get, 4 for post and 5 for send. Being static, they stay valid
        // after this function returns.
        static const P kGet[] = {{&core::TypeInfoOf<core::WideString>, "url"}, {&core::TypeInfoOf<script::IScriptDelegate>, "handler"}};
        static const P kPost[] = {{&core::TypeInfoOf<core::WideString>, "url"},
                                  {&core::TypeInfoOf<core::WideString>, "contentType"},
                                  {&core::TypeInfoOf<core::WideString>, "body"},
                                  {&core::TypeInfoOf<script::IScriptDelegate>, "handler"}};
        static const P kSend[] = {{&core::TypeInfoOf<core::WideString>, "method"},
                                  {&core::TypeInfoOf<core::WideString>, "url"},
                                  {&core::TypeInfoOf<core::WideString>, "headers"},
                                  {&core::TypeInfoOf<core::WideString>, "body"},
                                  {&core::TypeInfoOf<script::IScriptDelegate>, "handler"}};
        type.Base<core::Object>();
        AddSender(type, "get", core::Span<const P>(kGet, 2), &GetThunk);
        AddSender(type, "post", core::Span<const P>(kPost, 4), &PostThunk);
        AddSender(type, "send", core::Span<const P>(kSend, 5), &SendThunk);
        // Cancel takes a plain integer, so it needs no hand-written entry.
        type.Method<&Http::Cancel>("cancel", "id").Creator(core::CreatorOf<Http>());
    }

    void RegisterHttpScriptType()
    {
        // Makes repeated or concurrent calls register once; a caller that arrives during the first
        // run waits until it is done.
        static std::once_flag once;
        std::call_once(once, [] {
            core::RegisterType<Http>(core::kRuntimeOwnerId);
            script::RegisterScriptDelegateSignature("void HttpHandler(int status, const string &in body, const string &in error)");
            script::RegisterFacadeName("Http");
        });
    }
} // namespace runtime
