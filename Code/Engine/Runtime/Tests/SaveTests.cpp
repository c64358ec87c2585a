// The Save script API over a run's save slot, the save file's exact form, unreadable files moved
// aside, failed writes, the save path, and the temporary names of the atomic writer.

#include "ResourceTestSupport.h"
#include "TempFolder.h"

#include "Core/FileSystem/Path.h"
#include "Core/Reflection/CoreTypes.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Core/Platform/Platform.h"
#include "RunScope.h"
#include "Runtime/Game.h"
#include "Runtime/Save.h"
#include "Runtime/SaveSlot.h"
#include "Script.AngelScript/AngelScriptBackend.h"
#include "Script.Luau/LuauBackend.h"
#include "Scene/Scene.h"
#include "Settings/SaveValues.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>

namespace
{
    using resourcetest::LogCapture;
    using runtime::Save;
    using runtime::SaveSlot;

    // Binary mode keeps line ends as they are stored, which the byte-for-byte comparisons rely on.
    // A file that cannot be opened gives an empty string, the same as an empty file, so only
    // Exists tells the two apart.
    std::string ReadAll(const std::string& path)
    {
        std::ifstream file(path, std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    // Replaces whatever the file held. The stream closes on return, so the bytes are in the file
    // before the code under test opens it.
    void WriteAll(const std::string& path, const std::string& bytes)
    {
        std::ofstream file(path, std::ios::binary);
        file << bytes;
    }

    // True for folders as well as files, since stat succeeds on both.
    bool Exists(const std::string& path)
    {
        struct stat info;
        return stat(path.c_str(), &info) == 0;
    }

    // Names in the folder that end with the suffix.
    int CountEndingWith(const std::string& folder, const char* suffix)
    {
        // The callback is a captureless lambda passed with a raw pointer, so the suffix goes in
        // and the count comes out through this struct.
        struct Context
        {
            const char* suffix;
            int count;
        } context{suffix, 0};
        platform::ListDirectory(
            folder.c_str(),
            [](void* raw, const char* name, bool) {
                auto* c = static_cast<Context*>(raw);
                // The length test comes first because name + n - s would otherwise point before
                // the name: for ".tmp" (s = 4) the name "a" (n = 1) is skipped without comparing.
                usize n = std::strlen(name), s = std::strlen(c->suffix);
                if (n >= s && std::strcmp(name + n - s, c->suffix) == 0)
                    ++c->count;
            },
            &context);
        return context.count;
    }

    core::Array<f32> Floats(std::initializer_list<f32> values)
    {
        core::Array<f32> out;
        for (f32 value : values)
            out.PushBack(value);
        return out;
    }

    // Copies by size and not up to a terminator, so a zero byte inside a view would show up in the
    // comparison.
    std::string Str(core::StringView view) { return std::string(view.Data(), view.Size()); }

    // Calls a Save method the way a script does, by name through the reflected method table, so
    // the argument checks and returned errors are those of the thunk and not of the C++ function.
    // The object reference is empty because the methods are static. An unknown name gives
    // NotFound.
    core::Result<core::Variant> CallSave(const char* name, std::vector<core::Variant> args)
    {
        // Registered on every call, so a test run on its own does not depend on an earlier one
        // having done it.
        runtime::RegisterSaveTypes();
        const core::TypeInfo* type = core::TypeInfoOf<Save>();
        for (u32 i = 0; i < type->methodCount; ++i)
        {
            if (std::strcmp(type->methods[i].name, name) == 0)
                return type->methods[i].Invoke(core::ObjectRef(), core::Span<core::Variant>(args.data(), args.size()));
        }
        return core::ErrorCode::NotFound;
    }
} // namespace

TEST(Save, ReadsFallBackAndWritesCountAsChangesByTheValueRules)
{
    coretest::TempFolder folder;
    std::string path = folder.Path() + "/Demo.save.xml";
    runtime::Game game;
    SaveSlot& slot = game.Save();
    // Each flush writes the changes so far and clears the flag for the next step.
    slot.Load(core::StringView(path.c_str()));
    // The static Save calls find this game's slot only while the scope lives; without it they take
    // their fallbacks, as the next test shows.
    runtimetest::RunScope scope(game);
    struct Step
    {
        const char* what;
        std::function<void()> call;
        bool changes;
    };
    const f32 nan = std::nanf("");
    // The rows run in order on one save and each builds on the last: "same int" is no change only
    // because the row before stored 7. Text "8" over the int 8 is a change because the kind
    // differs. NaN never equals itself, so storing it again always counts as a change, while float
    // lists compare by count and then by element.
    std::vector<Step> steps = {
        {"new int", [] { Save::SetInt("i", 7); }, true},
        {"same int", [] { Save::SetInt("i", 7); }, false},
        {"other int", [] { Save::SetInt("i", 8); }, true},
        {"text over int with its digits", [] { Save::SetString("i", "8"); }, true},
        {"same text", [] { Save::SetString("i", "8"); }, false},
        {"float", [] { Save::SetFloat("f", 2.5f); }, true},
        {"nan", [nan] { Save::SetFloat("f", nan); }, true},
        {"nan again", [nan] { Save::SetFloat("f", nan); }, true},
        {"floats", [] { Save::SetFloats("l", Floats({1.0f, 2.0f})); }, true},
        {"equal floats", [] { Save::SetFloats("l", Floats({1.0f, 2.0f})); }, false},
        {"one element differs", [] { Save::SetFloats("l", Floats({1.0f, 3.0f})); }, true},
        {"other count", [] { Save::SetFloats("l", Floats({1.0f})); }, true},
        {"bool", [] { Save::SetBool("b", true); }, true},
        {"remove missing", [] { Save::Remove("missing"); }, false},
        {"remove", [] { Save::Remove("b"); }, true},
        {"empty key", [] { Save::SetInt("", 1); }, true},
    };
    for (Step& step : steps)
    {
        ASSERT_TRUE(slot.Flush());
        ASSERT_FALSE(slot.IsChanged());
        step.call();
        EXPECT_EQ(slot.IsChanged(), step.changes) << step.what;
    }
    // The empty string is an ordinary key, stored by the last row above.
    EXPECT_TRUE(Save::Has(""));
    // "f" still holds NaN from the rows above, which has no int value, so the fallback comes back.
    EXPECT_EQ(Save::GetInt("f", -1), -1);
    Save::SetInt("n", 7);
    // Numbers convert only where nothing is lost: the int 7 reads as 7.0, but 2.5 does not read as
    // an int and gives -1.
    EXPECT_EQ(Save::GetFloat("n", -1.0f), 7.0f);
    Save::SetFloat("x", 2.5f);
    EXPECT_EQ(Save::GetInt("x", -1), -1);
    // An int is not turned into text, a bool or a list. The first two reads give their fallback,
    // and GetFloats, which takes none, gives an empty list.
    EXPECT_EQ(Str(Save::GetString("n", "fb").View()), "fb");
    EXPECT_FALSE(Save::GetBool("n", false));
    EXPECT_TRUE(Save::GetFloats("n").IsEmpty());
    Save::SetInt("a", 1);
    Save::SetInt("B", 1);
    Save::SetInt("ab", 1);
    // Entries are kept sorted by the bytes of their keys and not by when they were set. "B" (0x42)
    // comes before "a" (0x61) although it was set later, and "a" comes before "ab" because it is
    // its prefix. "b" is absent because a row above removed it.
    std::vector<std::string> order;
    for (const settings::SaveValue& value : slot.Values().Values())
        order.push_back(Str(value.key.View()));
    EXPECT_EQ(order, (std::vector<std::string>{"", "B", "a", "ab", "f", "i", "l", "n", "x"}));
    EXPECT_TRUE(Save::Flush());
    Save::Clear();
    EXPECT_TRUE(slot.IsChanged());
    EXPECT_TRUE(Save::Flush());
    // Clearing a save that is already empty changes nothing, so it must not cause another write.
    Save::Clear();
    EXPECT_FALSE(slot.IsChanged());
}

TEST(Save, OutsideARunEveryCallTakesItsFallbackAndArgumentsAreChecked)
{
    // No RunScope exists in this test, so there is no slot to reach: reads return the fallback,
    // SetInt has nowhere to store, and Flush reports false.
    EXPECT_FALSE(Save::Has("k"));
    EXPECT_EQ(Save::GetInt("k", 4), 4);
    EXPECT_EQ(Save::GetFloat("k", 1.5f), 1.5f);
    EXPECT_TRUE(Save::GetBool("k", true));
    EXPECT_EQ(Str(Save::GetString("k", "x").View()), "x");
    EXPECT_TRUE(Save::GetFloats("k").IsEmpty());
    Save::SetInt("k", 1);
    EXPECT_FALSE(Save::Flush());
    // The first call lacks the fallback argument and the second passes a bool where the key text
    // belongs. Both are turned down by the thunk before the method runs, so neither gives a
    // fallback value.
    EXPECT_EQ(CallSave("getInt", {core::Variant(core::WideString("k"))}).Error(), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(CallSave("getInt", {core::Variant(true), core::Variant(i32(1))}).Error(), core::ErrorCode::InvalidArgument);
    core::Result<core::Variant> result = CallSave("getInt", {core::Variant(core::WideString("k")), core::Variant(i32(9))});
    ASSERT_TRUE(result.HasValue());
    // TryGet gives null when the variant holds another kind, so this must stop the test before the
    // pointer is read below.
    ASSERT_NE(result.Value().TryGet<i32>(), nullptr);
    EXPECT_EQ(*result.Value().TryGet<i32>(), 9);
}

TEST(SaveFile, GoldenFileMatchesByteForByteAndReadsBack)
{
    coretest::TempFolder folder;
    std::string path = folder.Path() + "/Demo.save.xml";
    {
        // The writing slot ends with this block, so the checks after it see only what reached the
        // file.
        SaveSlot slot;
        slot.Load(core::StringView(path.c_str()));
        // Flushing with nothing changed succeeds without touching the disk, so a true result does
        // not by itself mean that a file exists.
        EXPECT_TRUE(slot.Flush());
        EXPECT_FALSE(Exists(path)) << "an unchanged save is never written";
        slot.Values().SetInt("coins", 12);
        slot.Values().SetText("name", "a<b");
        slot.Values().SetFloats("empty", core::Span<const f32>());
        // The edits above go straight to Values() and not through Save, so the test marks the slot
        // itself; without a change the flush would write nothing.
        slot.MarkChanged();
        EXPECT_TRUE(slot.Flush());
        EXPECT_FALSE(slot.IsChanged());
    }
    EXPECT_EQ(ReadAll(path), ReadAll(ENGINE_TEST_DATA_DIR "/golden.save.xml"));
    SaveSlot again;
    again.Load(core::StringView(path.c_str()));
    EXPECT_EQ(again.Values().GetInt("coins", 0), 12);
    // "<" cannot stand as it is in XML text, so this shows that escaping on write and unescaping
    // on read undo each other.
    EXPECT_EQ(Str(again.Values().GetText("name", "").View()), "a<b");
    // GetFloats is empty for a missing key too, so Has is what proves that the empty list was
    // stored as an entry.
    EXPECT_TRUE(again.Values().Has("empty"));
    EXPECT_TRUE(again.Values().GetFloats("empty").IsEmpty());
    EXPECT_EQ(CountEndingWith(folder.Path(), ".tmp"), 0);
}

// Entries of kinds another build wrote (with nested values and elements after the value) come
// back byte for byte, whether the game changed nothing or changed a value beside them.
TEST(SaveFile, EntriesOfKindsThisBuildDoesNotKnowAreWrittenBackByteForByte)
{
    coretest::TempFolder folder;
    std::string path = folder.Path() + "/Demo.save.xml";
    const std::string original = ReadAll(ENGINE_TEST_DATA_DIR "/other-kinds.save.xml");
    std::string coins13 = original;
    // Old and new text are both four characters long, so the expected file differs from the
    // original in one digit and nothing else moves. The angle brackets keep the search from
    // hitting a 12 that is not a whole element value.
    coins13.replace(coins13.find(">12<"), 4, ">13<");
    struct Case
    {
        const char* what;
        void (*change)(settings::SaveValues& values);
        // A reference, so the strings it names must outlive the table; original and coins13 are
        // declared before it for that reason.
        const std::string& expected;
    };
    const Case cases[] = {
        {"nothing changed", [](settings::SaveValues&) {}, original},
        {"coins changed", [](settings::SaveValues& values) { values.SetInt("coins", 13); }, coins13},
    };
    for (const Case& c : cases)
    {
        // Each case starts from the original again, because the flush of the case before has
        // rewritten the file.
        WriteAll(path, original);
        LogCapture log;
        SaveSlot slot;
        slot.Load(core::StringView(path.c_str()));
        // The streamed part is evaluated only when the expectation fails, so Lines()[0] is read
        // only when there is a line.
        EXPECT_TRUE(log.Lines().empty()) << c.what << ": " << log.Lines()[0];
        // An entry of an unknown kind still occupies its key, but a typed read cannot use it and
        // returns the fallback.
        EXPECT_TRUE(slot.Values().Has("colour")) << c.what;
        EXPECT_EQ(slot.Values().GetInt("colour", -1), -1) << c.what;
        c.change(slot.Values());
        // Needed above all when nothing changed: an unmarked slot would skip the write, and the
        // comparison would then only see the bytes put there by WriteAll.
        slot.MarkChanged();
        ASSERT_TRUE(slot.Flush()) << c.what;
        EXPECT_EQ(ReadAll(path), c.expected) << c.what;
    }
}

TEST(SaveFile, UnreadableFilesMoveAsideWithoutOverwritingEarlierOnes)
{
    coretest::TempFolder folder;
    std::string path = folder.Path() + "/Demo.save.xml";
    std::string version2 = ReadAll(ENGINE_TEST_DATA_DIR "/golden.save.xml");
    // The searched text is 12 characters long and so is its replacement, so only the version digit
    // changes. If the golden file ever lost this text, replace would throw at npos instead of
    // quietly testing an unchanged file.
    version2.replace(version2.find("\"version\">1<"), 12, "\"version\">2<");
    struct Case
    {
        std::string bytes;
        std::string movedTo;
    };
    // A value that does not read after one that did: nothing of the half-read save survives.
    std::string halfRead = ReadAll(ENGINE_TEST_DATA_DIR "/golden.save.xml");
    // The 31 characters are the whole element of the golden file's empty list. Only its count
    // attribute is dropped, so the file is still well-formed XML and the failure comes from
    // reading the value.
    halfRead.replace(halfRead.find("<array name=\"value\" count=\"0\"/>"), 31, "<array name=\"value\"/>");
    // The order matters, since all cases share one folder and each moved file stays there. The
    // first takes ".unreadable", the next finds that name in use and takes "-2", and the third
    // takes "-3".
    std::vector<Case> cases = {{version2, path + ".unreadable"},
                               {"not xml at all", path + ".unreadable-2"},
                               {halfRead, path + ".unreadable-3"}};
    for (const Case& c : cases)
    {
        WriteAll(path, c.bytes);
        LogCapture log;
        SaveSlot slot;
        slot.Load(core::StringView(path.c_str()));
        EXPECT_EQ(log.Count("Warning Save: could not read the save '" + path + "'; it was moved to '" + c.movedTo +
                            "', and the game starts from an empty save"),
                  1);
        EXPECT_EQ(ReadAll(c.movedTo), c.bytes);
        EXPECT_FALSE(Exists(path));
        // The slot keeps its path after the move, so the run can still save, and the next write
        // makes a new file under the old name.
        EXPECT_TRUE(slot.HasPath());
        EXPECT_TRUE(slot.Values().Values().IsEmpty());
    }
    // Checked again after all the cases, to show that later moves left the first file's content
    // alone.
    EXPECT_EQ(ReadAll(path + ".unreadable"), version2);
}

TEST(SaveFile, AFailedWriteLeavesNoTemporaryAndIsRetriedAtTheNextFlush)
{
    coretest::TempFolder folder;
    std::string blocker = folder.Path() + "/blocked";
    WriteAll(blocker, "a file where the folder should be");
    // "blocked" is a plain file, so no folder can be made beneath it and every write to this path
    // fails until the file is deleted.
    std::string path = blocker + "/inner/Demo.save.xml";
    SaveSlot slot;
    slot.Load(core::StringView(path.c_str()));
    slot.Values().SetInt("coins", 1);
    slot.MarkChanged();
    LogCapture log;
    EXPECT_FALSE(slot.Flush());
    // This flush tries again and fails again, but the log compared below holds the warning only
    // once, so a save that keeps failing does not fill the log.
    EXPECT_FALSE(slot.Flush()) << "the same failure again";
    // Said once, the system's reason on the line after it.
    const std::vector<std::string> said = log.Lines();
    const std::vector<std::string> expected = {"Warning Save: could not write the save '" + path + "'",
                                               "Warning Save: '" + path + "': Not a directory"};
    EXPECT_EQ(said, expected);
    // A failed write must leave the change mark set; if it were cleared, the next flush would have
    // nothing to do and the values would never reach the disk.
    EXPECT_TRUE(slot.IsChanged());
    EXPECT_EQ(CountEndingWith(folder.Path(), ".tmp"), 0);
    // With the file gone, the same slot succeeds without being marked again, and the flush has to
    // create both "blocked" and "inner" on the way.
    platform::DeleteFile(blocker.c_str());
    EXPECT_TRUE(slot.Flush());
    EXPECT_TRUE(Exists(path));
    EXPECT_EQ(CountEndingWith(folder.Path() + "/blocked/inner", ".tmp"), 0);
}

TEST(SaveFile, ProjectNamesBecomeOnePathComponent)
{
    struct Case
    {
        // A std::string and not a C string, because one of the names holds a zero byte.
        std::string name;
        const char* stem;
    };
    // Separators, the colon and control characters each become one "_", so "a\\b:c" gives "a_b_c".
    // An empty name, "." and ".." cannot name a file of their own and become "project", while
    // "..." is an ordinary name and stays. The zero-byte name gives its length, since the plain
    // constructor would stop after "x".
    std::vector<Case> cases = {{"Demo", "Demo"},         {"a/b", "a_b"},       {"a\\b:c", "a_b_c"},
                               {std::string("x\0y", 3), "x_y"}, {"tab\there", "tab_here"}, {"", "project"},
                               {".", "project"},          {"..", "project"},    {"...", "..."}};
    for (const Case& c : cases)
    {
        core::WideString stem = runtime::SaveFileStem(core::StringView(c.name.data(), c.name.size()), core::DefaultAllocator());
        EXPECT_EQ(Str(stem.View()), c.stem) << c.name;
    }
    coretest::TempFolder folder;
    // The same rule seen on disk: "a/b" must end up as one file directly in the folder, not as "b"
    // inside a folder "a".
    std::string path = folder.Path() + "/" + Str(runtime::SaveFileStem("a/b", core::DefaultAllocator()).View()) + ".save.xml";
    SaveSlot slot;
    slot.Load(core::StringView(path.c_str()));
    slot.Values().SetInt("k", 1);
    slot.MarkChanged();
    EXPECT_TRUE(slot.Flush());
    EXPECT_TRUE(Exists(folder.Path() + "/a_b.save.xml"));
}

TEST(SaveFile, TheFolderComesFromTheLocalDataFolderOrIsRelative)
{
    char base[4096];
    usize length = platform::LocalAppDataDirectory(base, sizeof(base));
    ASSERT_GT(length, 0u);
    EXPECT_EQ(Str(runtime::SavePathFor("Demo", core::DefaultAllocator()).View()),
              std::string(base, length) + "/rezirivaduzadod/Demo.save.xml");
    // This changes the environment of the whole process, so the check against the real folder has
    // to come before it. HOME is replaced too, because by the XDG convention the data folder falls
    // back to one under it. With both set to paths of more than 1,100 characters no base folder is
    // found, and the path comes back relative.
    platform::SetEnvironment("XDG_DATA_HOME", ("/" + std::string(1100, 'd')).c_str());
    std::string home = "/nonexistent-home-" + std::string(1100, 'h');
    platform::SetEnvironment("HOME", home.c_str());
    EXPECT_EQ(Str(runtime::SavePathFor("Demo", core::DefaultAllocator()).View()), "rezirivaduzadod/Demo.save.xml");
}

TEST(SaveFile, TemporaryNamesCountUpAfterTheProcessId)
{
    std::string prefix = "/x/t." + std::to_string(platform::ProcessId()) + "-";
    std::string first = Str(core::TempPathFor("/x/t", core::DefaultAllocator()).View());
    std::string second = Str(core::TempPathFor("/x/t", core::DefaultAllocator()).View());
    // Searching backwards from position 0 can match only at the start, so this tests that the name
    // begins with the prefix. The substr below depends on it.
    ASSERT_EQ(first.rfind(prefix, 0), 0u);
    // stoull stops at the first character that is not a digit, so "7.tmp" gives 7. Other writes in
    // this process may have used the counter already, so the test takes the number it finds and
    // expects the next name to be one higher.
    u64 n = std::stoull(first.substr(prefix.size()));
    EXPECT_EQ(first, prefix + std::to_string(n) + ".tmp");
    EXPECT_EQ(second, prefix + std::to_string(n + 1) + ".tmp");
    coretest::TempFolder folder;
    std::string target = folder.Path() + "/empty";
    WriteAll(target, "old");
    EXPECT_EQ(core::WriteFileAtomic(core::StringView(target.c_str()), core::Span<const u8>(), core::DefaultAllocator()),
              core::ErrorCode::Ok);
    // ReadAll gives an empty string for a missing file as well, so this check shows that writing
    // zero bytes replaced "old" with an empty file and did not remove it.
    EXPECT_TRUE(Exists(target));
    EXPECT_EQ(ReadAll(target), "");
}

TEST(SaveFile, ShutdownFlushesWhatScenesWroteWhileBeingDestroyed)
{
    coretest::TempFolder folder;
    std::string path = folder.Path() + "/Demo.save.xml";
    runtime::GameSet games;
    runtime::Game& game = games.Embedded();
    game.LoadSave(core::StringView(path.c_str()));
    games.Suspend();
    EXPECT_FALSE(Exists(path)) << "nothing changed, nothing written";
    game.CreateScene("level", true);
    // The hook runs during Shutdown, outside any run, so it opens a scope of its own; without one
    // SetInt would store nothing.
    game.Scenes().SetDestroyedHook([&game](scene::Scene*) {
        runtimetest::RunScope scope(game);
        Save::SetInt("destroyed", 1);
    });
    // Scenes must be destroyed before the last flush. In the other order "destroyed" would be set
    // after the file was written, and the read below would give 0.
    games.Shutdown();
    SaveSlot written;
    written.Load(core::StringView(path.c_str()));
    EXPECT_EQ(written.Values().GetInt("destroyed", 0), 1);
}

namespace
{
    // A "k" and eight padded digits, nine bytes in all: Key(12) is "k00000012". The padding makes
    // byte order equal to number order, and the byte sums below count on the nine.
    std::string Key(usize i)
    {
        char name[16];
        std::snprintf(name, sizeof(name), "k%08zu", i);
        return name;
    }

    core::Variant Text(usize bytes, char fill) { return core::Variant(core::WideString(std::string(bytes, fill).c_str())); }

    core::Variant FloatList(usize count)
    {
        core::Array<f32> values;
        for (usize i = 0; i < count; ++i)
            values.PushBack(static_cast<f32>(i));
        return core::Variant(std::move(values));
    }
} // namespace

TEST(Save, WhatAScriptKeepsInTheSaveIsBoundedAndARefusalStoresNothing)
{
    // Each row starts from an empty save, makes `honest` calls through the script thunk that must
    // all be kept and read back from the file, then one hostile call that must be refused
    // (OutOfMemory) leaving the save as it was: same keys, same bytes, nothing to write. Keys
    // count up so each lands at the end of the sorted entries.
    using Args = std::vector<core::Variant>;
    struct Case
    {
        const char* what;
        // Both the number of calls made and the number of entries expected after them, so each
        // call of a row has to use a new key.
        usize honest;
        const char* honestMethod;
        std::function<Args(usize)> honestArgs;
        const char* hostileMethod;
        Args hostile;
    };
    const usize keyCap = runtime::kMaxScriptSaveKeys;
    const usize keyBytes = runtime::kMaxScriptSaveKeyBytes;
    const usize floatCap = runtime::kMaxScriptSaveFloats;
    const u64 byteCap = runtime::kMaxScriptSaveBytes;
    auto keyed = [](usize i) { return core::Variant(core::WideString(Key(i).c_str())); };
    auto intAt = [&](usize i) { return Args{keyed(i), core::Variant(i32(1))}; };
    // Texts of 1 MB under nine-byte keys up to the byte cap, the last one filling it exactly.
    const usize mb = usize(1) << 20;
    // A cap of 4,194,304 bytes, for example, would give 4,194,304 / 1,048,585 = 3 texts.
    const usize bigTexts = static_cast<usize>(byteCap / (mb + 9));
    // What remains after the other entries and this one's own nine-byte key. For that same cap it
    // is 4,194,304 - 2 * 1,048,585 - 9 = 2,097,125, so the last text is at least as long as the
    // others and the total meets the cap exactly.
    const usize lastText = static_cast<usize>(byteCap - (bigTexts - 1) * (mb + 9) - 9);
    auto mbText = [&](usize i) { return Args{keyed(i), Text(i + 1 < bigTexts ? mb : lastText, 'm')}; };
    // Between them the refused calls use all five setters, so a setter that skipped the check
    // would show. Most aim at a new key, such as keyed(99) after keys 0 to 9. The row with the
    // last text a byte longer rewrites an existing key, where the refusal must also leave the old
    // value standing.
    const Case cases[] = {
        {"10 int keys, then a key one byte over the key cap", 10, "setInt", intAt, "setInt",
         {Text(keyBytes + 1, 'k'), core::Variant(i32(1))}},
        {"1,000 int keys, then a 1 MB key", 1000, "setInt", intAt, "setBool", {Text(1000000, 'k'), core::Variant(true)}},
        {"a key at the key cap, then a string under a key one byte longer", 1, "setInt",
         [&](usize) { return Args{Text(keyBytes, 'k'), core::Variant(i32(1))}; }, "setString",
         {Text(keyBytes + 1, 'k'), Text(1, 'v')}},
        {"keys up to the key count, then one more", keyCap, "setInt", intAt, "setFloat", {keyed(keyCap), core::Variant(1.0f)}},
        {"10 texts of 1 KB, then a list one float over the list cap", 10, "setString",
         [&](usize i) { return Args{keyed(i), Text(1000, 't')}; }, "setFloats", {keyed(99), FloatList(floatCap + 1)}},
        {"a list at the list cap, then a list of a million floats", 1, "setFloats",
         [&](usize i) { return Args{keyed(i), FloatList(floatCap)}; }, "setFloats", {keyed(99), FloatList(1000000)}},
        {"1 MB texts filling the byte cap, then the last one a byte longer", bigTexts, "setString", mbText, "setString",
         {keyed(bigTexts - 1), Text(lastText + 1, 'm')}},
        {"1 MB texts filling the byte cap, then one more key", bigTexts, "setString", mbText, "setBool",
         {keyed(bigTexts), core::Variant(true)}},
    };
    for (const Case& c : cases)
    {
        coretest::TempFolder folder;
        const std::string path = folder.Path() + "/Demo.save.xml";
        runtime::Game game;
        SaveSlot& slot = game.Save();
        slot.Load(core::StringView(path.c_str()));
        runtimetest::RunScope scope(game);
        for (usize i = 0; i < c.honest; ++i)
            ASSERT_TRUE(CallSave(c.honestMethod, c.honestArgs(i)).HasValue()) << c.what << ", call " << i;
        ASSERT_EQ(slot.Values().Values().Size(), c.honest) << c.what;
        const u64 bytes = slot.Values().ContentBytes();
        ASSERT_LE(bytes, byteCap) << c.what;
        // Flushed before the refused call for two reasons: it clears the change mark, so IsChanged
        // below speaks only of that call, and it puts the file in place for the second slot to
        // read.
        ASSERT_TRUE(slot.Flush()) << c.what;

        const core::Result<core::Variant> refused = CallSave(c.hostileMethod, c.hostile);
        ASSERT_FALSE(refused.HasValue()) << c.what;
        EXPECT_EQ(refused.Error(), core::ErrorCode::OutOfMemory) << c.what;
        EXPECT_EQ(slot.Values().Values().Size(), c.honest) << c.what;
        EXPECT_EQ(slot.Values().ContentBytes(), bytes) << c.what;
        EXPECT_FALSE(slot.IsChanged()) << c.what;

        // What the script saved at the bound is what the next start reads.
        SaveSlot again;
        again.Load(core::StringView(path.c_str()));
        EXPECT_EQ(again.Values().Values().Size(), c.honest) << c.what;
        EXPECT_EQ(again.Values().ContentBytes(), bytes) << c.what;
        // A file the reader turned down would have been moved aside, so none may be found here.
        EXPECT_EQ(CountEndingWith(folder.Path(), ".unreadable"), 0) << c.what;
    }
}

TEST(Save, AtItsBoundsASaveStillTakesWritesThatDoNotGrowIt)
{
    // A full save (every key used, or every byte) still takes rewrites of what it holds and
    // removals, and a save read from a file already over the byte bound can be shrunk.
    runtime::Game game;
    runtimetest::RunScope scope(game);
    // A reference to the live values, so the sizes read below follow each Save call. No path was
    // loaded, and everything here happens in memory.
    settings::SaveValues& values = game.Save().Values();
    for (usize i = 0; i < runtime::kMaxScriptSaveKeys; ++i)
        ASSERT_EQ(Save::SetInt(core::WideString(Key(i).c_str()), 1), core::ErrorCode::Ok);
    EXPECT_EQ(Save::SetInt(core::WideString(Key(runtime::kMaxScriptSaveKeys).c_str()), 1), core::ErrorCode::OutOfMemory);
    EXPECT_EQ(Save::SetInt(core::WideString(Key(0).c_str()), 2), core::ErrorCode::Ok);
    // Key(1) changes from int to float in place, which adds no key and is therefore allowed at the
    // full count.
    EXPECT_EQ(Save::SetFloat(core::WideString(Key(1).c_str()), 2.0f), core::ErrorCode::Ok);
    // Removing one key makes room for exactly one new one, which brings the count back to the cap.
    Save::Remove(core::WideString(Key(2).c_str()));
    EXPECT_EQ(Save::SetBool(core::WideString("new"), true), core::ErrorCode::Ok);
    EXPECT_EQ(values.Values().Size(), runtime::kMaxScriptSaveKeys);

    Save::Clear();
    EXPECT_EQ(values.ContentBytes(), 0u);
    // Engine code is not bound: it puts the save over the byte bound, as an older file might.
    const std::string over(static_cast<usize>(runtime::kMaxScriptSaveBytes), 'o');
    values.SetText("big", core::StringView(over.data(), over.size()));
    // The content counts key bytes as well as text, so the three bytes of "big" come on top of a
    // text that fills the cap alone.
    EXPECT_EQ(values.ContentBytes(), runtime::kMaxScriptSaveBytes + 3);
    EXPECT_EQ(Save::SetInt("one", 1), core::ErrorCode::OutOfMemory);
    // Still over the cap, but the text is as long as the one it replaces. A write that does not
    // grow the save is accepted, which is what lets an oversized one be brought down.
    EXPECT_EQ(Save::SetString("big", core::WideString(over.c_str())), core::ErrorCode::Ok);
    EXPECT_EQ(Save::SetString("big", "small"), core::ErrorCode::Ok);
    // Three bytes of "big" and five of "small". The save is far below the cap again, so the key
    // refused above is now accepted.
    EXPECT_EQ(values.ContentBytes(), 8u);
    EXPECT_EQ(Save::SetInt("one", 1), core::ErrorCode::Ok);
}

namespace
{
    class Sink final : public script::ScriptDiagnosticSink
    {
    public:
        void Report(const script::ScriptDiagnostic& diagnostic) override
        {
            // Copied into an owned string, because the messages are read after the script call has
            // returned.
            messages.push_back(std::string(diagnostic.message.Data(), diagnostic.message.Size()));
        }
        std::vector<std::string> messages;
    };
} // namespace

TEST(Save, BothLanguagesReadTheRefusalAndKeepTheSaveAsItWas)
{
    // The same script in each language: a key at the cap is kept, one a byte longer is refused
    // with the cap's message and stores nothing.
    struct Case
    {
        const char* what;
        const char* language;
        const char* name;
        const char* source;
    };
    // The scripts spell the cap out as 4096 and 4097, so they have to change together with
    // kMaxScriptSaveKeyBytes; the key size check at the end ties the two.
    const Case cases[] = {
        {"Luau", "luau", "Save.luau",
         "function fill()\n"
         "    Save.setString(string.rep('k', 4096), 'kept')\n"
         "    Save.setString(string.rep('k', 4097), 'refused')\n"
         "end\n"},
        {"AngelScript", "angelscript", "Save.as",
         "void fill()\n"
         "{\n"
         "    string key = \"\";\n"
         "    for (int i = 0; i < 4096; ++i) key += \"k\";\n"
         "    Save::setString(key, \"kept\");\n"
         "    Save::setString(key + \"k\", \"refused\");\n"
         "}\n"},
    };
    for (const Case& c : cases)
    {
        rtti::core::EnsureTypesRegistered();
        runtime::RegisterSaveTypes();
        script::RegisterLuauBackend();
        script::RegisterAngelScriptBackend();
        // The run's own context, so that Save finds the run's slot.
        runtime::Game game;
        script::ScriptContext* context = game.ScriptContext().EnsureBackend(c.language);
        ASSERT_NE(context, nullptr) << c.what;
        Sink sink;
        context->SetDiagnosticSink(&sink);
        ASSERT_EQ(context->LoadSource(c.source, c.name, {}), core::ErrorCode::Ok) << c.what << ": " << (sink.messages.empty() ? "" : sink.messages[0]);
        // The refusal reaches the script as an error and ends fill, so the whole call has no
        // value. The first setString ran before it, and its entry stays.
        EXPECT_FALSE(context->CallFunction("fill", {}).HasValue()) << c.what;
        bool named = false;
        for (const std::string& message : sink.messages)
            named = named || message.find("'setString' refused: it is over its cap") != std::string::npos;
        EXPECT_TRUE(named) << c.what << ": " << (sink.messages.empty() ? "no message" : sink.messages[0]);
        const settings::SaveValues& values = game.Save().Values();
        // Asserted, because the two checks below index the first entry.
        ASSERT_EQ(values.Values().Size(), 1u) << c.what;
        EXPECT_EQ(values.Values()[0].key.Size(), runtime::kMaxScriptSaveKeyBytes) << c.what;
        EXPECT_EQ(Str(values.Values()[0].textValue.View()), "kept") << c.what;
    }
}
