/*
 * Logs through the message functions while CapturedFd objects hold descriptors 1 and 2, then
 * compares the captured text exactly, line end included. Two tests also register a callback, whose
 * answer decides whether the text is still printed. That callback is set through a free function
 * and outlives the test's own scope, so both tests clear it before they end.
 */
#include "CapturedFd.h"
#include "RecordingBackend.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

using namespace rhi;

namespace
{
    using rhitest::CapturedFd;

    struct Offered
    {
        int calls = 0;
        RhiMessageSeverity severity = RhiMessageSeverity::Info;
        std::string text;
        bool answer = false;
    };

    // The user pointer must be the Offered that was handed to SetRhiMessageCallback. The text is
    // copied into a string, so the later checks do not depend on how long the caller's buffer
    // lives.
    bool Offer(void* user, RhiMessageSeverity severity, const char* text)
    {
        auto* offered = static_cast<Offered*>(user);
        ++offered->calls;
        offered->severity = severity;
        offered->text = text;
        return offered->answer;
    }
} // namespace

TEST(RhiMessages, ErrorGoesToStandardErrorOnly)
{
    CapturedFd out(1);
    CapturedFd err(2);
    RhiLogError("value %d", 5);
    EXPECT_EQ(err.Text(), "value 5\n");
    EXPECT_EQ(out.Text(), "");
}

TEST(RhiMessages, InformationGoesToStandardOutput)
{
    CapturedFd out(1);
    CapturedFd err(2);
    RhiLogInfo("%s and %u", "text", 7u);
    RhiLogText(RhiMessageSeverity::Error, "fixed");
    // Null text is accepted and gives a bare line end, which is the second "\n" expected on
    // standard error below.
    RhiLogErrorText(nullptr);
    EXPECT_EQ(out.Text(), "text and 7\n");
    EXPECT_EQ(err.Text(), "fixed\n\n");
}

TEST(RhiMessages, LongTextIsCutAt1023Characters)
{
    std::string longText(2000, 'x');
    CapturedFd err(2);
    RhiLogError("%s", longText.c_str());
    // The cut applies to the text alone and the line end comes after it: 2000 characters in, 1023
    // + 1 out.
    EXPECT_EQ(err.Text(), std::string(1023, 'x') + "\n");
}

TEST(RhiMessages, CallbackThatTakesSilencesBothStreams)
{
    Offered offered;
    offered.answer = true;
    SetRhiMessageCallback(&Offer, &offered);
    CapturedFd out(1);
    CapturedFd err(2);
    RhiLogError("taken %d", 1);
    RhiLogInfo("taken %d", 2);
    std::string outText = out.Text();
    std::string errText = err.Text();
    // The callback holds a pointer to the local above, so it has to be cleared before that local
    // goes out of scope.
    SetRhiMessageCallback(nullptr, nullptr);
    EXPECT_EQ(outText, "");
    EXPECT_EQ(errText, "");
    EXPECT_EQ(offered.calls, 2);
    EXPECT_EQ(offered.text, "taken 2");
    EXPECT_EQ(offered.severity, RhiMessageSeverity::Info);
}

TEST(RhiMessages, CallbackThatDeclinesStillPrints)
{
    Offered offered;
    offered.answer = false;
    SetRhiMessageCallback(&Offer, &offered);
    CapturedFd err(2);
    RhiLogError("both %d", 3);
    std::string errText = err.Text();
    SetRhiMessageCallback(nullptr, nullptr);
    EXPECT_EQ(errText, "both 3\n");
    EXPECT_EQ(offered.calls, 1);
    EXPECT_EQ(offered.text, "both 3");
    EXPECT_EQ(offered.severity, RhiMessageSeverity::Error);
    EXPECT_FALSE(RhiEmitMessage(RhiMessageSeverity::Info, "nobody")) << "no callback: not taken";
}

TEST(RhiMessages, EmptyTextPrintsOnlyTheLineEnd)
{
    CapturedFd out(1);
    RhiLogInfo("%s", "");
    EXPECT_EQ(out.Text(), "\n");
}
