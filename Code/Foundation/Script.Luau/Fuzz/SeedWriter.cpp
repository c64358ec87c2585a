// Writes the Luau fuzz targets' seed corpora with our own writers: ScriptLuauSeedWriter <dir>.
#include "ScriptFuzz.h"
#include "SeedFiles.h"

#include "Script.Luau/LuauBackend.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace
{
    // Sources in the subset the backend runs: classes, coroutines, closures, errors.
    const char* const kSources[] = {
        "Game = {}\nGame.__index = Game\nfunction Game.new() return setmetatable({runs = 0}, Game) end\n"
        "function Game:launch() self.runs = self.runs + 1 end\nfunction launch() Game.new():launch() end\n",
        "function spin() local n = 0 while true do n = n + 1 end end\n",
        "function co() startCoroutine(function() waitSeconds(0) waitUntil(function() return true end) end) end\n",
        "function text() return string.format('%d %s', 5, 'x') .. utf8.char(72) .. table.concat({1, 2}, ',') end\n",
        "function fail() error({}) end\nfunction deep(n) if n > 0 then return deep(n - 1) end return 0 end\n"
        "function recurse() return deep(100000) end\n",
        "function grow() local t = {} for i = 1, 1e9 do t[i] = string.rep('x', 100) end end\n",
        "function guarded() while true do pcall(function() while true do end end) end end\n",
        // Message handlers, and the library loops a script sizes.
        "function handlers()\n  xpcall(function() while true do end end, function() while true do end end)\nend\n"
        "function handled() return xpcall(function(a) error(a) end, function(m) return m .. '!' end, 'x') end\n",
        "function loops()\n  local long = setmetatable({}, {__len = function() return 1e15 end, __index = type, __newindex = type})\n"
        "  table.move({}, 1, 1e15, 2) table.insert(long, 1, 'x') table.remove(long, 1) table.sort(long)\n"
        "  return table.concat(long), string.rep('', 3e9), string.rep('ab', 8, ',')\nend\n",
        "function patterns()\n  local s = string.rep('a', 22)\n  string.find(s, string.rep('a*', 22) .. 'b')\n"
        "  for k, v in ('a=1, b=2'):gmatch('(%w+)=(%w+)') do end\n"
        "  return s:gsub('%f[%a]a', '%0%%'), ('(x(y))'):match('%b()'), string.format('%q %q', string.rep('\\0', 64), 1)\nend\n",
        // To-be-closed variables a yield outside a coroutine leaves pending, and those of
        // scheduled coroutines dropped with their context.
        "local function spin() return setmetatable({}, {__close = function() while true do end end}) end\n"
        "function plain() local g <close> = spin() coroutine.yield(1) end\n"
        "function inPcall() local g <close> = spin() pcall(coroutine.yield) end\n"
        "function inLoop() for i = 1, 3 do local g <close> = spin() coroutine.yield(i) end end\n"
        "function inWrap() local g <close> = spin() coroutine.wrap(function() coroutine.yield() end)() coroutine.yield() end\n",
        "local function spin() return setmetatable({}, {__close = function() while true do end end}) end\n"
        "function dropped()\n  for i = 1, 8 do\n"
        "    startCoroutine(function() local g <close> = spin() waitSeconds(100) end)\n  end\n"
        "  startCoroutine(function() local g <close> = spin() error('x') end)\nend\n",
        // Each resume starts many coroutines; they yield, are resumed and finish.
        "local function child() coroutine.yield() end\n"
        "local function parent()\n  for i = 1, 81 do startCoroutine(child) end\n  coroutine.yield()\n"
        "  for i = 1, 81 do startCoroutine(parent) end\nend\n"
        "function fan() for i = 1, 81 do startCoroutine(parent) end end\n",
        // An endless loop among many coroutines, in a body and in a predicate.
        "function many()\n  for i = 1, 64 do\n"
        "    startCoroutine(function() if i % 16 == 8 then while true do end end coroutine.yield() end)\n"
        "    startCoroutine(function() waitUntil(function() return i % 32 ~= 5 or nil < 1 end) end)\n"
        "  end\nend\n",
        // Scheduled coroutines whose handlers yield, which yield inside pcall or a wrapped
        // coroutine, and which wait from where they may not.
        "local function yielding() return setmetatable({}, {__close = function() coroutine.yield() waitSeconds(0) end}) end\n"
        "function scheduled()\n"
        "  startCoroutine(function() local g <close> = yielding() waitSeconds(0) end)\n"
        "  startCoroutine(function() pcall(coroutine.yield) pcall(waitSeconds, 0) pcall(waitUntil, print) end)\n"
        "  startCoroutine(function() coroutine.wrap(function() pcall(waitSeconds, 0) coroutine.yield() end)() end)\n"
        "  startCoroutine(function() local co = coroutine.running() startCoroutine(function() coroutine.resume(co) end) waitSeconds(1) end)\n"
        "end\n",
    };
} // namespace

