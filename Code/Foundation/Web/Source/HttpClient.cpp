/*
 * Runs HTTP requests one at a time on a worker thread and hands their results to the owner
 * whenever it calls Poll. Send queues a request, WorkerLoop takes it, Perform follows its
 * redirects and Exchange carries out each hop on a new connection; results return as events that
 * Poll dispatches. m_mutex guards what both threads touch. The stream handlers, the dispatch state
 * and the last id are used without it, so Send, Cancel and Poll must be called from one thread.
 */
#include "Web/HttpClient.h"

#include "ByteBuffer.h"
#include "Core/Platform/Platform.h"
#include "Core/Threading/Thread.h"
#include "Core/Platform/Stopwatch.h"
#include "Web/ByteStream.h"
#include "Web/HttpUrl.h"

namespace web
{
    namespace
    {
        // A streaming request gives at most one Headers event, then Data events, then Complete.
        // Complete is the last event of a request and the one that takes it out of m_active.
        enum class HttpEventKind : u8
        {
            Headers = 0,
            Data = 1,
            Complete = 2,
        };

        struct PendingHttpRequest
        {
            u64 id = 0;
            // Set in Send, because by the time the worker sees the request its stream callbacks
            // have been moved out and can no longer be tested.
            bool streaming = false;
            HttpRequest request;
            HttpCompletion onComplete;
        };

        // The callbacks of a streaming request. They stay on the owner's side and are matched to
        // events by id, so the worker never touches them.
        struct HttpStreamHandlers
        {
            u64 id = 0;
            core::Function<void(u16, const core::Array<HttpHeader>&, i64)> onHeaders;
            core::Function<void(core::Span<const u8>)> onData;
        };

        struct HttpEvent
        {
            // Complete is the default, and the code that reports a finished or failed request
            // relies on it by not setting the kind.
            HttpEventKind kind = HttpEventKind::Complete;
            u64 id = 0;
            HttpResponse response;
            // Filled for Headers events only.
            i64 contentLength = -1;
            core::Array<u8> chunk;
            HttpCompletion onComplete;
        };

        // Other 3xx answers are final: a 304, for example, goes back to the caller as it is.
        bool IsRedirect(u32 status)
        {
            return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        }

        // Holds the mutex for a block and releases it on every way out, early returns included. It
        // cannot be copied, as a copy would unlock a second time.
        class LockScope
        {
        public:
            explicit LockScope(core::Mutex& mutex) : m_mutex(mutex) { m_mutex.Lock(); }
            ~LockScope() { m_mutex.Unlock(); }
            LockScope(const LockScope&) = delete;
            LockScope& operator=(const LockScope&) = delete;

        private:
            core::Mutex& m_mutex;
        };

        class HttpClient final : public IHttpClient
        {
        public:
            HttpClient(core::Allocator* allocator, TlsBackend* tls, TlsVerification&& verification)
                : m_allocator(allocator), m_tls(tls), m_verification(std::move(verification))
            {
                // Started in the body, when all members are built, since the worker uses the mutex
                // and the queue at once.
                m_worker = core::Thread([this] { WorkerLoop(); });
            }

            // Requests still queued are dropped, and the one in progress gives up at its next
            // IsAbortRequested check. Completions not yet polled are destroyed without being
            // called.
            ~HttpClient() override
            {
                {
                    // The lock ends with this block: the worker needs the mutex to see m_stopping,
                    // so holding it during Join would deadlock.
                    LockScope lock(m_mutex);
                    m_stopping = true;
                    m_queue.Clear();
                }
                m_wake.NotifyAll();
                m_worker.Join();
            }

            u64 Send(HttpRequest&& request, HttpCompletion&& onComplete) override
            {
                // Ids start at 1, which leaves 0 free to mean "no request" in m_currentId.
                u64 id = ++m_lastId;
                PendingHttpRequest pending;
                pending.id = id;
                // Either callback makes the request a streaming one. Both must be taken out before
                // the request itself is moved into the queue.
                if (request.onHeaders || request.onData)
                {
                    pending.streaming = true;
                    HttpStreamHandlers& handlers = m_handlers.EmplaceBack();
                    handlers.id = id;
                    handlers.onHeaders = std::move(request.onHeaders);
                    handlers.onData = std::move(request.onData);
                }
                pending.request = std::move(request);
                pending.onComplete = std::move(onComplete);
                {
                    LockScope lock(m_mutex);
                    m_queue.EmplaceBack(std::move(pending));
                    // Counted under the same lock as the queueing, so the worker cannot finish a
                    // request that is not counted yet.
                    ++m_active;
                }
                m_wake.NotifyOne();
                return id;
            }

