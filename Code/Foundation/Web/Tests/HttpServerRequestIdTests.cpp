#include "Web/HttpClient.h"
#include "Web/HttpServer.h"

#include "Core/Platform/Platform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
    // Ids count the requests the server completes, over all its connections, from 1; a request the
    // server did not make has 0.
    TEST(HttpServerRequestIds, TheFirstCompletedRequestIsOneAndEachNextCountsUp)
    {
        EXPECT_EQ(web::HttpServerRequest().id, 0u);
        web::HttpServer server(core::DefaultAllocator());
        ASSERT_TRUE(server.Start(web::HttpServerSettings()));
        std::vector<u64> ids;
        server.SetOnRequest([&](const web::HttpServerRequest& request) {
            ids.push_back(request.id);
            web::HttpServerAnswer answer;
            answer.has = true;
            answer.response = web::MakeResponse(200, "text/plain", core::Span<const u8>());
            return answer;
        });
        core::UniquePtr<web::IHttpClient> client = web::MakeHttpClient(core::DefaultAllocator(), nullptr);
        const std::string url = "http://127.0.0.1:" + std::to_string(server.BoundPort()) + "/n";
        // One after the other, each on a connection of its own.
        for (int i = 0; i < 3; ++i)
        {
            bool finished = false;
            client->Send(web::MakeGetRequest(core::WideString(url.c_str())),
                         [&](const web::HttpResponse&) { finished = true; });
            for (int pass = 0; pass < 20000 && !finished; ++pass)
            {
                server.Poll();
                client->Poll();
                platform::Sleep(1);
            }
            ASSERT_TRUE(finished);
        }
        EXPECT_EQ(ids, (std::vector<u64>{1, 2, 3}));
    }
} // namespace
