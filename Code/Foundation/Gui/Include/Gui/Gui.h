#pragma once
// The GUI object as node code sees it: the node handle table, the list of roots, the active root
// and the drag router. Other services answer null until their layers exist.

#include "Core/Containers/Array.h"
#include "Core/Reflection/Reflection.h"
#include "Core/Threading/Thread.h"
#include "Gui/Accessibility/AccessibilitySync.h"
#include "Gui/Actions.h"
#include "Gui/ElementFactory.h"
#include "Gui/Input/CommandMap.h"
#include "Gui/Input/KeyBinding.h"
#include "Gui/KeyChord.h"
#include "Gui/NodeHandle.h"
#include "Gui/Observable.h"
#include "Gui/ScriptRowLedger.h"
#include "Gui/ValueStore.h"

#include <atomic>

namespace i18n
{
    class Localization;
}

namespace gui
{
    class SceneRoot;
    class DragRouter;
    class ItemView;
    class MarkupSource;

    // Speaks texts for screen readers; a host installs one into a Gui (none by default).
    class GuiAnnouncer
    {
    public:
        virtual ~GuiAnnouncer() = default;
        // False when the announcer did not take the text.
        virtual bool Announce(core::StringView text, bool assertive) = 0;
    };

    // One GUI: owns the handle table, the value store, the observer queue and the two runners;
    // knows its trees.
    class Gui : public core::Object
    {
        CORE_REFLECTED_OBJECT(Gui, "rtti::gui")

        // Scripts' objects are outside their memory budget: the rows all script-made models of a
        // GUI hold, the script-made actions (tweens, groups) running on its runner (the engine's are not counted),
        // and the actions (tweens, groups, waits, calls) its scripts made and still hold are
        // capped; a script call past a cap fails and adds nothing.
        static constexpr u64 kMaxScriptModelRows = 100000;
        static constexpr usize kMaxScriptTweens = 10000;
        static constexpr u64 kMaxScriptActions = 10000;
        // Nodes scripts' markup built (`add`) and still alive, and the value-store keys scripts
        // made past which a script's new key is refused (the engine's and documents' keys are
        // not counted).
        static constexpr u64 kMaxScriptNodes = 100000;
        static constexpr usize kMaxStoreKeysForScripts = 100000;
        // Bytes of the texts scripts set and that are still held (node texts, store texts, the
        // texts of toast requests), live list models and records (toast requests, events) a
        // script's constructor made, and property bindings scripts made on live nodes.
        static constexpr u64 kMaxScriptTextBytes = 32ull << 20;
        static constexpr u64 kMaxScriptModels = 1000;
        static constexpr u64 kMaxScriptRecords = 10000;
        static constexpr u64 kMaxScriptBindings = 20000;

        Gui();
        // Marks the handle table closing first, so weak handles answer null during teardown.
        ~Gui() override;

        NodeHandleTable* GetHandleTable() const { return m_handleTable.Get(); }
        // Appends a root and hands its context the drag router.
        void RegisterRoot(SceneRoot* root);
        void UnregisterRoot(SceneRoot* root);
        const core::Array<SceneRoot*>& GetRoots() const { return m_roots; }
        SceneRoot* GetActiveRoot() const { return m_activeRoot; }
        void SetActiveRoot(SceneRoot* root) { m_activeRoot = root; }
        DragRouter* GetDragRouter() const { return m_dragRouter; }
        // The router every registered root's context uses (and roots registered later).
        void SetDragRouter(DragRouter* router);

        // The screen-reader announcer (not owned; null removes it).
        void SetAnnouncer(GuiAnnouncer* announcer) { m_announcer = announcer; }
        GuiAnnouncer* GetAnnouncer() const { return m_announcer; }
        // Hands the text to the announcer, assertive or polite; false without one or when it refuses.
        bool Announce(core::StringView text, bool assertive)
        {
            return m_announcer != nullptr && m_announcer->Announce(text, assertive);
        }