            // Looks for the request wherever it can be: in the queue, with the worker, among
            // waiting events, or in the batch Poll is dispatching. A cancelled request's
            // completion is not called. m_active drops once for it: here if it was queued or its
            // Complete was waiting, in WorkerLoop if it was running, or already in Poll.
            void Cancel(u64 id) override
            {
                // The batch has left m_events, so its events cannot be removed any more; Dispatch
                // skips them by this list instead.
                if (m_dispatching)
                    m_cancelledInDispatch.PushBack(id);
                RemoveHandlers(id);
                LockScope lock(m_mutex);
                for (usize i = 0; i < m_queue.Size(); ++i)
                {
                    if (m_queue[i].id == id)
                    {
                        m_queue.RemoveAt(i);
                        --m_active;
                        return;
                    }
                }
                // While the worker is idle m_currentId is 0, so without the first test Cancel(0)
                // would match it.
                if (id != 0 && id == m_currentId)
                    m_cancelCurrent = true;
                // Walks backwards because RemoveAt shifts the later events down; going forwards
                // would skip the one after each removal.
                for (usize i = m_events.Size(); i > 0; --i)
                {
                    if (m_events[i - 1].id != id)
                        continue;
                    if (m_events[i - 1].kind == HttpEventKind::Complete)
                        --m_active;
                    m_events.RemoveAt(i - 1);
                }
            }

            // Takes all waiting events under the lock, then calls back without it, since a
            // callback may call Send or Cancel, which lock the mutex themselves. No callback runs
            // unless the owner calls this.
            void Poll() override
            {
                core::Array<HttpEvent> batch;
                {
                    LockScope lock(m_mutex);
                    // Without a worker nothing would ever run the queue: finish every request
                    // with a failure rather than leave its caller waiting for ever.
                    if (!m_worker.IsJoinable())
                    {
                        for (PendingHttpRequest& pending : m_queue)
                        {
                            HttpEvent& event = m_events.EmplaceBack();
                            event.id = pending.id;
                            event.response.error = core::StringView("the HTTP client's worker did not start");
                            event.onComplete = std::move(pending.onComplete);
                        }
                        m_queue.Clear();
                    }
                    batch = std::move(m_events);
                    m_events = core::Array<HttpEvent>();
                    // Counted off before any callback runs. With three requests active and two
                    // completions in the batch, ActiveCount says 1 already inside the first
                    // callback.
                    for (const HttpEvent& event : batch)
                    {
                        if (event.kind == HttpEventKind::Complete)
                            --m_active;
                    }
                }
                m_dispatching = true;
                for (HttpEvent& event : batch)
                    Dispatch(event);
                m_dispatching = false;
                // The ids matter only for the batch just dispatched; Cancel has removed any later
                // events itself.
                m_cancelledInDispatch.Clear();
            }

            u64 ActiveCount() override
            {
                LockScope lock(m_mutex);
                return m_active;
            }

        private:
            bool WasCancelledInDispatch(u64 id) const
            {
                for (u64 cancelled : m_cancelledInDispatch)
                {
                    if (cancelled == id)
                        return true;
                }
                return false;
            }

            // The index holds only until the array next changes, so it must be looked up again
            // after any callback.
            i64 FindHandlers(u64 id) const
            {
                for (usize i = 0; i < m_handlers.Size(); ++i)
                {
                    if (m_handlers[i].id == id)
                        return static_cast<i64>(i);
                }
                return -1;
            }

            void RemoveHandlers(u64 id)
            {
                i64 index = FindHandlers(id);
                if (index >= 0)
                    m_handlers.RemoveAt(static_cast<usize>(index));
            }

