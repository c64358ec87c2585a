#pragma once
// The TLS providers every TLS test runs over, as one table of test parameters.

#include "Web/Tls.h"

#include <gtest/gtest.h>

#include <ostream>
#include <unistd.h>
#include <string>
#include <vector>

namespace webtest
{
    struct BackendCase
    {
        const char* name; // the test-name suffix
        core::UniquePtr<web::TlsBackend> (*make)(core::Allocator*);
        const char* shownName; // what Name() answers
        bool hasTls13;
    };

    inline const BackendCase kBackends[] = {
        {"MbedTls", &web::MakeMbedTlsBackend, "Mbed TLS", false},
        {"OpenSsl", &web::MakeOpenSslBackend, "OpenSSL", true},
    };

    inline void PrintTo(const BackendCase& backend, std::ostream* out)
    {
        *out << backend.name;
    }

    inline std::string BackendName(const ::testing::TestParamInfo<BackendCase>& info)
    {
        return info.param.name;
    }

    // A fixture whose parameter is the provider under test.
    class OverBackends : public ::testing::TestWithParam<BackendCase>
    {
    protected:
        core::UniquePtr<web::TlsBackend> MakeBackend() const { return GetParam().make(core::DefaultAllocator()); }
    };

    // A file name in the test temporary folder of this process only: the tests of both providers
    // run at the same time in separate processes.
    inline std::string TempPath(const std::string& name)
    {
        return ::testing::TempDir() + std::to_string(static_cast<long>(getpid())) + "-" + name;
    }

    // Moves ciphertext both ways until neither side has anything left to say; the bytes moved. What
    // the server sent is appended to `fromServer` when given.
    inline u64 Shuttle(web::TlsStream& client, web::TlsStream& server, std::vector<u8>* fromServer = nullptr)
    {
        u64 moved = 0;
        for (int round = 0; round < 64; ++round)
        {
            core::Array<u8> toServer;
            core::Array<u8> toClient;
            client.TakeOutgoing(toServer);
            if (!toServer.IsEmpty())
                server.Feed(toServer.AsSpan());
            server.TakeOutgoing(toClient);
            if (!toClient.IsEmpty())
                client.Feed(toClient.AsSpan());
            if (fromServer != nullptr)
                fromServer->insert(fromServer->end(), toClient.Data(), toClient.Data() + toClient.Size());
            moved += toServer.Size() + toClient.Size();
            if (toServer.IsEmpty() && toClient.IsEmpty())
                break;
        }
        return moved;
    }

    inline std::string Text(core::StringView text)
    {
        return std::string(text.Data() != nullptr ? text.Data() : "", text.Size());
    }
} // namespace webtest