        // Fills record afresh with the node's accessible record; false when the node is in no tree,
        // it or an ancestor below the root is hidden, an ancestor has a leaf role, or it has no role.
        bool GetAccessibleNode(Node* node, AccessibleNode* record);
        // The host's listener (not owned; null removes it); the next active frame sends snapshots.
        void SetAccessibilityListener(AccessibilityListener* listener)
        {
            m_accessListener = listener;
            m_accessSynced = false;
        }
        AccessibilityListener* GetAccessibilityListener() const { return m_accessListener; }
        // Queues a request for the start of the next frame; any thread may call it.
        void PostAccessibilityRequest(AccessibilityRequest&& request);
        // Performs the requests posted so far, in posting order (the frame's first step).
        void PerformAccessibilityRequests();
        // How many times the request queue was taken under its lock: only frames with requests
        // posted take it.
        u64 GetAccessibilityQueueTakes() const { return m_accessQueueTakes; }
        // Performs one request now; false when its target does not resolve, is hidden, does not
        // offer the action, or the property refuses the value.
        bool PerformAccessibilityAction(const AccessibilityRequest& request);
        // Sends each tree's snapshot or change set to an active listener (the frame's last step).
        void SyncAccessibility();
        // The node of an accessible id in this Gui's handle table, or null; a row id gives its
        // item view.
        Node* FindAccessibleNode(u64 id) const;
        // The item view's number for its row ids, given on first use (counting from 1) and kept;
        // 0 when the view has no handle or the numbers ran out.
        u32 GetItemViewNumber(ItemView* view);
        // A request for a row id: focus (select and scroll), activate, scroll, open or close.
        bool PerformRowAction(Node* view, const AccessibilityRequest& request);

        // The key bindings (the 56 defaults first) and the commands they name.
        GuiInputMap& GetInputMap() { return m_inputMap; }
        CommandMap& GetCommandMap() { return m_commandMap; }
        // The command of that name, made when missing.
        Command* DefineCommand(core::StringView name) { return m_commandMap.FindOrAdd(name); }
        // The chords typed so far of a sequence that may still grow, shared by every tree.
        core::Array<KeyChord>& PendingChords() { return m_pendingChords; }
        void ResetChordTimer() { m_chordTimer = 0.0f; }
        // Seconds a pending sequence waits before it is resolved on its own.
        static constexpr f32 kChordTimeout = 1.0f;

        // Creates elements by tag for markup and scripts; unrestricted unless the owner restricts it.
        ElementFactory& GetElementFactory() { return m_elementFactory; }

        // Where documents named by text are found (not owned; null: nowhere).
        void SetMarkupSource(MarkupSource* source) { m_markupSource = source; }
        MarkupSource* GetMarkupSource() const { return m_markupSource; }

        // The root the calling script acts on: the GUI service of the running script context's root
        // (null without a context, a service or a root); its store and its localisation.
        static SceneRoot* Current();
        // The ledger of the GUI whose script is running; null outside a script call.
        static ScriptRowLedger* CurrentScriptLedger();
        // Whether a script may hold one more of the ledger's field (capped at cap); past it, one
        // warning naming `what` for the GUI and false.
        static bool ScriptMayHoldAnother(ScriptRowLedger* ledger, u64 ScriptRowLedger::*field, u64 cap, ScriptCap which,
                                         const char* what);
        // Whether the held texts may go from `before` to `after` bytes; past the cap, one warning.
        static bool ScriptTextFits(ScriptRowLedger* ledger, u64 before, u64 after);
        static ValueStore* CurrentStore();
        static i18n::Localization* CurrentLocalization();
        // The optional localisation (not owned; null detaches it). Attaching, detaching and each
        // language change of the attached one notify the localisation signal.
        void SetLocalization(i18n::Localization* localization);
        i18n::Localization* GetLocalization() const { return m_localization; }
        // Tracked by translated texts, so they follow the language.
        Observable& GetLocalizationSignal() { return m_localizationChanged; }