            // Delivers one event on the owner's thread, unless an earlier callback of the same
            // batch cancelled its request.
            void Dispatch(HttpEvent& event)
            {
                if (WasCancelledInDispatch(event.id))
                    return;
                if (event.kind == HttpEventKind::Complete)
                {
                    if (event.onComplete)
                        event.onComplete(event.response);
                    // Removed by id after the callback, which may itself have moved or removed
                    // entries.
                    RemoveHandlers(event.id);
                    return;
                }
                i64 index = FindHandlers(event.id);
                if (index < 0)
                    return;
                // The callback runs outside the handler array: it may send or cancel requests,
                // which grows or shrinks the array under it.
                HttpStreamHandlers taken = std::move(m_handlers[static_cast<usize>(index)]);
                if (event.kind == HttpEventKind::Headers && taken.onHeaders)
                    taken.onHeaders(event.response.status, event.response.headers, event.contentLength);
                else if (event.kind == HttpEventKind::Data && taken.onData)
                    taken.onData(event.chunk.AsSpan());
                // The entry may have moved or gone. With handlers for ids 4 and 5, a callback of 5
                // that cancels 4 moves 5 from index 1 to 0; one that cancels 5 leaves no entry,
                // and the taken callbacks are simply dropped.
                i64 after = FindHandlers(event.id);
                if (after >= 0)
                {
                    m_handlers[static_cast<usize>(after)].onHeaders = std::move(taken.onHeaders);
                    m_handlers[static_cast<usize>(after)].onData = std::move(taken.onData);
                }
            }

            // Requests run in the order they were sent, so a slow one holds back those behind it.
            // The lock is held only to take a request and to hand over its result, never during
            // the exchange.
            void WorkerLoop()
            {
                for (;;)
                {
                    PendingHttpRequest entry;
                    {
                        LockScope lock(m_mutex);
                        // The condition is tested again after each wake, as a wait can end without
                        // a notification.
                        while (!m_stopping && m_queue.IsEmpty())
                            m_wake.Wait(m_mutex);
                        if (m_stopping)
                            return;
                        entry = std::move(m_queue[0]);
                        m_queue.RemoveAt(0);
                        // Set under the same lock that takes the request off the queue, so Cancel
                        // finds it in one place or the other and never in between.
                        m_currentId = entry.id;
                        m_cancelCurrent = false;
                    }
                    HttpResponse response = Perform(entry.id, entry.streaming, entry.request);
                    LockScope lock(m_mutex);
                    // Read under the same lock that adds the Complete event: a Cancel that came
                    // before is seen here, and one that comes after finds the event in m_events.
                    bool cancelled = m_cancelCurrent;
                    m_currentId = 0;
                    m_cancelCurrent = false;
                    if (cancelled)
                    {
                        --m_active;
                        continue;
                    }
                    HttpEvent& event = m_events.EmplaceBack();
                    event.id = entry.id;
                    event.response = std::move(response);
                    event.onComplete = std::move(entry.onComplete);
                }
            }

            // Takes m_mutex, so it must not be called with the lock held.
            bool IsAbortRequested()
            {
                LockScope lock(m_mutex);
                return m_cancelCurrent || m_stopping;
            }

            // The flag is tested under the lock that guards m_events, so nothing is added for a
            // request after Cancel has swept its events out.
            void PushEvent(HttpEvent&& event)
            {
                LockScope lock(m_mutex);
                if (!m_cancelCurrent)
                    m_events.EmplaceBack(std::move(event));
            }

            // Hands a streaming request's head (once) and the body bytes so far to the owner.
            void ReportProgress(u64 id, bool streaming, const HttpRequest& request, bool& headersSent, HttpMessageReader& reader)
            {
                if (!streaming || !reader.HeadersDone())
                    return;
                u32 status = reader.StatusCode();
                // A redirect that will be followed is not the answer the caller asked for, and
                // Perform turns a 101 into an error, so neither is shown. The redirect test must
                // agree with the one in Perform. With maxRedirects 0 the redirect is the final
                // answer and is reported.
                if (status == 101 || (IsRedirect(status) && request.maxRedirects > 0 && !FindHeader(reader.Headers(), "Location").IsEmpty()))
                    return;
                if (!headersSent)
                {
                    // Set before any data goes out, so the head comes first and only once, however
                    // often this is called.
                    headersSent = true;
                    HttpEvent event;
                    event.kind = HttpEventKind::Headers;
                    event.id = id;
                    event.response.status = static_cast<u16>(status);
                    event.response.headers = reader.Headers();
                    event.contentLength = reader.ContentLength();
                    PushEvent(std::move(event));
                }
                HttpEvent data;
                data.kind = HttpEventKind::Data;
                data.id = id;
                // Takes the bytes out of the reader, so the next call reports only what came
                // since.
                reader.TakeBody(data.chunk);
                if (!data.chunk.IsEmpty())
                    PushEvent(std::move(data));
            }

