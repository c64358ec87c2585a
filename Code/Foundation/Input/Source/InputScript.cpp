/*
 * Exposes action queries, set switching, rumble and binding descriptions to scripts as static
 * methods of one reflected type. Each bound function takes its arguments as Variants, checks their
 * count and types, and only then asks for the InputActions service and forwards to it. Bad
 * arguments give InvalidArgument, while a missing service is no error: queries give a neutral
 * value and commands do nothing. Binding text comes from a function installed through
 * SetBindingNamer, which is kept in an atomic pointer shared by all callers. DescribeType lists
 * the methods, and RegisterInputScriptType hands the type to the core registry once.
 */
#include "Input/InputScript.h"

#include "Core/Math/Vector.h"
#include "Core/Runtime/ServiceContext.h"
#include "Input/InputActions.h"
#include "Input/InputDeviceTracker.h"
#include "Input/InputMap.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>

namespace input
{
    namespace
    {
        using core::ErrorCode;
        using core::Result;
        using core::Span;
        using core::Variant;

        // Null until SetBindingNamer is called, and DescribeBinding then returns an empty string.
        // Atomic because it may be set on one thread while another describes a binding.
        std::atomic<BindingNamer> g_bindingNamer{nullptr};

        // A string argument as a view (engine strings and text views).
        bool ReadText(const Variant& value, core::StringView& out)
        {
            // The result is a view, not a copy, so it must not be used after the argument it was
            // read from is gone. On failure out is left untouched.
            if (const core::WideString* text = value.TryGet<core::WideString>())
            {
                out = text->View();
                return true;
            }
            if (const core::StringView* view = value.TryGetStringView())
            {
                out = *view;
                return true;
            }
            return false;
        }

        // Any numeric argument as a double.
        bool ReadNumber(const Variant& value, f64& out)
        {
            // The comma expression assigns first and then returns true. Each numeric type needs
            // its own branch because the variant is asked for one exact type at a time; bool has
            // no branch.
            if (const f32* v = value.TryGet<f32>())
                return out = *v, true;
            if (const f64* v = value.TryGet<f64>())
                return out = *v, true;
            if (const i32* v = value.TryGet<i32>())
                return out = *v, true;
            // The 64-bit integers need an explicit cast because a double holds whole numbers
            // exactly only up to 2^53; larger ones are rounded.
            if (const i64* v = value.TryGet<i64>())
                return out = static_cast<f64>(*v), true;
            if (const u32* v = value.TryGet<u32>())
                return out = *v, true;
            if (const u64* v = value.TryGet<u64>())
                return out = static_cast<f64>(*v), true;
            return false;
        }

        bool ReadFloat(const Variant& value, f32& out)
        {
            f64 number = 0.0;
            if (!ReadNumber(value, number))
                return false;
            // The evaluator clamps and checks the value itself. A double beyond the float range
            // becomes an infinity of its sign (a plain narrowing of it is undefined); NaN stays NaN.
            constexpr f64 kLargest = static_cast<f64>(std::numeric_limits<f32>::max());
            // NaN fails both comparisons and so takes the plain cast below, which keeps it NaN. A
            // double of 1e39 is above the largest float and becomes positive infinity.
            if (number > kLargest || number < -kLargest)
                out = number > 0.0 ? std::numeric_limits<f32>::infinity() : -std::numeric_limits<f32>::infinity();
            else
                out = static_cast<f32>(number);
            return true;
        }

        // A gamepad position: integers in range, or a finite number within the 32-bit range
        // (truncated toward zero); NaN, infinities and anything beyond are refused.
        bool ReadGamepad(const Variant& value, i32& out)
        {
            // An i32 is taken as it is; every other numeric type goes through double and the range
            // check below.
            if (const i32* v = value.TryGet<i32>())
                return out = *v, true;
            f64 number = 0.0;
            if (!ReadNumber(value, number) || !std::isfinite(number))
                return false;
            f64 whole = std::trunc(number);
            // The check runs on the truncated value, so 2147483647.9 is accepted as 2147483647
            // while 2147483648.0 is refused. Both limits are exact in a double, and the cast below
            // would be undefined outside them. Within range, 2.9 gives 2 and -0.5 gives 0.
            if (whole < -2147483648.0 || whole > 2147483647.0)
                return false;
            out = static_cast<i32>(whole);
            return true;
        }

