// The call budget inside the library: a message handler of xpcall past the budget, and the string
// and table functions whose native loops a script sizes. The counted functions answer what the
// virtual machine's own library answers.
#include "LuauTestSupport.h"

#include <string>
#include <vector>

using luautest::EndsWith;
using luautest::LuauTest;
using luautest::Str;

namespace
{
    // Checks that a script cannot outrun its time limit from inside library code, and that the
    // budget's bookkeeping leaves library answers unchanged. Two tests load script functions under
    // a 0.2 s budget and pass the names of those that run too long to ExpectStopped. The third
    // runs each expression twice through the same Lua function, describe: once in the fixture's
    // context and once in a separate lua_State with the standard libraries. It then compares the
    // two texts, so result counts, types, values and error messages must all agree.
    class LuauLibraryBudgetTest : public LuauTest
    {
    protected:
        // Calls the function, which must end with the budget's stop reported once.
        void ExpectStopped(const char* name)
        {
            // Reports left by an earlier call would spoil the count of exactly one below.
            sink.all.clear();
            core::Result<core::Variant> result = Call(name);
            // A failed ASSERT returns from this helper only, so a caller's loop still goes on to
            // its next name.
            ASSERT_FALSE(result) << name;
            EXPECT_EQ(result.Error(), core::ErrorCode::Unknown) << name;
            ASSERT_EQ(sink.all.size(), 1u) << name;
            // The limit is written into the expected text, so a test must call SetBudget(0.2)
            // before it uses this helper. Only the end is compared, which leaves open whatever
            // precedes it.
            EXPECT_TRUE(EndsWith(sink.all[0].message, "script call stopped: ran past its 0.2 s budget"))
                << name << ": " << sink.all[0].message;
            // A stop raised deep inside nested protected calls must still unwind the depth
            // counter, or later calls would start at a wrong depth.
            EXPECT_EQ(Luau().CallDepth(), 0);
        }
    };

    // Each result of the expression as type:text, joined with "|", or "error:" and its message.
    const char* const kDescribe =
        "function describe(f)\n"
        "  local r = table.pack(pcall(f))\n"
        "  local out = ''\n"
        "  for i = 1, r.n do out = out .. '|' .. type(r[i]) .. ':' .. tostring(r[i]) end\n"
        "  return out\n"
        "end\n";

    // Evaluates the expression in the given state and returns describe's text. The pcall inside
    // describe puts its own status first: string.rep('ab', 3) gives "|boolean:true|string:ababab",
    // and an expression that raises gives "|boolean:false|string:" and the message. Each path pops
    // the one value it leaves, so the same state serves every expression.
    std::string DescribeWithLibrary(lua_State* state, const std::string& expression)
    {
        // The same chunk name and line as the context's probe, so that positions in errors agree.
        const std::string chunk = "return describe(function() return " + expression + " end)\n";
        // The steps run in order and stop at the first failure, which leaves its message on top of
        // the stack for the branch to read. The "=" makes Lua use "Probe" as the chunk name as it
        // stands.
        if (luaL_dostring(state, kDescribe) != LUA_OK ||
            luaL_loadbufferx(state, chunk.data(), chunk.size(), "=Probe", "t") != LUA_OK || lua_pcall(state, 0, 1, 0) != LUA_OK)
        {
            // Copied before the pop, because Lua keeps the characters alive only while the value
            // is reachable.
            std::string error = lua_tostring(state, -1);
            lua_pop(state, 1);
            // Text from describe starts with "|", so this can never equal a real answer and the
            // comparison shows the failure.
            return "chunk failed: " + error;
        }
        std::string text = lua_tostring(state, -1);
        lua_pop(state, 1);
        return text;
    }
} // namespace