            // Sends one request on a connection of its own and feeds the answer to `reader`.
            // Returns true only when the reader holds a complete response; otherwise `error` says
            // why. Calls `progress` after each read that leaves the answer unfinished.
            bool Exchange(const HttpUrl& url, core::StringView method, const core::Array<HttpHeader>& headers, core::Span<const u8> body,
                          const HttpRequest& request, const core::Stopwatch& started, HttpMessageReader& reader, core::WideString& error,
                          const core::Function<void(HttpMessageReader&)>& progress)
            {
                core::Array<u8> bytes;
                // Written out before connecting, so a request that cannot be expressed opens no
                // connection.
                if (!WriteHttpRequest(method, url, headers, body, bytes, error))
                    return false;
                if (url.secure && m_tls == nullptr)
                {
                    error = core::StringView("https needs a TLS backend, and this client has none");
                    return false;
                }
                net::TcpStream socket = net::TcpStream::Connect(url.host, url.port);
                if (!socket.IsOpen())
                {
                    error = core::WideString::Format("'{}' could not be found", url.host);
                    return false;
                }
                core::UniquePtr<ByteStream> stream;
                if (url.secure)
                {
                    TlsClientSettings settings;
                    settings.serverName = url.host;
                    settings.verification = m_verification;
                    // Only http/1.1 is offered, so that the server does not pick HTTP/2, whose
                    // binary framing is a different format.
                    settings.alpn.PushBack(core::WideString(core::StringView("http/1.1")));
                    settings.minVersion = TlsVersion::Tls12;
                    settings.maxVersion = TlsVersion::Tls13;
                    stream = MakeTlsByteStream(m_allocator, std::move(socket), m_tls->CreateClientStream(settings));
                }
                else
                    stream = MakeTcpByteStream(m_allocator, std::move(socket));
                if (!stream)
                {
                    error = core::StringView("the connection closed before the request went");
                    return false;
                }
                // The connect may still be under way: the bytes are queued, and the Pump calls
                // below send them. The whole request therefore has to fit within the stream's
                // limit on unsent bytes.
                if (stream->Write(bytes.AsSpan()) < 0)
                {
                    // A TLS stream that could not even be set up (no roots to trust, say) says why.
                    error = stream->LastError().IsEmpty() ? core::WideString(core::StringView("the connection closed before the request went"))
                                                          : core::WideString(stream->LastError());
                    return false;
                }
                if (IsAbortRequested())
                {
                    error = core::StringView("cancelled");
                    return false;
                }
                u8 buffer[16384];
                for (;;)
                {
                    // `started` is shared by all hops of a request, so a redirect does not begin a
                    // new time limit.
                    f64 seconds = static_cast<f64>(started.Elapsed()) / 1000000000.0;
                    if (seconds > static_cast<f64>(request.timeoutSeconds))
                    {
                        error = core::WideString::Format("timed out after {} s", request.timeoutSeconds);
                        return false;
                    }
                    // A false result is only remembered here: the answer may have arrived just
                    // before the connection ended, so what can still be read is read first.
                    bool alive = stream->Pump();
                    bool fed = false;
                    i64 n = stream->Read(core::Span<u8>(buffer, sizeof(buffer)));
                    while (n > 0)
                    {
                        reader.Feed(core::Span<const u8>(buffer, static_cast<usize>(n)));
                        fed = true;
                        // Stops at the end of the answer, or at the first sign that it is
                        // malformed. Since `progress` is skipped then, the last bytes of a
                        // streamed body are left for Perform to report.
                        if (reader.Status() != ReadStatus::Incomplete)
                            break;
                        progress(reader);
                        // A server that never stops sending is timed out like one that never answers,
                        // and a cancel (or the client's end) need not wait for it to pause.
                        if (static_cast<f64>(started.Elapsed()) / 1000000000.0 > static_cast<f64>(request.timeoutSeconds) || IsAbortRequested())
                            break;
                        n = stream->Read(core::Span<u8>(buffer, sizeof(buffer)));
                    }
                    // The stream has ended with the answer unfinished. An end that comes before
                    // the whole head is reported with the stream's own error when it has one.
                    if (n < 0 && reader.Status() == ReadStatus::Incomplete)
                    {
                        // A refused certificate or handshake says more than "it ended early".
                        if (!reader.HeadersDone() && !stream->LastError().IsEmpty())
                        {
                            error = stream->LastError();
                            return false;
                        }
                        // Only a clean end completes an answer framed by the connection's end: over
                        // TLS a TCP end without close_notify may be anyone on the path cutting it.
                        if (stream->EndedEarly())
                        {
                            error = core::StringView("the response ended early");
                            return false;
                        }
                        reader.FinishAtClose();
                    }
                    if (reader.Status() == ReadStatus::Complete)
                        return true;
                    if (reader.Status() == ReadStatus::Malformed)
                    {
                        if (reader.BodyTooLarge())
                            error = core::WideString::Format("the response is larger than {} bytes", request.maxResponseBytes);
                        else
                            error = core::StringView("the response could not be read (it ended early, or is not HTTP)");
                        return false;
                    }
                    // Reached when the stream has failed and what it still gave did not settle the
                    // answer; going on would only loop until the timeout.
                    if (!alive)
                    {
                        error = stream->LastError().IsEmpty() ? core::WideString(core::StringView("the connection closed before a response"))
                                                              : core::WideString(stream->LastError());
                        return false;
                    }
                    // Nothing came: wait for the socket rather than sleep, so an answer is read the moment it lands.
                    if (!fed)
                        stream->WaitForWork(1);
                    // Checked on every pass, also when no bytes come, and the wait above is at
                    // most about a millisecond, so a silent server does not delay a cancel.
                    if (IsAbortRequested())
                    {
                        error = core::StringView("cancelled");
                        return false;
                    }
                }
            }

