/*
 * Runs the life cycle of objects that carry attachments, and the root that tracks such objects as
 * children and informs listeners. An object goes from Created to Running, to and from Paused, and
 * through Stopping back to Created, so it can be started again; after ShutDown, Start has no
 * effect. Changes are passed to the attachments' listeners where they have a hook for it, then to
 * the parent, which notifies its own listeners. The root holds plain pointers and does not delete
 * its children.
 */
#include "Core/Runtime/RuntimeObject.h"

namespace core
{
    u64 RuntimeObject::NextSerial()
    {
        // Objects are made on the main thread only.
        static u64 counter = 0;
        // Incrementing first makes 1 the first serial, so 0 is never handed out.
        return ++counter;
    }

    RuntimeObject::RuntimeObject(Allocator* allocator, StringView name)
        : m_allocator(allocator), m_serial(NextSerial()), m_name(name, allocator), m_attachments(allocator)
    {
    }

    RuntimeObject::~RuntimeObject()
    {
        Shutdown();
    }

    void* RuntimeObject::FindAttachment(u64 typeId) const
    {
        for (const RuntimeAttachment& attachment : m_attachments)
        {
            if (attachment.typeId == typeId)
                return attachment.object;
        }
        return nullptr;
    }

    void RuntimeObject::SetName(StringView name)
    {
        m_name = WideString(name, m_allocator);
    }

    void RuntimeObject::Attach(const RuntimeAttachment& attachment)
    {
        RuntimeAttachment copy = attachment; // the argument may live in the list
        // Keeps at most one attachment per type id: the former one is released before the new one
        // enters the list.
        Detach(copy.typeId);
        m_attachments.PushBack(copy);
    }

    void RuntimeObject::Detach(u64 typeId)
    {
        for (usize i = 0; i < m_attachments.Size(); ++i)
        {
            if (m_attachments[i].typeId != typeId)
                continue;
            RuntimeAttachment attachment = m_attachments[i];
            // Taken off the list before the release, so a release function that searches by this
            // type no longer finds it.
            m_attachments.RemoveAt(i);
            ReleaseAttachment(attachment);
            return;
        }
    }

    void RuntimeObject::ReleaseAttachment(RuntimeAttachment& attachment)
    {
        // An attachment without a release function is simply forgotten; its object is not freed
        // here.
        if (attachment.release != nullptr && attachment.object != nullptr)
            attachment.release(m_allocator, attachment.object);
        attachment.object = nullptr;
    }

    void RuntimeObject::Start()
    {
        if (m_state != RuntimeState::Created)
            return;
        m_state = RuntimeState::Running;
        if (m_parent != nullptr)
            m_parent->OnChildStarted(this);
    }

    void RuntimeObject::SetPaused(bool paused)
    {
        if (m_state != RuntimeState::Running && m_state != RuntimeState::Paused)
            return;
        RuntimeState wanted = paused ? RuntimeState::Paused : RuntimeState::Running;
        if (wanted == m_state)
            return;
        m_state = wanted;
        // A listener may detach entries, so the index is tested again at each step. If the
        // listener at index 3 of four removes two, index 2 is past the new size and is skipped,
        // and the walk goes on at 1.
        for (usize i = m_attachments.Size(); i-- > 0;)
        {
            if (i < m_attachments.Size() && m_attachments[i].listener != nullptr)
                m_attachments[i].listener->OnPauseChanged(*this, paused);
        }
        if (m_parent != nullptr)
            m_parent->OnChildPauseChanged(this, paused);
    }

    void RuntimeObject::Stop()
    {
        if (m_state != RuntimeState::Running && m_state != RuntimeState::Paused)
            return;
        // In this state Start, SetPaused and a nested Stop called from a listener all return at
        // their first test.
        m_state = RuntimeState::Stopping;
        for (usize i = m_attachments.Size(); i-- > 0;)
        {
            if (i < m_attachments.Size() && m_attachments[i].listener != nullptr)
                m_attachments[i].listener->OnStop(*this);
        }
        if (m_parent != nullptr)
            m_parent->OnChildStopping(this);
        // Released only after the listeners and the parent were told, so those calls can still
        // find these attachments. The ones without releaseAtStop stay for the next Start.
        for (usize i = m_attachments.Size(); i-- > 0;)
        {
            if (i >= m_attachments.Size() || !m_attachments[i].releaseAtStop)
                continue;
            RuntimeAttachment attachment = m_attachments[i];
            m_attachments.RemoveAt(i);
            ReleaseAttachment(attachment);
        }
        m_state = RuntimeState::Created;
    }