        bool ReadBool(const Variant& value, bool& out)
        {
            if (const bool* v = value.TryGet<bool>())
                return out = *v, true;
            return false;
        }

        // Looked up on every call instead of being cached, so a service that appears or goes away
        // later is noticed. Callers must handle null.
        InputActions* Actions() { return core::QueryService<InputActions>(); }

        Result<Variant> Invalid() { return ErrorCode::InvalidArgument; }
        // Success without a value, which is what the methods registered with no result type
        // return.
        Result<Variant> Nothing() { return Variant(); }

        // One-action queries: (string) -> value; the neutral answer without an evaluator is R{}
        // (false or 0).
        template <class R, R (*Answer)(InputActions&, u32)>
        Result<Variant> ActionQuery(core::ObjectRef, Span<Variant> args)
        {
            core::StringView action;
            // Arguments are checked before the service is looked up, so a malformed call fails in
            // the same way whether or not an evaluator exists.
            if (args.Size() != 1 || !ReadText(args[0], action))
                return Invalid();
            InputActions* actions = Actions();
            if (actions == nullptr)
                return Variant(R{});
            // Answer is a template argument, so each query becomes a separate plain function whose
            // address fits MethodInfo::Invoke without any captured state.
            return Variant(Answer(*actions, actions->Resolve(action)));
        }

        // These adapters give the evaluator's methods the one signature that ActionQuery accepts
        // as a template argument.
        bool IsDownOf(InputActions& a, u32 i) { return a.IsDown(i); }
        bool WasPressedOf(InputActions& a, u32 i) { return a.WasPressed(i); }
        bool WasReleasedOf(InputActions& a, u32 i) { return a.WasReleased(i); }
        f32 ValueOf(InputActions& a, u32 i) { return a.Value(i); }
        f32 ValueYOf(InputActions& a, u32 i) { return a.Value2D(i).y; }

        // Follows the same steps as ActionQuery, but spells out the zero vector as its neutral
        // answer.
        Result<Variant> Value2D(core::ObjectRef, Span<Variant> args)
        {
            core::StringView action;
            if (args.Size() != 1 || !ReadText(args[0], action))
                return Invalid();
            InputActions* actions = Actions();
            if (actions == nullptr)
                return Variant(core::Float2{0.0f, 0.0f});
            return Variant(actions->Value2D(actions->Resolve(action)));
        }

        Result<Variant> PushSet(core::ObjectRef, Span<Variant> args)
        {
            core::StringView set;
            if (args.Size() != 1 || !ReadText(args[0], set))
                return Invalid();
            // A full stack refuses the push: the script hears "'pushSet' refused: it is over its cap".
            InputActions* actions = Actions();
            // Whatever error PushSet reports reaches the script as OutOfMemory, so a set name over
            // its length cap looks the same as a full stack. Without an evaluator the push counts
            // as done.
            if (actions != nullptr && actions->PushSet(set) != ErrorCode::Ok)
                return ErrorCode::OutOfMemory;
            return Nothing();
        }

        Result<Variant> PopSet(core::ObjectRef, Span<Variant> args)
        {
            if (args.Size() != 0)
                return Invalid();
            if (InputActions* actions = Actions())
                actions->PopSet();
            return Nothing();
        }

        Result<Variant> EnableSet(core::ObjectRef, Span<Variant> args)
        {
            core::StringView set;
            bool enabled = false;
            // The flag must be a real bool: ReadBool converts no numbers, so passing 1 is refused.
            if (args.Size() != 2 || !ReadText(args[0], set) || !ReadBool(args[1], enabled))
                return Invalid();
            if (InputActions* actions = Actions())
                actions->SetSetEnabled(set, enabled);
            return Nothing();
        }