// Needs one argument, the folder that receives a subfolder for each of the two fuzz targets. It
// returns 2 for wrong usage, 1 when the folders, the backend, a compilation or a save fails, and 0
// when the seeds are written.
int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: ScriptLuauSeedWriter <dir>\n");
        return 2;
    }
    // The targets read different formats, so their seeds stay apart: LuauSourceFuzz takes its
    // input as script text as it stands, while LuauBytecodeFuzz takes a byte whose lowest bit
    // picks the encoding, followed by a serialized holder.
    const std::string bytecodeDir = std::string(argv[1]) + "/LuauBytecodeFuzz";
    const std::string sourceDir = std::string(argv[1]) + "/LuauSourceFuzz";
    std::error_code error;
    std::filesystem::create_directories(bytecodeDir, error);
    std::filesystem::create_directories(sourceDir, error);
    core::Ref<script::ScriptBackend> backend = script::CreateLuauBackend(core::DefaultAllocator());
    if (error || !backend)
        return 1;
    // Gathers the results of the saves with &=, so one file that cannot be written does not keep
    // the others from being written; the exit code still tells of it.
    bool ok = true;
    int index = 0;
    for (const char* source : kSources)
    {
        // One index names a source and what is compiled from it: entry 3 gives source-3,
        // compiled-3-binary and compiled-3-xml. Inserting an entry in the middle of the table
        // therefore renames the seeds after it.
        const std::string name = std::to_string(index++);
        // The length comes from strlen, so a source must hold no zero byte. The patterns entry
        // keeps to this: its doubled backslash puts a backslash and the digit 0 into the text, not
        // a zero byte.
        ok &= fuzz::SaveSeed(sourceDir + "/source-" + name, reinterpret_cast<const u8*>(source), std::strlen(source));
        // The source is compiled but not run, so the endless loops in the table cost nothing here.
        // An entry that does not compile ends the program with 1, which means each source in the
        // table must stay valid.
        core::Result<core::Ref<script::ScriptBytecode>> compiled = backend->CompileToBytecode(source, "Seed");
        if (!compiled)
            return 1;
        // Each holder is stored once per encoding, and the same flag goes to MakeInput and to
        // Write. If the two differed, the target would read the document in the wrong encoding and
        // return before its later checks.
        for (bool text : {false, true})
        {
            std::vector<u8> input = scriptfuzz::MakeInput(text, scriptfuzz::Write(*compiled.Value(), text));
            ok &= fuzz::SaveSeed(bytecodeDir + "/compiled-" + name + (text ? "-xml" : "-binary"), input.data(), input.size());
        }
    }
    // A holder that nothing was compiled into adds the edge case of a document whose bytecode
    // field has no bytes. It goes through the same MakeInput and Write path as the compiled ones,
    // again once per encoding.
    core::Ref<script::ScriptBytecode> empty = backend->CreateBytecodeHolder();
    for (bool text : {false, true})
    {
        std::vector<u8> input = scriptfuzz::MakeInput(text, scriptfuzz::Write(*empty, text));
        ok &= fuzz::SaveSeed(bytecodeDir + std::string("/empty-") + (text ? "xml" : "binary"), input.data(), input.size());
    }
    return ok ? 0 : 1;
}