// Covers a stop that arrives in the body, in the handler, or again and again in a loop of xpcall
// calls, then the ordinary uses of xpcall that must keep working under the same budget.
TEST_F(LuauLibraryBudgetTest, AMessageHandlerPastTheBudgetIsNotRunAndXpcallStillWorksWithin)
{
    SetBudget(0.2);
    Load("function both() return xpcall(function() while true do end end, function() while true do end end) end\n"
         "function slowHandler() return xpcall(function() error('x') end, function() while true do end end) end\n"
         "function retried()\n  while true do xpcall(function() while true do end end, function(m) return m end) end\nend\n"
         "function handled()\n  local ok, e = xpcall(function(a) error('plain ' .. a, 0) end, function(m) return 'handled: ' .. m end, 7)\n"
         "  return tostring(ok) .. ' ' .. e\nend\n"
         "function results() return select('#', xpcall(function(a, b) return a, b, 3 end, print, 1, 2)) end\n"
         "function yields()\n  local co = coroutine.wrap(function() return xpcall(function() return coroutine.yield(5) + 1 end, print) end)\n"
         "  local first = co()\n  local ok, second = co(9)\n  return first * 100 + second\nend\n",
         "Handlers");
    // In "both" the body uses up the budget and the handler would loop as well. In "slowHandler"
    // the body fails at once and the handler does the looping. In "retried" a harmless handler
    // would let the script carry on after each stop, so the stop must also end the outer loop.
    for (const char* name : {"both", "slowHandler", "retried"})
        ExpectStopped(name);
    // The extra argument 7 reaches the body, and error level 0 adds no position, so the handler
    // receives exactly "plain 7".
    EXPECT_EQ(Str(Call("handled").Value().Get<core::WideString>().View()), "false handled: plain 7");
    // The status true, the arguments 1 and 2, and the constant 3 make four results.
    EXPECT_EQ(Call("results").Value().Get<f64>(), 4.0);
    // The body yields 5 through xpcall and is resumed with 9, so it returns 10: 5 * 100 + 10 =
    // 510.
    EXPECT_EQ(Call("yields").Value().Get<f64>(), 510.0);
    // Leaving out the handler is an error of the call itself, so the chunk fails to load.
    EXPECT_EQ(context->LoadSource("xpcall(print)", "NoHandler", {}), core::ErrorCode::Unknown);
}

// The table "long" stays empty while its metatable claims a length of "huge". Reads go to type and
// yield the string 'table', a valid item for concat and sort; writes go to type as well and store
// nothing, so the loops run on without filling the table.
TEST_F(LuauLibraryBudgetTest, LibraryLoopsSizedByTheScriptStopAtTheBudget)
{
    SetBudget(0.2);
    // Each would run for hours, natively: a range or a length of 10^15, or a pattern that tries
    // every split of thirty characters among thirty repetitions.
    Load("huge = 1e15\n"
         "long = setmetatable({}, {__len = function() return huge end, __index = type, __newindex = type})\n"
         "function move() table.move({}, 1, huge, 2) end\n"
         "function moveBack() table.move(long, 1, huge, 2) end\n"
         "function insert() table.insert(long, 1, 'x') end\n"
         "function remove() table.remove(long, 1) end\n"
         "function concat() return table.concat(long) end\n"
         "function sort() local t = setmetatable({}, getmetatable(long)) huge = 2^31 - 2 table.sort(t) end\n"
         "function sortBy() huge = 2^31 - 2 table.sort(long, function(a, b) return false end) end\n"
         "subject = string.rep('a', 30)\npattern = string.rep('a*', 30) .. 'b'\n"
         "function find() return string.find(subject, pattern) end\n"
         "function match() return subject:match(pattern) end\n"
         "function gmatch() for m in subject:gmatch(pattern) do end end\n"
         "function gsub() return subject:gsub(pattern, '') end\n"
         "function balanced() return string.rep('(', 1e6):gsub('%b()', '') end\n"
         "function quoted() return string.format('%q', string.rep('\\0', 5e7)) end\n",
         "Loops");
    // "balanced" is slow by rescanning: none of its million open brackets is closed, so each start
    // searches to the end, about 5 * 10^11 steps in total.
    for (const char* name :
         {"move", "moveBack", "insert", "remove", "concat", "sort", "sortBy", "find", "match", "gmatch", "gsub", "balanced", "quoted"})
    {
        // The two sorts lower "huge" to 2^31 - 2, because table.sort refuses lengths of INT_MAX or
        // more. This restores it, so that each name starts from the same length.
        Load("huge = 1e15");
        ExpectStopped(name);
    }
    // Repeating nothing is nothing, however often.
    Load("empty = string.rep('', 3e15) .. string.rep('', 1e15, '') .. ('x'):rep(0)");
    // Looping over counts such as 3e15 would run past the budget even with nothing to copy, so
    // these calls must finish without counting.
    EXPECT_EQ(Str(context->GetGlobal("empty").Get<core::WideString>().View()), "");
    // The last ExpectStopped leaves its single report in the sink; a second would come from the
    // repeats above.
    EXPECT_TRUE(sink.all.size() <= 1u);
}

