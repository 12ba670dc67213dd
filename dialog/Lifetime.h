// Knowing, after a call out of the plug-in, whether the object that made the
// call still exists.
//
// The plug-in calls out to code it does not control: host listeners, which
// may destroy the plug-in object (CVelAddText::DeInstance) or reopen its
// panel, and nested modal loops, inside which the host may do the same. Code
// that goes on after such a call must not touch its object if the object was
// destroyed meanwhile, and it cannot ask the object itself, since its memory
// may already be freed or even hold a new object at the same address.
//
// So what became of the object is kept outside it: a Lifetime::Watch on the
// caller's stack, made before the call, is linked into the object's
// Lifetime, and the object's destruction marks every watch on that list.
// After the call the caller reads only its own watch. Watches live in nested
// stack frames of one thread, so they come and go in reverse order and the
// list is a stack. A Lifetime remembers that it ended: a watch made
// afterwards (messages sent to a window while its object destroys it) is
// ended from the start. UI thread only; nothing is locked.
//
// Code calls out through Lifetime::CallOut, or through the owner's own
// CallOut built on it, and gets a CallOutcome it must look at.
#pragma once

// What became of the calling object during a call out of it.
enum class [[nodiscard]] CallOutcome{
    Same,        // it lives, and what it worked for is still there
    Gone,        // it was destroyed: nothing of it may be touched
    Reopened,    // the panel was opened again: the window it worked for was replaced
    WindowGone,  // the panel was closed, or its window destroyed, and not reopened
};

// A watch links its own (stack) address into the lifetime and unlinks it in
// its destructor; the compiler cannot see the unlinking and would warn of a
// dangling pointer.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif

class Lifetime {
public:
    class Watch {
    public:
        explicit Watch(Lifetime& lifetime) : m_lifetime(nullptr), m_next(nullptr) {
            if (!lifetime.m_ended) {
                m_lifetime = &lifetime;
                m_next = lifetime.m_watches;
                lifetime.m_watches = this;
            }
        }
        ~Watch() {
            if (m_lifetime) {
                m_lifetime->m_watches = m_next;
            }
        }
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;

        // True once the watched object's destruction has begun. Then nothing
        // of the object may be used, not even to leave this watch (the
        // destructor of a watch whose object ended touches nothing).
        bool Ended() const { return m_lifetime == nullptr; }

    private:
        friend class Lifetime;
        Lifetime* m_lifetime;
        Watch* m_next;
    };

    Lifetime() = default;
    ~Lifetime() { End(); }
    Lifetime(const Lifetime&) = delete;
    Lifetime& operator=(const Lifetime&) = delete;

    // Marks every watch now, and every watch made from now on. The owner
    // calls it first thing in its destructor, so that code running during
    // the rest of the destruction (windows being destroyed send messages)
    // already sees the end.
    void End() {
        m_ended = true;
        for (Watch* w = m_watches; w; w = w->m_next) {
            w->m_lifetime = nullptr;
        }
        m_watches = nullptr;
    }

    bool HasEnded() const { return m_ended; }

    // Runs `call` under a watch: Gone when the object's end began before or
    // during the call, Same otherwise.
    template <class Call>
    CallOutcome CallOut(Call&& call) {
        Watch watch(*this);
        call();
        return watch.Ended() ? CallOutcome::Gone : CallOutcome::Same;
    }

private:
    Watch* m_watches = nullptr;
    bool m_ended = false;
};

#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic pop
#endif
