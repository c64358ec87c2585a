#pragma once
// What the scripts of one GUI made and still hold together: the rows of their models, their
// tween actions, the nodes their markup built, the models, records and bindings they made and
// the bytes of the texts they set; and the shares of it that nodes and objects hold.

#include "Core/RefCounted.h"
#include "Core/Base.h"

namespace gui
{
    // The caps on what a GUI's scripts hold or make: each one's first refusal is said in one
    // Warning of its own, whatever the other caps said before.
    enum class ScriptCap : u32
    {
        Nodes,
        StoreKeys,
        Rows,
        TextBytes,
        Models,
        Records,
        Bindings,
        Commands,
        KeyBindings,
        Actions,
        RunningActions,
    };

    // Shared by a GUI and the models, actions, nodes and records its scripts made; each adds its
    // share and takes it back when it goes.
    class ScriptRowLedger final : public core::RefCounted
    {
    public:
        u64 rows = 0;
        u64 actions = 0;
        u64 nodes = 0;
        // Steps the scripts' calls took charging their actions: each ledger check, and each
        // character of the property name and end value a charged tween copied when it was made.
        u64 actionWork = 0;
        // Steps the scripts' markup builds took placing and charging their nodes: each ancestor
        // walked to find the depth a build starts at and each node counted for the charge.
        u64 nodeWork = 0;
        // Live list models a script's constructor made.
        u64 models = 0;
        // Live toast requests and event records a script's constructor made, and their copies.
        u64 records = 0;
        // Property bindings (bind, bindData) scripts hold on live nodes.
        u64 bindings = 0;
        // Bytes of the texts scripts set and that are still held.
        u64 textBytes = 0;
        // True at the cap's first refusal (the one to say), false at every later one.
        bool FirstRefusal(ScriptCap cap)
        {
            const u32 bit = 1u << static_cast<u32>(cap);
            const bool first = (m_warned & bit) == 0;
            m_warned |= bit;
            return first;
        }

    private:
        // One bit for each ScriptCap whose refusal was said.
        u32 m_warned = 0;
    };

    // The nodes a script built under one root, held against the ledger until the root dies.
    struct ScriptNodeCharge
    {
        ScriptNodeCharge() = default;
        ScriptNodeCharge(const ScriptNodeCharge&) = delete;
        ScriptNodeCharge& operator=(const ScriptNodeCharge&) = delete;
        ~ScriptNodeCharge()
        {
            if (ledger)
                ledger->nodes -= nodes;
        }
        core::Ref<ScriptRowLedger> ledger;
        u64 nodes = 0;
    };

    // One object's share of a ledger count (`count` of the field) and of its text bytes, given
    // back when the holder dies; a copy of the holder holds a share of its own.
    struct ScriptShare
    {
        ScriptShare() = default;
        ScriptShare(const ScriptShare& other) { Take(other); }
        ScriptShare(ScriptShare&& other) noexcept
            : ledger(static_cast<core::Ref<ScriptRowLedger>&&>(other.ledger)), field(other.field), count(other.count),
              bytes(other.bytes)
        {
            other.count = 0;
            other.bytes = 0;
        }
        ScriptShare& operator=(const ScriptShare& other)
        {
            if (this != &other)
            {
                Release();
                Take(other);
            }
            return *this;
        }
        ScriptShare& operator=(ScriptShare&& other) noexcept
        {
            if (this != &other)
            {
                Release();
                ledger = static_cast<core::Ref<ScriptRowLedger>&&>(other.ledger);
                field = other.field;
                count = other.count;
                bytes = other.bytes;
                other.count = 0;
                other.bytes = 0;
            }
            return *this;
        }
        ~ScriptShare() { Release(); }

        // Holds `held` of the field against the ledger from now on, in place of what it held (a
        // null ledger holds nothing); the bytes stay.
        void Charge(ScriptRowLedger* to, u64 ScriptRowLedger::*counted, u64 held = 1)
        {
            const u64 keptBytes = ledger.Get() == to ? bytes : 0;
            Release();
            if (to == nullptr)
                return;
            ledger = core::Ref<ScriptRowLedger>(to);
            field = counted;
            count = held;
            to->*counted += held;
            SetBytes(keptBytes);
        }
        // The share's bytes become `held` (no ledger: nothing).
        void SetBytes(u64 held)
        {
            if (!ledger)
                return;
            ledger->textBytes = ledger->textBytes - bytes + held;
            bytes = held;
        }
        void Release()
        {
            if (ledger)
            {
                if (field != nullptr)
                    ledger.Get()->*field -= count;
                ledger->textBytes -= bytes;
            }
            ledger = core::Ref<ScriptRowLedger>();
            count = 0;
            bytes = 0;
        }

        core::Ref<ScriptRowLedger> ledger;
        u64 ScriptRowLedger::*field = nullptr;
        u64 count = 0;
        u64 bytes = 0;

    private:
        void Take(const ScriptShare& other)
        {
            ledger = other.ledger;
            field = other.field;
            count = other.count;
            bytes = other.bytes;
            if (ledger)
            {
                if (field != nullptr)
                    ledger.Get()->*field += count;
                ledger->textBytes += bytes;
            }
        }
    };
} // namespace gui