        // Shared by both rumble overloads. It reads three elements without checking the span's
        // size, so callers must pass at least three.
        Result<Variant> RumbleWith(i32 gamepad, Span<Variant> floats)
        {
            f32 values[3] = {};
            // All three values are converted before anything is sent, so a bad last argument
            // starts no rumble.
            for (usize i = 0; i < 3; ++i)
                if (!ReadFloat(floats[i], values[i]))
                    return Invalid();
            if (InputActions* actions = Actions())
                actions->Rumble(gamepad, values[0], values[1], values[2]);
            return Nothing();
        }

        Result<Variant> RumbleFirstPad(core::ObjectRef, Span<Variant> args)
        {
            if (args.Size() != 3)
                return Invalid();
            // The overload without a gamepad argument addresses position 0.
            return RumbleWith(0, args);
        }

        Result<Variant> RumblePad(core::ObjectRef, Span<Variant> args)
        {
            i32 gamepad = 0;
            if (args.Size() != 4 || !ReadGamepad(args[0], gamepad))
                return Invalid();
            // Skips the gamepad argument and passes on a view of the remaining three, so args[1]
            // to args[3] become low, high and seconds. The size check above guarantees they exist.
            return RumbleWith(gamepad, Span<Variant>(args.Data() + 1, 3));
        }

        Result<Variant> StopRumble(core::ObjectRef, Span<Variant> args)
        {
            if (args.Size() != 0)
                return Invalid();
            if (InputActions* actions = Actions())
                actions->StopRumble();
            return Nothing();
        }

        core::WideString DescribeBinding(core::StringView action, core::StringView set)
        {
            InputActions* actions = Actions();
            // Loaded once into a local so that the null check and the call below use the same
            // pointer, even if SetBindingNamer runs in between. The acquire pairs with the release
            // in that function.
            BindingNamer namer = g_bindingNamer.load(std::memory_order_acquire);
            if (actions == nullptr || namer == nullptr)
                return core::WideString();
            const InputDeviceTracker* tracker = core::QueryService<InputDeviceTracker>();
            // Without a device tracker the pointer class is assumed, so a description can still be
            // given.
            InputDeviceClass deviceClass = tracker != nullptr ? tracker->Active() : InputDeviceClass::Pointer;
            const InputBinding* binding = actions->FindBinding(action, set, deviceClass);
            // An action without a matching binding gives an empty string, not an error, so a
            // script cannot tell it from a missing evaluator or namer.
            return binding != nullptr ? namer(*binding) : core::WideString();
        }

        Result<Variant> Describe(core::ObjectRef, Span<Variant> args)
        {
            core::StringView action;
            if (args.Size() != 1 || !ReadText(args[0], action))
                return Invalid();
            // With no set named, the choice among sets is left to FindBinding.
            return Variant(DescribeBinding(action, core::StringView()));
        }

        Result<Variant> DescribeInSet(core::ObjectRef, Span<Variant> args)
        {
            core::StringView action;
            core::StringView set;
            if (args.Size() != 2 || !ReadText(args[0], action) || !ReadText(args[1], set))
                return Invalid();
            return Variant(DescribeBinding(action, set));
        }

        template <class T>
        const core::TypeInfo* TypeOf()
        {
            // A function of our own whose address the tables below can store. The type is looked
            // up when that function is called, not while the tables are being initialised.
            return core::TypeInfoOf<T>();
        }

        // The parameter tables have static lifetime, so the spans handed to the type builder do
        // not dangle once DescribeType returns. Their order and types must match what the bound
        // functions read from args.
        const core::ParamInfo kText[] = {{&TypeOf<core::WideString>, ""}};
        const core::ParamInfo kAction[] = {{&TypeOf<core::WideString>, "action"}};
        const core::ParamInfo kSetFlag[] = {{&TypeOf<core::WideString>, ""}, {&TypeOf<bool>, ""}};
        const core::ParamInfo kRumble3[] = {{&TypeOf<f32>, "low"}, {&TypeOf<f32>, "high"}, {&TypeOf<f32>, "seconds"}};
        const core::ParamInfo kRumble4[] = {
            {&TypeOf<i32>, "gamepad"}, {&TypeOf<f32>, "low"}, {&TypeOf<f32>, "high"}, {&TypeOf<f32>, "seconds"}};
        const core::ParamInfo kActionSet[] = {{&TypeOf<core::WideString>, "action"}, {&TypeOf<core::WideString>, "set"}};

