#pragma once
// Runtime objects: named, long-lived engine objects with a lifecycle, an event bus, deferred calls
// and attachments found by type id; and the runtime root that keeps the running objects of an
// application and tells observers about them. Both belong to the main thread.

#include "Core/Containers/Array.h"
#include "Core/Function.h"
#include "Core/RTTI/TypeInfoImpl.h"
#include "Core/Runtime/EventBus.h"
#include "Core/Text/String.h"

#include <new>
#include <type_traits>
#include <utility>

namespace core
{
    class RuntimeObject;
    class RuntimeRoot;

    // Where a runtime object is in its life.
    enum class RuntimeState : u8
    {
        Created = 0,
        Running = 1,
        Paused = 2,
        Stopping = 3,
        ShutDown = 4,
    };

    // Told by the object it is attached to when that object pauses, resumes or stops.
    class AttachmentListener
    {
    public:
        virtual ~AttachmentListener() = default;
        virtual void OnPauseChanged(RuntimeObject& object, bool paused) = 0;
        virtual void OnStop(RuntimeObject& object) = 0;
    };

    // A service or component attached under its type id. Owned when it has a release function.
    struct RuntimeAttachment
    {
        u64 typeId = 0;
        void* object = nullptr;
        AttachmentListener* listener = nullptr;
        // Destroys the object and frees it through the given allocator; null for borrowed objects.
        void (*release)(Allocator* allocator, void* object) = nullptr;
        // Released when the object stops, not only when it shuts down.
        bool releaseAtStop = false;
    };

    // What a child runtime object tells its parent.
    class RuntimeParent
    {
    public:
        virtual ~RuntimeParent() = default;
        virtual void OnChildStarted(RuntimeObject* child) = 0;
        virtual void OnChildPauseChanged(RuntimeObject* child, bool paused) = 0;
        virtual void OnChildStopping(RuntimeObject* child) = 0;
        virtual void OnChildShutdown(RuntimeObject* child) = 0;
    };

    // Observer of a runtime root.
    class RuntimeListener
    {
    public:
        virtual ~RuntimeListener() = default;
        virtual void OnChildAdded(RuntimeObject* child) = 0;
        virtual void OnChildStarted(RuntimeObject* child) = 0;
        virtual void OnChildPauseChanged(RuntimeObject* child, bool paused) = 0;
        virtual void OnChildStopping(RuntimeObject* child) = 0;
        virtual void OnChildRemoved(RuntimeObject* child) = 0;
        virtual void OnActiveChanged(RuntimeObject* active) = 0;
    };

    // A named engine object with a lifecycle, messaging and attachments.
    class RuntimeObject
    {
    public:
        // Takes the next serial number (1 for the first object) and copies the name; state Created.
        RuntimeObject(Allocator* allocator, StringView name);
        // Shuts the object down.
        virtual ~RuntimeObject();
        RuntimeObject(const RuntimeObject&) = delete;
        RuntimeObject& operator=(const RuntimeObject&) = delete;

        virtual u64 Serial() const { return m_serial; }
        virtual StringView Name() const { return m_name.View(); }
        virtual RuntimeState State() const { return m_state; }
        virtual EventBus& Events() { return m_events; }
        virtual Signal& Deferred() { return m_deferred; }
        // The attached object of that type id, or null.
        virtual void* FindAttachment(u64 typeId) const;

        // The attached T, or null.
        template <class T>
        T* Find() const
        {
            return static_cast<T*>(FindAttachment(TypeInfoOf<T>()->id));
        }

        void SetName(StringView name);
        // Replaces any attachment of the same type id (releasing it) and appends this one last.
        void Attach(const RuntimeAttachment& attachment);
        // Releases and removes the attachment of that type id; nothing when there is none.
        void Detach(u64 typeId);
        // Calls the attachment's release function (when it has one) and forgets its object.
        void ReleaseAttachment(RuntimeAttachment& attachment);
        // Makes a T from the object's allocator and attaches it, owned, under T's type id.
        template <class T, class... Args>
        T* Emplace(bool releaseAtStop, Args&&... args);
        usize AttachmentCount() const { return m_attachments.Size(); }

