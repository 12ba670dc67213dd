#include "screen/MonitorList.h"

#include <stdlib.h>
#include <string.h>

#include <new>
#include <stdexcept>

namespace {

// Cell of the probing grid: one probe at the centre of each cell. A monitor
// smaller than a cell may hold no probe point and then stays unlisted.
constexpr int kProbeCellWidth = 640;
constexpr int kProbeCellHeight = 480;

// The process-wide list lives in static storage, so its first use cannot
// fail for want of memory; it is constructed there on first use and
// destroyed by the exit routine registered at that moment (in a DLL the
// runtime runs it when the library is unloaded).
CMonitorList* g_monitorList = nullptr;
alignas(CMonitorList) unsigned char g_monitorListStorage[sizeof(CMonitorList)];

void DestroyMonitorList() {
    CMonitorList* list = g_monitorList;
    g_monitorList = nullptr;
    if (list) {
        list->~CMonitorList();
    }
}

}  // namespace

MonitorSystemCalls SystemMonitorCalls() {
    // Made on each call rather than held in a static: the addresses of
    // imported functions are only known at run time.
    return MonitorSystemCalls{&GetSystemMetrics, &MonitorFromPoint, &MonitorFromWindow, &GetMonitorInfoW};
}

// CMonitorInfo ----------------------------------------------------------------

CMonitorInfo::CMonitorInfo() : m_hMonitor(nullptr) { Reset(); }

CMonitorInfo::CMonitorInfo(const CMonitorInfo& other) : m_info(other.m_info), m_hMonitor(other.m_hMonitor) {}

CMonitorInfo& CMonitorInfo::operator=(const CMonitorInfo& other) {
    m_info = other.m_info;
    m_hMonitor = other.m_hMonitor;
    return *this;
}

CMonitorInfo::~CMonitorInfo() {
    Reset();
    m_hMonitor = nullptr;
}

void CMonitorInfo::SetMonitor(HMONITOR monitor, const MonitorSystemCalls& calls) {
    if (monitor == m_hMonitor) {
        return;
    }
    m_hMonitor = monitor;
    if (monitor) {
        Refresh(calls);
    } else {
        Reset();
    }
}

int CMonitorInfo::Refresh(const MonitorSystemCalls& calls) {
    if (!m_hMonitor) {
        return 0;
    }
    MONITORINFO info;
    memset(&info, 0, sizeof(info));
    info.cbSize = sizeof(MONITORINFO);
    if (!calls.getMonitorInfo(m_hMonitor, &info)) {
        Reset();
        return 0;
    }
    m_info.cbSize = info.cbSize;
    m_info.rcMonitor = info.rcMonitor;
    m_info.rcWork = info.rcWork;
    m_info.dwFlags = info.dwFlags;
    return 1;
}

void CMonitorInfo::Reset() {
    m_info.cbSize = sizeof(MONITORINFO);
    m_info.dwFlags = 0;
    SetRectEmpty(&m_info.rcMonitor);
    SetRectEmpty(&m_info.rcWork);
}

void CMonitorInfo::GetWorkRect(RECT* out) const {
    if (out) {
        *out = m_info.rcWork;
    }
}

// CMonitorList ----------------------------------------------------------------

CMonitorList* CMonitorList::GetMonitorList() {
    if (!g_monitorList) {
        CMonitorList* list = new (g_monitorListStorage) CMonitorList();
        g_monitorList = list;
        list->Build();
        atexit(&DestroyMonitorList);
    }
    return g_monitorList;
}

void CMonitorList::RebuildMonitorList(const MonitorSystemCalls& calls) {
    CMonitorList* list = GetMonitorList();
    list->m_calls = calls;
    list->Build();
}

CMonitorList::CMonitorList(const MonitorSystemCalls& calls) : m_calls(calls) { SetRectEmpty(&m_virtualScreen); }

CMonitorList::~CMonitorList() = default;

