/*
 * Support for tests that check log text, profiler scopes and JSON, or that run the built player
 * from a shell. The JSON check is one pass over the text: its parse methods share a cursor, and
 * each moves it past what it accepted. The process helpers work on strings and files: one lays out
 * a folder with the player and a scripted checker, another writes the shell script that runs a
 * command and stops it. Text that goes into those scripts as a word passes through the quoting
 * helper first, so paths and log lines may hold spaces or quotes.
 */
#include "PlayerTestSupport.h"

#include "Core/Profiler/Profiler.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <cstdlib>

namespace playertest
{
    namespace
    {
        // The tests expect SDL's dummy audio driver, also when the program runs outside CTest
        // (which sets it): a machine's own sound setup must not add warnings to their logs.
        class DummyAudioDriver final : public ::testing::Environment
        {
        public:
            // The last argument, 0, keeps a value that is already set, so a driver chosen in the
            // environment wins over the dummy one.
            void SetUp() override { setenv("SDL_AUDIODRIVER", "dummy", 0); }
        };
        // Registered while statics are initialised, before the tests run. GoogleTest takes
        // ownership of the object, so nothing here deletes it.
        [[maybe_unused]] ::testing::Environment* const kDummyAudioDriver =
            ::testing::AddGlobalTestEnvironment(new DummyAudioDriver);

        // A recursive-descent syntax check (no values are built).
        class JsonChecker
        {
        public:
            // Only a reference is kept: the text must outlive the checker.
            explicit JsonChecker(const std::string& text) : m_text(text) {}

            bool Check()
            {
                if (!Value(0))
                    return false;
                // One value has been read; after it only white space may follow. "1 2" stops the
                // cursor at index 2 of 3 and is refused.
                SkipSpace();
                return m_at == m_text.size();
            }

        private:
            void SkipSpace()
            {
                while (m_at < m_text.size() && (m_text[m_at] == ' ' || m_text[m_at] == '\n' || m_text[m_at] == '\r' ||
                                                m_text[m_at] == '\t'))
                    ++m_at;
            }
            bool Literal(const char* word)
            {
                // Value calls this with the cursor inside the text, which compare needs: it throws
                // when the position is past the end. A cut-off "nul" simply compares unequal. What
                // follows the word is left to the caller, so "truex" fails later on the 'x'.
                std::string w(word);
                if (m_text.compare(m_at, w.size(), w) != 0)
                    return false;
                m_at += w.size();
                return true;
            }
            bool String()
            {
                if (m_at >= m_text.size() || m_text[m_at] != '"')
                    return false;
                ++m_at;
                while (m_at < m_text.size())
                {
                    // Read as unsigned: where char is signed, the bytes of UTF-8 text above 0x7F
                    // would be negative and would be refused below as control characters.
                    unsigned char c = static_cast<unsigned char>(m_text[m_at++]);
                    if (c == '"')
                        return true;
                    if (c < 0x20)
                        return false;
                    if (c == '\\')
                    {
                        if (m_at >= m_text.size())
                            return false;
                        char e = m_text[m_at++];
                        if (e == 'u')
                        {
                            for (int i = 0; i < 4; ++i)
                            {
                                // The bounds test comes first, so the cursor is read and advanced
                                // only while it is inside the text.
                                if (m_at >= m_text.size() || !std::isxdigit(static_cast<unsigned char>(m_text[m_at++])))
                                    return false;
                            }
                        }
                        else if (std::string("\"\\/bfnrt").find(e) == std::string::npos)
                            return false;
                    }
                }
                return false;
            }
            bool Digits()
            {
                size_t start = m_at;
                while (m_at < m_text.size() && std::isdigit(static_cast<unsigned char>(m_text[m_at])))
                    ++m_at;
                // False when no digit was read. Through this NumberText refuses "-", "1." and
                // "1e".
                return m_at > start;
            }
            bool NumberText()
            {
                if (m_at < m_text.size() && m_text[m_at] == '-')
                    ++m_at;
                if (!Digits())
                    return false;
                if (m_at < m_text.size() && m_text[m_at] == '.')
                {
                    ++m_at;
                    if (!Digits())
                        return false;
                }
                if (m_at < m_text.size() && (m_text[m_at] == 'e' || m_text[m_at] == 'E'))
                {
                    ++m_at;
                    if (m_at < m_text.size() && (m_text[m_at] == '+' || m_text[m_at] == '-'))
                        ++m_at;
                    if (!Digits())
                        return false;
                }
                return true;
            }
            bool Value(int depth)
            {
                // Limits the recursion, so deeply nested text fails instead of using up the stack.
                // The outermost value has depth 0: 65 nested empty arrays pass, the 66th level is
                // refused.
                if (depth > 64)
                    return false;
                SkipSpace();
                if (m_at >= m_text.size())
                    return false;
                char c = m_text[m_at];
                if (c == '{' || c == '[')
                {
                    char close = c == '{' ? '}' : ']';
                    ++m_at;
                    SkipSpace();
                    // The empty container is accepted here because the loop below needs a value
                    // after the opening bracket and after each comma. That is also why "[1,]"
                    // fails: Value meets the ']' and finds no number.
                    if (m_at < m_text.size() && m_text[m_at] == close)
                    {
                        ++m_at;
                        return true;
                    }
                    for (;;)
                    {
                        if (c == '{')
                        {
                            SkipSpace();
                            if (!String())
                                return false;
                            SkipSpace();
                            if (m_at >= m_text.size() || m_text[m_at++] != ':')
                                return false;
                        }
                        if (!Value(depth + 1))
                            return false;
                        SkipSpace();
                        if (m_at >= m_text.size())
                            return false;
                        char next = m_text[m_at++];
                        if (next == close)
                            return true;
                        if (next != ',')
                            return false;
                    }
                }
                if (c == '"')
                    return String();
                if (c == 't')
                    return Literal("true");
                if (c == 'f')
                    return Literal("false");
                if (c == 'n')
                    return Literal("null");
                // Everything else must be a number; a stray character fails there for want of a
                // digit.
                return NumberText();
            }