            // Runs a request through its redirects to a final answer. On failure only `error` is
            // filled, while status, headers and body stay as they were created. It runs on the
            // worker thread and reaches the owner only through events.
            HttpResponse Perform(u64 id, bool streaming, const HttpRequest& request)
            {
                HttpResponse response;
                // Starts when the worker takes the request, so time spent in the queue does not
                // count. With a 30 s limit, a first hop of 20 s leaves 10 s for the rest.
                core::Stopwatch started;
                // Copies, because a redirect may change the address, method, headers and body
                // while `request` has to stay as it was sent.
                core::WideString urlText = request.url;
                core::WideString method = request.method;
                core::Array<HttpHeader> headers = request.headers;
                core::Array<u8> body = request.body;
                for (u32 hop = 0;; ++hop)
                {
                    HttpUrl url;
                    if (!ParseHttpUrl(urlText, url, response.error))
                        return response;
                    HttpMessageReader reader(HttpMessageKind::Response, request.maxResponseBytes);
                    // An answer to HEAD may declare a length for a body that never comes; without
                    // this the reader would wait for it until the timeout.
                    if (EqualsIgnoreCase(method, "HEAD"))
                        reader.ExpectNoBody();
                    reader.SkipInterimAnswers();
                    // Starts anew for each hop, yet the caller sees one head only, as hops that
                    // are followed report nothing.
                    bool headersSent = false;
                    core::Function<void(HttpMessageReader&)> progress = [&](HttpMessageReader& r) {
                        ReportProgress(id, streaming, request, headersSent, r);
                    };
                    if (!Exchange(url, method, headers, body.AsSpan(), request, started, reader, response.error, progress))
                        return response;
                    // Exchange returns as soon as the answer is complete, without a last progress
                    // call, so the remaining bytes go out here. An answer that came in a single
                    // read has its head reported here too.
                    if (streaming)
                        ReportProgress(id, streaming, request, headersSent, reader);
                    u32 status = reader.StatusCode();
                    if (status == 101)
                    {
                        // What follows a switch is another protocol, and no request here asks for one.
                        response.error = core::StringView("the server switched protocols, which an HTTP request does not ask for");
                        return response;
                    }
                    core::StringView location = FindHeader(reader.Headers(), "Location");
                    if (IsRedirect(status) && request.maxRedirects > 0 && !location.IsEmpty())
                    {
                        // With maxRedirects 2, hops 0, 1 and 2 are requested, and a redirect in
                        // the answer to hop 2 ends in this error.
                        if (hop >= request.maxRedirects)
                        {
                            response.error = core::WideString::Format("too many redirects (more than {})", request.maxRedirects);
                            return response;
                        }
                        // A Location may be relative, so it is resolved against the address just
                        // asked.
                        core::WideString nextText = ResolveRedirectUrl(url, location);
                        HttpUrl next;
                        core::WideString ignored;
                        // An address that does not parse is not reported here: the next pass
                        // parses the same text and returns its error.
                        if (ParseHttpUrl(nextText, next, ignored))
                        {
                            // Following it would send the request, and read its answer,
                            // unencrypted although the caller asked for https.
                            if (url.secure && !next.secure)
                            {
                                response.error = core::WideString::Format("an https request was redirected to http ({}): refused", nextText);
                                return response;
                            }
                            // Credentials meant for one server must not reach another. A change of
                            // port alone, say 443 to 8443 on the same host, counts as another
                            // server. Removed headers stay removed on later hops, even if one
                            // leads back.
                            if (next.secure != url.secure || next.port != url.port || !EqualsIgnoreCase(next.host, url.host))
                            {
                                for (usize i = headers.Size(); i > 0; --i)
                                {
                                    core::StringView name = headers[i - 1].name;
                                    if (EqualsIgnoreCase(name, "Authorization") || EqualsIgnoreCase(name, "Proxy-Authorization") ||
                                        EqualsIgnoreCase(name, "Cookie"))
                                        headers.RemoveAt(i - 1);
                                }
                            }
                        }
                        // A POST answered with 302 goes on as a GET without a body, while one
                        // answered with 307 or 308 is sent again with its method and body.
                        if (status == 303 || ((status == 301 || status == 302) && EqualsIgnoreCase(method, "POST")))
                        {
                            method = core::StringView("GET");
                            body.Clear();
                        }
                        urlText = std::move(nextText);
                        continue;
                    }
                    response.status = static_cast<u16>(status);
                    response.headers = reader.Headers();
                    // For a streaming request the bytes already handed out as Data events are no
                    // longer in here.
                    response.body = std::move(reader.Body());
                    // The address that gave the answer, which after redirects is not the one the
                    // caller passed.
                    response.url = std::move(urlText);
                    return response;
                }
            }

