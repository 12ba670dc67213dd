// Memory handed to the plug-in as a host's input: the bytes end right at an
// inaccessible page, so a read or write one byte past the end faults at once,
// and the block can be made read-only while the plug-in holds it.
#pragma once

#include <stddef.h>

#include <string>

#include "platform/VelAddText.h"

class GuardedBlock {
public:
    // Room for at least `capacity` bytes before the guard. `label` names the
    // block in a crash report and must outlive it.
    GuardedBlock(size_t capacity, const char* label);
    ~GuardedBlock();

    GuardedBlock(const GuardedBlock&) = delete;
    GuardedBlock& operator=(const GuardedBlock&) = delete;

    bool Valid() const { return m_base != nullptr; }
    size_t Capacity() const { return m_usable; }

    // The last `size` bytes before the guard (size <= Capacity()); the
    // block must be writable to fill them.
    void* Tail(size_t size) const;

    // Read-only while the plug-in has it; writable again to refill.
    bool SetReadOnly(bool readOnly);

private:
    char* m_base = nullptr;
    size_t m_usable = 0;
};

// A host's settings record in guarded memory: the 108 bytes end at an
// inaccessible page, and so does the text's terminator; both are read-only
// while the plug-in has them.
class GuardedSettings {
public:
    explicit GuardedSettings(size_t longestText);

    bool Valid() const { return m_record.Valid() && m_text.Valid(); }

    // Fills the record from `settings` with `text` (null: a null text) and
    // locks both; the record as the plug-in gets it.
    const TextSettings* Fill(const TextSettings& settings, const std::wstring* text);

private:
    GuardedBlock m_record;
    GuardedBlock m_text;
};