TEST_F(LuauLibraryBudgetTest, TheCountedFunctionsAnswerAsTheLibraryDoes)
{
    lua_State* library = luaL_newstate();
    // luaL_newstate returns null when it cannot allocate the state.
    ASSERT_NE(library, nullptr);
    luaL_openlibs(library);
    Load(kDescribe, "Describe");
    // Calls that raise belong here too, since describe catches them and their messages are
    // compared. An expression must not return a table or function itself: tostring would print an
    // address, which differs between the states. Edge positions matter: finding '' in 'abc' from 4
    // matches just past the end and gives 4 and 3, while from 10 it gives nil.
    const char* const expressions[] = {
        // find, match, gmatch and gsub: classes, sets, anchors, captures, balances, frontiers.
        "string.find('hello world', 'o w')", "string.find('hello', 'l', -2)", "string.find('a.b', '.', 1, true)",
        "string.find('abc', '', 10)", "string.find('abc', '', 4)", "string.find('a+b', '+', 1, true)",
        "string.find('  key = value', '(%w+)%s*=%s*(%w+)')", "string.find('abc', '()b()')",
        "string.find('THE (quick) fox', '%((%a+)%)')", "string.find('x = [[a]]', '%[%[(.-)%]%]')",
        "string.find('f(a(b)c)d', '%b()')", "string.find('THE (quick) fox', '%f[%a]%a+', 5)",
        "string.find('aaa', 'a-b')", "string.find('aaab', 'a-b')", "string.find('abc', '^b')",
        "string.find('abc', 'c$')", "string.find('a$c', 'a$c')", "string.find('x\\0y', '%z')",
        "string.find('x\\0y', '\\0y')", "string.find('abab', '(ab)%1')", "string.find('abc', '[^%a]')",
        "string.find('a-z', '[a%-z]+')", "string.find('09af', '[0-9a-f]+$')", "string.find('Hi!', '%u%l%p')",
        "string.find('abc', '%')", "string.find('abc', '[a')", "string.find('abc', '(a')", "string.find('abc', 'a)')",
        "string.find('abc', '%1')", "string.find('abc', '%f')", "string.find('abc', '%b')",
        "string.find(string.rep('a', 300), string.rep('(a)', 33))", "string.find('a', string.rep('a?', 250))",
        "string.match('2024-05-06', '(%d+)-(%d+)-(%d+)')", "string.match('  trim  ', '^%s*(.-)%s*$')",
        "string.match('abc', '()', 4)", "string.match('abc', 'b', -1)", "string.match('key=val', '(%w+)=(%w*)')",
        "string.match('abc', '.-')", "string.match('[[x]]', '%[(%[?)')", "string.match('aXb', '%f[%u]%u')",
        "select('#', string.match('abc', '(a)(b)(c)'))",
        "(function() local t = {} for k, v in string.gmatch('a=1, b=2', '(%w+)=(%w+)') do t[#t + 1] = k .. v end return table.concat(t, ';') end)()",
        "(function() local n = 0 for w in ('one two  three'):gmatch('%a*') do n = n + 1 end return n end)()",
        "(function() local t = {} for w in ('abcd'):gmatch('.', 3) do t[#t + 1] = w end return table.concat(t) end)()",
        "(function() local t = {} for a, b in ('xyz'):gmatch('()(.)') do t[#t + 1] = a .. b end return table.concat(t) end)()",
        "string.gsub('hello world', 'o', '0')", "string.gsub('hello world', '(%w+)', '<%1>')",
        "string.gsub('hello', '', '-')", "string.gsub('abc', '%w', '%0%0', 2)", "string.gsub('abc', '^a', 'x')",
        "string.gsub('$name is $age', '%$(%w+)', {name = 'Bo', age = 7})", "string.gsub('a b', '%w', function(c) return c:upper() end)",
        "string.gsub('a b', '%w', function() return false end)", "string.gsub('abc', 'b', '%%')", "string.gsub('abc', 'b', '%2')",
        "string.gsub('abc', 'b', '%')", "string.gsub('abc', 'b', {b = {}})", "string.gsub('abc', 'b', 5)",
        "string.gsub('abc', 'b', true)", "string.gsub('abc', '(b)', '%1%0')", "string.gsub('x y', '()', '%1')",
        // rep, format, move, insert, remove, concat, sort.
        "string.rep('ab', 3)", "string.rep('ab', 3, ',')", "string.rep('x', -1)", "string.rep('', 5, ',')",
        "string.rep('x', 1, ',')", "string.rep(5, 2)", "('ab'):rep()", "('%d'):format('x')", "string.format('%d', 'x')",
        "string.format('%q', 'a\\n\"b\\\\\\0001\\0x\\r\\127')", "string.format('%d %s %q %%q %5.1f', 3, 'x', 'y', 2.25)",
        "string.format('%q', 1/3)", "string.format('%q', 7)", "string.format('%5q', 'x')", "string.format('%q')",
        "string.format('%s %q', true, 'z')", "('%q'):format()", "table.sort(5)",
        "table.concat(table.move({1, 2, 3, 4, 5}, 2, 4, 1), ',')", "table.concat(table.move({1, 2, 3, 4, 5}, 1, 3, 3), ',')",
        "table.concat(table.move({1, 2, 3}, 1, 3, 2, {9}), ',')", "table.move({}, 1, math.maxinteger, 2)",
        "table.move({}, -1, math.maxinteger, 2)", "table.move({}, 1, 2, math.maxinteger)", "#table.move({1}, 3, 2, 1)",
        "(function() local t = {1, 2, 3} table.insert(t, 'x') table.insert(t, 1, 'y') return table.concat(t, ',') end)()",
        "(function() local t = {1, 2} table.insert(t, 4, 'x') end)()", "(function() table.insert({}, 1, 2, 3) end)()",
        "(function() local t = {1, 2, 3} local r = table.remove(t, 1) return r .. table.concat(t, ',') .. #t end)()",
        "(function() local t = {1, 2, 3} return table.remove(t), #t, table.remove({}), table.remove({}, 0) end)()",
        "(function() return table.remove({1}, 5) end)()", "table.insert(5, 1)",
        "table.concat({1, 2, 'x'}, '-')", "table.concat({1, 2, 3}, '', 2)", "table.concat({1, 2, 3}, ',', 3, 2)",
        "table.concat({1, {}, 3})", "table.concat({}, ',', 1, 1)",
        "(function() local t = {5, 2, 8, 1} table.sort(t) return table.concat(t, ',') end)()",
        "(function() local t = {5, 2, 8, 1} table.sort(t, function(a, b) return a > b end) return table.concat(t, ',') end)()",
        "(function() local t = {'b', 'a', 'c'} table.sort(t, nil) return table.concat(t) end)()",
        "(function() table.sort({1, 'x'}) end)()", "(function() table.sort({1, 2}, 5) end)()",
    };
    for (const char* expression : expressions)
    {
        const std::string wrapped = std::string("probe = describe(function() return ") + expression + " end)";
        // Ends the test if the chunk does not load, so a "probe" left by the previous expression
        // is never compared.
        ASSERT_EQ(context->LoadSource(wrapped.c_str(), "Probe", {}), core::ErrorCode::Ok) << expression;
        // For string.gsub('hello', '', '-') both sides must give
        // "|boolean:true|string:-h-e-l-l-o-|number:6".
        EXPECT_EQ(Str(context->GetGlobal("probe").Get<core::WideString>().View()), DescribeWithLibrary(library, expression))
            << expression;
    }
    lua_close(library);
}