        // The reactive value store shared by every tree of this Gui.
        ValueStore& GetStore() { return *m_store; }
        core::Ref<ValueStore>* GetStoreRef() { return &m_store; }
        // Named service pointers (not owned); null removes the name. Readers of GetService record
        // a dependency on the list, which every SetService notifies.
        void SetService(core::StringView name, void* service);
        void* GetService(core::StringView name);

        ObserverQueue* GetObserverQueue() { return &m_observerQueue; }
        ActionRunner* GetActionRunner() { return &m_actionRunner; }
        // The ledger of the rows of models the GUI's scripts made.
        ScriptRowLedger* GetScriptRowLedger() { return m_scriptRows.Get(); }
        TransitionRunner* GetTransitionRunner() { return &m_transitionRunner; }
        // The longest step one update advances by, in seconds; 0 or less: no limit.
        void SetMaxStep(f32 seconds) { m_maxStep = seconds; }
        f32 GetMaxStep() const { return m_maxStep; }
        // Observers the last update's flush ran.
        u32 GetLastObserverCount() const { return m_lastObserverCount; }

        // The media preferences every root's media environment carries: the dark colour scheme,
        // contrast (0 no preference, 1 more, 2 less) and reduced motion.
        void SetMediaPreferences(bool darkScheme, u8 contrast, bool reducedMotion)
        {
            m_mediaPreferences[0] = darkScheme ? 1 : 0;
            m_mediaPreferences[1] = contrast;
            m_mediaPreferences[2] = reducedMotion ? 1 : 0;
        }
        const u8* GetMediaPreferences() const { return m_mediaPreferences; }

        // Once a frame, dt in nanoseconds, in this order: performs the posted accessibility
        // requests; clamps the step to the maximum step;
        // advances the actions (scaled by each target tree's animation time scale); flushes a
        // chord sequence that waited too long on the active root (else the first); runs every
        // root's context update and OnUpdate; flushes the invalidated observers; runs the deferred
        // calls; lays out every root; synchronises accessibility.
        void Update(i64 dtNanoseconds);

    private:
        core::Ref<NodeHandleTable> m_handleTable;
        core::Array<SceneRoot*> m_roots;
        // The roots Update walks, held; kept empty between frames for its block.
        core::Array<core::Ref<SceneRoot>> m_updateRoots;
        SceneRoot* m_activeRoot = nullptr;
        DragRouter* m_dragRouter = nullptr;
        GuiAnnouncer* m_announcer = nullptr;
        MarkupSource* m_markupSource = nullptr;
        u8 m_mediaPreferences[3] = {1, 0, 0};
        GuiInputMap m_inputMap;
        CommandMap m_commandMap;
        core::Array<KeyChord> m_pendingChords;
        f32 m_chordTimer = 0.0f;
        core::Ref<ValueStore> m_store;
        core::Ref<ScriptRowLedger> m_scriptRows{core::MakeRef<ScriptRowLedger>(core::DefaultAllocator())};
        ElementFactory m_elementFactory;
        struct Service
        {
            core::WideString name;
            void* service = nullptr;
        };
        core::Array<Service> m_services;
        Observable m_servicesChanged;
        i18n::Localization* m_localization = nullptr;
        u32 m_localizationListener = 0;
        Observable m_localizationChanged;
        // Declared after the store: observers die before the queue, actions before nodes' Gui.
        ObserverQueue m_observerQueue;
        ActionRunner m_actionRunner;
        TransitionRunner m_transitionRunner;
        f32 m_maxStep = 0.0f;
        u32 m_lastObserverCount = 0;
        AccessibilityListener* m_accessListener = nullptr;
        // The listener was active in the last frame.
        bool m_accessSynced = false;
        // Guards m_accessRequests, which other threads append to.
        core::Mutex m_accessMutex;
        core::Array<AccessibilityRequest> m_accessRequests;
        // Set under the lock with each request posted, cleared under it when the queue is taken: a
        // frame reads it alone to learn that there is nothing to take.
        std::atomic<bool> m_accessRequestsQueued{false};
        u64 m_accessQueueTakes = 0;
        // The item views by number - 1, as weak handles.
        core::Array<NodeHandle> m_itemViews;
    };
} // namespace gui
