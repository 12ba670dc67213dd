// The memory a photo is worked in, kept from photo to photo in a batch.
// A photo's file, the file written from its blocks and its decoded pixels
// take some MB to some tens of MB; released and taken again for every
// photo, their pages would make the workers queue for the address space's
// lock. The memory is leased from a pool for as long as it is needed, and
// the lease gives it back to the pool when it ends: a photo's file for as
// long as the photo is read and waits for the text (a parked photo holds
// it until it is written), a worker's memory for the one task it runs.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "imaging/core/Pixels.h"

// What goes with a photo until it is written.
struct PhotoMemory {
    std::string file;                   // the photo's file as read (its blocks kept)
    std::vector<uint8_t> coefficients;  // its coefficients, when all its blocks are written again
};

// What a worker uses while it writes one photo.
struct WorkerMemory {
    std::string written;  // the file written from a photo's blocks
    PixelVector pixels;   // a photo's decoded pixels (the full way)
};

template <class Memory>
class MemoryPool {
public:
    // Keeps up to `spares` sets for later leases.
    explicit MemoryPool(size_t spares) : m_spares(spares) { m_spare.reserve(spares); }
    MemoryPool(const MemoryPool&) = delete;
    MemoryPool& operator=(const MemoryPool&) = delete;

    class Lease {
    public:
        Lease() = default;
        Lease(Lease&& other) noexcept : m_pool(other.m_pool), m_memory(std::move(other.m_memory)) {
            other.m_pool = nullptr;
        }
        Lease& operator=(Lease&& other) noexcept {
            if (this != &other) {
                End();
                m_pool = other.m_pool;
                m_memory = std::move(other.m_memory);
                other.m_pool = nullptr;
            }
            return *this;
        }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease() { End(); }

        Memory* Get() const { return m_memory.get(); }
        Memory* operator->() const { return m_memory.get(); }

        // Gives the memory back to the pool now.
        void End() {
            if (m_pool && m_memory) {
                m_pool->GiveBack(std::move(m_memory));
            }
            m_pool = nullptr;
            m_memory.reset();
        }

    private:
        friend class MemoryPool;
        Lease(MemoryPool* pool, std::unique_ptr<Memory> memory) : m_pool(pool), m_memory(std::move(memory)) {}

        MemoryPool* m_pool = nullptr;
        std::unique_ptr<Memory> m_memory;
    };

    // A set an earlier photo gave back, or a new one. Throws std::bad_alloc
    // when memory runs out.
    Lease Take() {
        std::unique_ptr<Memory> memory;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            if (!m_spare.empty()) {
                memory = std::move(m_spare.back());
                m_spare.pop_back();
            }
        }
        if (!memory) {
            memory.reset(new Memory);
        }
        return Lease(this, std::move(memory));
    }

    // From now on what comes back is released: nothing is left to use it.
    // What is kept already goes with the pool.
    void KeepNoMore() {
        std::lock_guard<std::mutex> hold(m_lock);
        m_spares = 0;
    }

    // Lets go of the sets kept for later now (memory a photo on its way
    // needs more); later ones are kept again.
    void DropSpares() {
        std::vector<std::unique_ptr<Memory>> spare;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            spare.swap(m_spare);
        }
    }

private:
    // Keeps `memory` while fewer than m_spares sets are kept; what is not
    // kept is released as this returns, outside the lock.
    void GiveBack(std::unique_ptr<Memory> memory) {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_spare.size() < m_spares) {
            m_spare.push_back(std::move(memory));
        }
    }

    std::mutex m_lock;  // guards the two below
    size_t m_spares;
    std::vector<std::unique_ptr<Memory>> m_spare;
};
