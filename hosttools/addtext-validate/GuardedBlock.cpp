/*
 * Places host input flush against a no-access page and locks it while the plug-in reads it.
 * GuardedSettings keeps one block for the record and one for the text, and each Fill unlocks both,
 * rewrites them and locks them again.
 */
#include "hosttools/addtext-validate/GuardedBlock.h"

#include <windows.h>
#include <string.h>

#include "hosttools/addtext-validate/Crash.h"

namespace {

size_t PageSize() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
}

}  // namespace

GuardedBlock::GuardedBlock(size_t capacity, const char* label) {
    const size_t page = PageSize();
    // Rounds up to whole pages, since protection works per page: with 4096-byte pages a capacity
    // of 108 gives 4096 usable bytes plus the guard.
    const size_t usable = ((capacity + page - 1) / page) * page;
    void* base = VirtualAlloc(nullptr, usable + page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (!base) {
        return;
    }
    DWORD old = 0;
    if (!VirtualProtect(static_cast<char*>(base) + usable, page, PAGE_NOACCESS, &old)) {
        VirtualFree(base, 0, MEM_RELEASE);
        return;
    }
    m_base = static_cast<char*>(base);
    m_usable = usable;
    RegisterGuardedRegion(m_base, usable, m_base + usable, page, label);
}

GuardedBlock::~GuardedBlock() {
    if (!m_base) {
        return;
    }
    // Unregistered first, so the crash reporter never lists memory that is already released.
    UnregisterGuardedRegion(m_base);
    VirtualFree(m_base, 0, MEM_RELEASE);
}

void* GuardedBlock::Tail(size_t size) const {
    if (!m_base || size > m_usable) {
        return nullptr;
    }
    // For 108 bytes in a 4096-byte block this is offset 3988.
    return m_base + m_usable - size;
}

bool GuardedBlock::SetReadOnly(bool readOnly) {
    if (!m_base) {
        return false;
    }
    DWORD old = 0;
    return VirtualProtect(m_base, m_usable, readOnly ? PAGE_READONLY : PAGE_READWRITE, &old) != FALSE;
}

GuardedSettings::GuardedSettings(size_t longestText)
    : m_record(sizeof(TextSettings), "the host's TextSettings record"),
      m_text((longestText + 1) * sizeof(wchar_t), "the host's text") {}

// Needs Valid() and a text within longestText. The next call overwrites what the returned pointer
// shows.
const TextSettings* GuardedSettings::Fill(const TextSettings& settings, const std::wstring* text) {
    m_record.SetReadOnly(false);
    m_text.SetReadOnly(false);
    TextSettings* record = static_cast<TextSettings*>(m_record.Tail(sizeof(TextSettings)));
    memcpy(record, &settings, sizeof(TextSettings));
    // Drops the pointer that came with `settings`; only `text` decides what the plug-in sees.
    record->pszText = nullptr;
    if (text) {
        const size_t bytes = (text->size() + 1) * sizeof(wchar_t);
        wchar_t* chars = static_cast<wchar_t*>(m_text.Tail(bytes));
        memcpy(chars, text->c_str(), bytes);
        record->pszText = chars;
    }
    m_record.SetReadOnly(true);
    m_text.SetReadOnly(true);
    return record;
}