            core::Allocator* m_allocator;
            TlsBackend* m_tls;
            TlsVerification m_verification;
            // Guards m_queue, m_events, m_active, m_currentId, m_cancelCurrent and m_stopping.
            // m_handlers, m_cancelledInDispatch, m_dispatching and m_lastId are the owner thread's
            // and are used without it.
            core::Mutex m_mutex;
            core::ConditionVariable m_wake;
            core::Array<PendingHttpRequest> m_queue;
            core::Array<HttpEvent> m_events;
            core::Array<HttpStreamHandlers> m_handlers;
            core::Array<u64> m_cancelledInDispatch;
            bool m_dispatching = false;
            // Requests sent and neither cancelled nor collected by Poll; one that has finished
            // still counts until Poll takes its Complete event.
            u64 m_active = 0;
            u64 m_currentId = 0;
            // Concerns the request in m_currentId only, and is cleared whenever the worker takes
            // or finishes one.
            bool m_cancelCurrent = false;
            bool m_stopping = false;
            u64 m_lastId = 0;
            core::Thread m_worker;
        };
    } // namespace

    core::UniquePtr<IHttpClient> MakeHttpClient(core::Allocator* allocator, TlsBackend* tls, TlsVerification verification)
    {
        // The first allocator makes the client itself, the second is kept for its streams. The
        // client holds plain pointers to it and to `tls`, so both must outlive it. A null `tls` is
        // accepted: http works, and https requests complete with an error.
        return core::MakeUnique<HttpClient>(allocator, allocator, tls, std::move(verification));
    }

    HttpRequest MakeGetRequest(core::StringView url)
    {
        HttpRequest request;
        request.url = url;
        return request;
    }

    HttpRequest MakePostRequest(core::StringView url, core::StringView contentType, core::Span<const u8> body)
    {
        HttpRequest request;
        request.method = core::StringView("POST");
        request.url = url;
        HttpHeader& header = request.headers.EmplaceBack();
        header.name = core::StringView("Content-Type");
        header.value = contentType;
        // The body's bytes are copied into the request, so the caller's span need not outlive this
        // call.
        detail::AppendBytes(request.body, body.Data(), body.Size());
        return request;
    }
} // namespace web
