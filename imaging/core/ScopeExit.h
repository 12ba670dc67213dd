// Runs `action` once when the guard goes out of scope, unless Dismiss()
// came first: for a one-off clean-up that is not a handle (a decoder's
// buffer to free). Neither copied nor moved:
//
//   AtScopeExit freePixels([pixels] { stbi_image_free(pixels); });
#pragma once

#include <utility>

template <class Action>
class AtScopeExit {
public:
    explicit AtScopeExit(Action action) : m_action(std::move(action)) {}
    ~AtScopeExit() {
        if (m_armed) {
            m_action();
        }
    }

    AtScopeExit(const AtScopeExit&) = delete;
    AtScopeExit& operator=(const AtScopeExit&) = delete;

    // The action will not run.
    void Dismiss() { m_armed = false; }

private:
    Action m_action;
    bool m_armed = true;
};