            const std::string& m_text;
            size_t m_at = 0;
        };
    } // namespace

    // Goes through the frame block by block, so scopes of different threads come grouped by block
    // and not merged by time. A scope that ran twice is listed twice. The names are copied and
    // stay usable after the profiler moves on.
    std::vector<std::string> LatestFrameScopeNames()
    {
        core::Profiler& profiler = core::Profiler::Get();
        std::vector<std::string> names;
        const core::FrameRecord* frame = profiler.LatestFrame();
        if (frame == nullptr)
            return names;
        for (const core::ThreadEvents& block : frame->threads)
        {
            for (const core::ScopeEvent& event : block.events)
            {
                core::StringView name = profiler.ScopeName(event.scopeId);
                names.emplace_back(name.Data(), name.Size());
            }
        }
        return names;
    }

    bool IsWellFormedJson(const std::string& text)
    {
        return JsonChecker(text).Check();
    }

    // Nothing is special to sh between single quotes except the quote itself, so each one closes
    // the word, adds an escaped quote and opens it again: it's becomes 'it'\''s'. Empty text
    // becomes '', still one word.
    std::string ShellQuote(const std::string& text)
    {
        std::string quoted = "'";
        for (char c : text)
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return quoted + "'";
    }

    std::string PlayerBesideChecker(const std::string& bin, const std::string& pids, const std::string& body)
    {
        namespace fs = std::filesystem;
        fs::create_directories(bin);
        const std::string player = bin + "/player";
        std::error_code linked;
        // A hard link cannot cross file systems; the error code turns that failure into the copy
        // below instead of an exception. The copy does not overwrite, so a folder that already
        // holds a player makes it throw: use a fresh folder for each call.
        fs::create_hard_link(PLAYER_EXECUTABLE, player, linked);
        if (linked)
            fs::copy_file(PLAYER_EXECUTABLE, player);
        const std::string checker = bin + "/angelscript-check";
        // The stream is a temporary, so the script is flushed and closed by the end of this
        // statement, before anything can run it. Each start of the script appends one line to the
        // pids file.
        std::ofstream(checker) << "#!/bin/sh\necho $$ >> " << ShellQuote(pids) << "\n" << body;
        fs::permissions(checker, fs::perms::owner_all);
        return player;
    }

    std::string QuitOnceSeen(const std::string& command, const std::vector<std::string>& outputs,
                             const std::vector<std::string>& lines, double after, const std::string& codeFile)
    {
        std::string files;
        for (const std::string& output : outputs)
            files += " " + ShellQuote(output);
        // Starts as "true" so that each line can be joined with "&&"; with no lines to wait for,
        // the condition holds at once.
        std::string seen = "true";
        // The files are read afresh on each poll, and errors are dropped because they may not
        // exist yet. -F takes the line as plain text, and -e lets it begin with a dash.
        for (const std::string& line : lines)
            seen += " && cat" + files + " 2>/dev/null | grep -qF -e " + ShellQuote(line);
        // 1200 polls with 0.1 seconds between them make the two minutes. "kill -0" sends no signal
        // and only asks whether the process is there: it ends the polling early and skips the
        // extra sleep for a run that is over. "wait" then yields the command's own exit code, or
        // 143 (128 + 15) when SIGTERM ended it unhandled.
        return command + " & pid=$!; for i in $(seq 1 1200); do { " + seen +
               "; } && break; kill -0 $pid 2>/dev/null || break; sleep 0.1; done; kill -0 $pid 2>/dev/null && sleep " +
               std::to_string(after) + "; kill -TERM $pid 2>/dev/null; wait $pid; echo $? >" + ShellQuote(codeFile);
    }
} // namespace playertest
