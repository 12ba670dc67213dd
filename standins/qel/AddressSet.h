// A set of addresses in memory of its own (VirtualAlloc, not a heap), for
// the framework's handle bookkeeping: tests count the blocks of the
// process's heaps across thousands of calls, and the bookkeeping must not
// show in them. Open addressing with linear probing; deletion shifts the
// following entries back, so no tombstones build up.
#pragma once

#include <windows.h>
#include <stdint.h>

class AddressSet {
public:
    // Room for 2^bits addresses (kept at most half full).
    explicit AddressSet(unsigned bits) : m_bits(bits), m_mask((size_t(1) << bits) - 1) {}
    ~AddressSet() {
        if (m_slots) {
            VirtualFree(m_slots, 0, MEM_RELEASE);
        }
    }
    AddressSet(const AddressSet&) = delete;
    AddressSet& operator=(const AddressSet&) = delete;

    // False when the set is full or has no memory.
    bool Insert(const void* p) {
        if (!p || !Ready() || m_count * 2 >= Capacity()) {
            return false;
        }
        size_t i = Slot(p);
        while (m_slots[i]) {
            if (m_slots[i] == p) {
                return true;
            }
            i = (i + 1) & m_mask;
        }
        m_slots[i] = p;
        ++m_count;
        return true;
    }

    bool Contains(const void* p) const {
        if (!p || !m_slots) {
            return false;
        }
        for (size_t i = Slot(p); m_slots[i]; i = (i + 1) & m_mask) {
            if (m_slots[i] == p) {
                return true;
            }
        }
        return false;
    }

    void Erase(const void* p) {
        if (!p || !m_slots) {
            return;
        }
        size_t i = Slot(p);
        while (m_slots[i] && m_slots[i] != p) {
            i = (i + 1) & m_mask;
        }
        if (!m_slots[i]) {
            return;
        }
        m_slots[i] = nullptr;
        --m_count;
        // Moves back the entries of the run after i that would no longer be
        // found past the hole.
        for (size_t j = (i + 1) & m_mask; m_slots[j]; j = (j + 1) & m_mask) {
            const size_t home = Slot(m_slots[j]);
            const bool between = i <= j ? (i < home && home <= j) : (i < home || home <= j);
            if (!between) {
                m_slots[i] = m_slots[j];
                m_slots[j] = nullptr;
                i = j;
            }
        }
    }

    void Clear() {
        if (m_slots) {
            ZeroMemory(m_slots, Capacity() * sizeof(m_slots[0]));
        }
        m_count = 0;
    }

    size_t Count() const { return m_count; }
    bool Full() const { return m_count * 2 >= Capacity(); }

    // Calls fn(address) for every address (the set must not change meanwhile).
    template <class Fn>
    void ForEach(Fn fn) const {
        if (!m_slots) {
            return;
        }
        for (size_t i = 0; i < Capacity(); ++i) {
            if (m_slots[i]) {
                fn(m_slots[i]);
            }
        }
    }

private:
    size_t Capacity() const { return m_mask + 1; }
    size_t Slot(const void* p) const {
        return (static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p) >> 3) * 2654435761u) >> (32 - m_bits) & m_mask;
    }
    bool Ready() {
        if (!m_slots) {
            m_slots = static_cast<const void**>(
                VirtualAlloc(nullptr, Capacity() * sizeof(m_slots[0]), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        }
        return m_slots != nullptr;
    }

    unsigned m_bits;
    size_t m_mask;
    const void** m_slots = nullptr;
    size_t m_count = 0;
};