        // Created -> Running.
        void Start();
        // Running <-> Paused, only when the request changes the state.
        void SetPaused(bool paused);
        // Running or Paused -> Stopping -> Created, releasing the attachments flagged release at stop.
        void Stop();
        // Any state -> ShutDown: stops, releases every attachment and leaves the parent.
        void Shutdown();
        // Drains the event bus inside the deferred-call dispatch, then runs the deferred calls.
        void DispatchEvents();
        void SetParent(RuntimeParent* parent) { m_parent = parent; }
        RuntimeParent* Parent() const { return m_parent; }
        Allocator* GetAllocator() const { return m_allocator; }

        // Adds the child to the root once, tells the listeners, and OnChildStarted when it already runs.
        static void AddChild(RuntimeRoot& root, RuntimeObject& child);

    private:
        static u64 NextSerial();

        Allocator* m_allocator;
        u64 m_serial;
        WideString m_name;
        RuntimeState m_state = RuntimeState::Created;
        EventBus m_events;
        Signal m_deferred;
        Array<RuntimeAttachment> m_attachments;
        RuntimeParent* m_parent = nullptr;
    };

    template <class T, class... Args>
    T* RuntimeObject::Emplace(bool releaseAtStop, Args&&... args)
    {
        void* memory = m_allocator->Allocate(sizeof(T), alignof(T));
        if (!CORE_CHECK_MSG(memory != nullptr, "RuntimeObject attachment allocation failed"))
            return nullptr;
        T* object = new (memory) T(std::forward<Args>(args)...);
        RuntimeAttachment attachment;
        attachment.typeId = TypeInfoOf<T>()->id;
        attachment.object = object;
        if constexpr (std::is_base_of_v<AttachmentListener, T>)
            attachment.listener = object;
        attachment.release = [](Allocator* allocator, void* pointer) {
            static_cast<T*>(pointer)->~T();
            allocator->Free(pointer);
        };
        attachment.releaseAtStop = releaseAtStop;
        Attach(attachment);
        return object;
    }

    // The running objects of an application; does not own them.
    class RuntimeRoot : public RuntimeParent
    {
    public:
        explicit RuntimeRoot(Allocator* allocator);
        // Detaches the remaining children (their parent becomes null) without stopping them.
        virtual ~RuntimeRoot();
        RuntimeRoot(const RuntimeRoot&) = delete;
        RuntimeRoot& operator=(const RuntimeRoot&) = delete;

        // Calls the function for each child of a copy of the list.
        virtual void ForEachChild(const Function<void(RuntimeObject*)>& function);
        // The first child with that serial number, or null.
        virtual RuntimeObject* FindChild(u64 serial);
        virtual RuntimeObject* Active() { return m_active; }
        // Stores the active child and tells the listeners when it changes.
        virtual void SetActive(RuntimeObject* child);
        // Appends the listener unless it is already there.
        virtual void AddListener(RuntimeListener* listener);
        // Removes the listener's first occurrence.
        virtual void RemoveListener(RuntimeListener* listener);

        usize ChildCount() const { return m_children.Size(); }

        void OnChildStarted(RuntimeObject* child) override;
        void OnChildPauseChanged(RuntimeObject* child, bool paused) override;
        void OnChildStopping(RuntimeObject* child) override;
        void OnChildShutdown(RuntimeObject* child) override;

    private:
        friend class RuntimeObject;

        // Calls the function for every listener of a copy of the list.
        template <class F>
        void Notify(F&& function)
        {
            Array<RuntimeListener*> listeners(m_listeners);
            for (RuntimeListener* listener : listeners)
                function(listener);
        }

        Array<RuntimeObject*> m_children;
        Array<RuntimeListener*> m_listeners;
        RuntimeObject* m_active = nullptr;
    };
} // namespace core