        core::MethodInfo Entry(const char* name, const core::TypeInfo* (*result)(),
                               Result<Variant> (*invoke)(core::ObjectRef, Span<Variant>))
        {
            // Value-initialised, so fields not assigned below start out zero or null. A null
            // result marks a method that returns nothing, as pushSet does.
            core::MethodInfo method{};
            method.name = name;
            method.resultType = result;
            method.isStatic = true;
            method.Invoke = invoke;
            method.overloadedName = nullptr;
            method.operatorKind = core::OperatorKind::None;
            return method;
        }
    } // namespace

    // Passing null switches descriptions off again. The release makes whatever the caller wrote
    // before this call visible to a thread that loads the new pointer.
    void SetBindingNamer(BindingNamer namer) { g_bindingNamer.store(namer, std::memory_order_release); }

    void InputScript::DescribeType(core::TypeBuilder<InputScript>& type)
    {
        using core::ParamInfo;
        const Span<const ParamInfo> none;
        // rumble and describe are each entered twice with parameter lists of different length: 3
        // or 4 for rumble, 1 or 2 for describe. Each function still checks its own argument count.
        // value and valueX share one implementation.
        type.Base<core::Object>()
            .MethodEntry(Entry("isDown", &TypeOf<bool>, &ActionQuery<bool, &IsDownOf>), Span<const ParamInfo>(kText))
            .MethodEntry(Entry("wasPressed", &TypeOf<bool>, &ActionQuery<bool, &WasPressedOf>), Span<const ParamInfo>(kText))
            .MethodEntry(Entry("wasReleased", &TypeOf<bool>, &ActionQuery<bool, &WasReleasedOf>), Span<const ParamInfo>(kText))
            .MethodEntry(Entry("value", &TypeOf<f32>, &ActionQuery<f32, &ValueOf>), Span<const ParamInfo>(kText))
            .MethodEntry(Entry("valueX", &TypeOf<f32>, &ActionQuery<f32, &ValueOf>), Span<const ParamInfo>(kText))
            .MethodEntry(Entry("valueY", &TypeOf<f32>, &ActionQuery<f32, &ValueYOf>), Span<const ParamInfo>(kText))
            .MethodEntry(Entry("value2D", &TypeOf<core::Float2>, &Value2D), Span<const ParamInfo>(kAction))
            .MethodEntry(Entry("pushSet", nullptr, &PushSet), Span<const ParamInfo>(kText))
            .MethodEntry(Entry("popSet", nullptr, &PopSet), none)
            .MethodEntry(Entry("enableSet", nullptr, &EnableSet), Span<const ParamInfo>(kSetFlag))
            .MethodEntry(Entry("rumble", nullptr, &RumbleFirstPad), Span<const ParamInfo>(kRumble3))
            .MethodEntry(Entry("rumble", nullptr, &RumblePad), Span<const ParamInfo>(kRumble4))
            .MethodEntry(Entry("stopRumble", nullptr, &StopRumble), none)
            .MethodEntry(Entry("describe", &TypeOf<core::WideString>, &Describe), Span<const ParamInfo>(kAction))
            .MethodEntry(Entry("describe", &TypeOf<core::WideString>, &DescribeInSet), Span<const ParamInfo>(kActionSet))
            .Constructor<>();
    }

    void RegisterInputScriptType()
    {
        static std::once_flag registered;
        // Repeated calls register the type once, and a thread arriving during the first call waits
        // until it has finished.
        std::call_once(registered, [] { core::RegisterType<InputScript>(core::kRuntimeOwnerId); });
    }
} // namespace input