void CMonitorList::Build() {
    m_monitors.clear();

    const int monitorCount = m_calls.getSystemMetrics(SM_CMONITORS);
    const int screenWidth = m_calls.getSystemMetrics(SM_CXSCREEN);
    const int screenHeight = m_calls.getSystemMetrics(SM_CYSCREEN);
    m_virtualScreen.left = GetVirtualMetric(SM_XVIRTUALSCREEN, 0);
    m_virtualScreen.top = GetVirtualMetric(SM_YVIRTUALSCREEN, 0);
    m_virtualScreen.right = GetVirtualMetric(SM_CXVIRTUALSCREEN, screenWidth);
    m_virtualScreen.bottom = GetVirtualMetric(SM_CYVIRTUALSCREEN, screenHeight);

    // The list is reached from window procedures and framework callbacks: an
    // entry that cannot be stored for want of memory is left out rather than
    // letting the exception travel.
    try {
        if (monitorCount == 0) {
            // No multi-monitor support: the primary screen stands for the
            // only monitor; with no handle, no lookup can name it.
            CMonitorInfo entry;
            SetRect(&entry.m_info.rcMonitor, 0, 0, screenWidth, screenHeight);
            entry.m_info.rcWork = entry.m_info.rcMonitor;
            entry.m_info.dwFlags = MONITORINFOF_PRIMARY;
            m_monitors.push_back(entry);
            return;
        }

        // The bounds are the virtual screen's width and height, not its far
        // edges: with a negative origin the grid runs past the screen, and
        // those probes simply name no monitor.
        for (int y = m_virtualScreen.top; y < m_virtualScreen.bottom; y += kProbeCellHeight) {
            for (int x = m_virtualScreen.left; x < m_virtualScreen.right; x += kProbeCellWidth) {
                POINT probe = {x + kProbeCellWidth / 2, y + kProbeCellHeight / 2};
                HMONITOR monitor = m_calls.monitorFromPoint(probe, MONITOR_DEFAULTTONULL);
                if (monitor && Find(monitor, nullptr) == End()) {
                    CMonitorInfo entry;
                    entry.SetMonitor(monitor, m_calls);
                    m_monitors.push_back(entry);
                }
            }
        }
    } catch (const std::bad_alloc&) {}
}

int CMonitorList::IndexOf(HMONITOR monitor) const {
    if (!monitor) {
        return -1;
    }
    int index = -1;
    return Find(monitor, &index) == End() ? -1 : index;
}

int CMonitorList::IndexFromWindow(HWND window, DWORD flags) const {
    return IndexOf(m_calls.monitorFromWindow(window, flags));
}

int CMonitorList::IndexFromPoint(POINT point, DWORD flags) const {
    return IndexOf(m_calls.monitorFromPoint(point, flags));
}

const CMonitorInfo* CMonitorList::Find(HMONITOR monitor, int* index) const {
    const CMonitorInfo* entry = m_monitors.data();
    const CMonitorInfo* end = End();
    int passed = 0;
    while (entry != end && entry->m_hMonitor != monitor) {
        ++entry;
        ++passed;
    }
    if (index) {
        *index = passed;
    }
    return entry;
}

const CMonitorInfo* CMonitorList::End() const { return m_monitors.data() + m_monitors.size(); }

const CMonitorInfo& CMonitorList::At(int index) const {
    if (index < 0 || index >= Count()) {
        throw std::out_of_range("CMonitorList::At: no monitor at that position");
    }
    return m_monitors[static_cast<size_t>(index)];
}

bool CMonitorList::WorkRect(int index, RECT* work) const {
    // Checked here, so that no caller's exception can leave the library.
    if (index < 0 || index >= Count() || !work) {
        return false;
    }
    At(index).GetWorkRect(work);
    return true;
}

int CMonitorList::Count() const { return static_cast<int>(m_monitors.size()); }

int CMonitorList::GetVirtualMetric(int index, int fallback) const {
    return m_calls.getSystemMetrics(SM_CMONITORS) != 0 ? m_calls.getSystemMetrics(index) : fallback;
}