    void RuntimeObject::Shutdown()
    {
        if (m_state == RuntimeState::ShutDown)
            return;
        // Does nothing for an object that is not running or paused, so one that never started
        // sends no stop notices.
        Stop();
        // Releases the last attached first, so a later attachment goes before the earlier ones
        // still in the list.
        while (!m_attachments.IsEmpty())
        {
            RuntimeAttachment attachment = m_attachments.Back();
            m_attachments.PopBack();
            ReleaseAttachment(attachment);
        }
        m_state = RuntimeState::ShutDown;
        if (m_parent != nullptr)
        {
            // The link is cut before the call, so the parent's listeners meet a child that is
            // already ShutDown and has no parent; a repeated Shutdown from there returns at once.
            RuntimeParent* parent = m_parent;
            m_parent = nullptr;
            parent->OnChildShutdown(this);
        }
    }

    void RuntimeObject::DispatchEvents()
    {
        {
            // The inner scope ends this guard before Compact, which runs nothing while
            // m_dispatchDepth is above zero. Deferred calls thus run after the event handlers are
            // done.
            Signal::DispatchGuard guard(m_deferred);
            m_events.Drain();
        }
        m_deferred.Compact();
    }

    void RuntimeObject::AddChild(RuntimeRoot& root, RuntimeObject& child)
    {
        for (RuntimeObject* existing : root.m_children)
        {
            if (existing == &child)
                return;
        }
        root.m_children.PushBack(&child);
        child.SetParent(&root);
        root.Notify([&](RuntimeListener* listener) { listener->OnChildAdded(&child); });
        // A child started before it was added had no link to this root to report through, so its
        // start is announced now, after OnChildAdded. A paused child is announced as started too.
        if (child.m_state == RuntimeState::Running || child.m_state == RuntimeState::Paused)
            root.Notify([&](RuntimeListener* listener) { listener->OnChildStarted(&child); });
    }

    RuntimeRoot::RuntimeRoot(Allocator* allocator) : m_children(allocator), m_listeners(allocator)
    {
    }

    RuntimeRoot::~RuntimeRoot()
    {
        // Children may outlive the root; without this their later state changes would call a
        // destroyed parent.
        for (RuntimeObject* child : m_children)
            child->SetParent(nullptr);
    }

    void RuntimeRoot::ForEachChild(const Function<void(RuntimeObject*)>& function)
    {
        // The walk uses a copy so the function may add or remove children; one added meanwhile is
        // not visited.
        Array<RuntimeObject*> children(m_children);
        for (RuntimeObject* child : children)
            function(child);
    }

    RuntimeObject* RuntimeRoot::FindChild(u64 serial)
    {
        for (RuntimeObject* child : m_children)
        {
            if (child->Serial() == serial)
                return child;
        }
        return nullptr;
    }

    void RuntimeRoot::SetActive(RuntimeObject* child)
    {
        if (child == m_active)
            return;
        // Stored before the notice, so a nested SetActive with the same child returns without
        // notifying again.
        m_active = child;
        Notify([&](RuntimeListener* listener) { listener->OnActiveChanged(child); });
    }

    void RuntimeRoot::AddListener(RuntimeListener* listener)
    {
        for (RuntimeListener* existing : m_listeners)
        {
            if (existing == listener)
                return;
        }
        m_listeners.PushBack(listener);
    }

    void RuntimeRoot::RemoveListener(RuntimeListener* listener)
    {
        for (usize i = 0; i < m_listeners.Size(); ++i)
        {
            if (m_listeners[i] == listener)
            {
                m_listeners.RemoveAt(i);
                return;
            }
        }
    }

    void RuntimeRoot::OnChildStarted(RuntimeObject* child)
    {
        Notify([&](RuntimeListener* listener) { listener->OnChildStarted(child); });
    }

    void RuntimeRoot::OnChildPauseChanged(RuntimeObject* child, bool paused)
    {
        Notify([&](RuntimeListener* listener) { listener->OnChildPauseChanged(child, paused); });
    }

    void RuntimeRoot::OnChildStopping(RuntimeObject* child)
    {
        Notify([&](RuntimeListener* listener) { listener->OnChildStopping(child); });
    }

    void RuntimeRoot::OnChildShutdown(RuntimeObject* child)
    {
        // Listeners hear that nothing is active before they hear of the removal, and m_active does
        // not keep pointing at the child.
        if (child == m_active)
            SetActive(nullptr);
        // The child is still in m_children during this notice, so a listener can still find it by
        // serial.
        Notify([&](RuntimeListener* listener) { listener->OnChildRemoved(child); });
        for (usize i = 0; i < m_children.Size(); ++i)
        {
            if (m_children[i] == child)
            {
                m_children.RemoveAt(i);
                return;
            }
        }
    }
} // namespace core
