#pragma once
// What the scripts of one GUI made and still hold together: the rows of their models, their
// tween actions and the nodes their markup built; and a node's share of it.

#include "Core/RefCounted.h"
#include "Core/Base.h"

namespace gui
{
    // Shared by a GUI and the models and actions its scripts made; each model adds the rows it
    // holds and each action itself, and takes them back when it goes.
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
        // Whether the one warning of a refused node build, store key or list-view row was given.
        bool warnedNodes = false;
        bool warnedKeys = false;
        bool warnedRows = false;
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
} // namespace gui
