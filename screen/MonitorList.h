// The display monitors and their work areas: where the add-text panel may be
// placed and dragged. One list per process, taken at first use by probing the
// virtual screen on a coarse grid; the product never takes it again, so a
// monitor added or moved later is not seen until the library is loaded anew
// (tests put it on other layouts with RebuildMonitorList). UI thread only.
#pragma once

#include <windows.h>

#include <vector>

// The few system calls through which the list learns the monitor layout.
// The process-wide list always uses the system's own (SystemMonitorCalls); a
// list built separately can be handed others, to see how it treats layouts
// that the machine at hand cannot show.
struct MonitorSystemCalls {
    int(WINAPI* getSystemMetrics)(int index);
    HMONITOR(WINAPI* monitorFromPoint)(POINT point, DWORD flags);
    HMONITOR(WINAPI* monitorFromWindow)(HWND window, DWORD flags);
    BOOL(WINAPI* getMonitorInfo)(HMONITOR monitor, LPMONITORINFO info);
};

// user32's GetSystemMetrics, MonitorFromPoint, MonitorFromWindow and
// GetMonitorInfoW.
MonitorSystemCalls SystemMonitorCalls();

// One monitor: a copy of the system's MONITORINFO and the monitor's handle.
// An empty entry has cbSize 40, empty rectangles, no flags and no handle.
class CMonitorInfo {
public:
    CMonitorInfo();
    CMonitorInfo(const CMonitorInfo& other);
    CMonitorInfo& operator=(const CMonitorInfo& other);
    virtual ~CMonitorInfo();

    // Takes `monitor` as this entry's monitor and reads its information (a
    // null handle empties the entry). The same handle again changes nothing.
    void SetMonitor(HMONITOR monitor, const MonitorSystemCalls& calls = SystemMonitorCalls());

    // Reads the information of the entry's monitor again: 1 when it was
    // read, 0 without a handle (entry untouched) or when the system refused
    // (entry emptied, the handle kept).
    int Refresh(const MonitorSystemCalls& calls = SystemMonitorCalls());

    // Empties the record; the handle stays.
    void Reset();

    // The monitor's work area (the monitor less task bars and docked bars).
    void GetWorkRect(RECT* out) const;

    MONITORINFO m_info;
    HMONITOR m_hMonitor;
};

class CMonitorList {
public:
    // The process-wide list, built at the first call and destroyed when the
    // library is unloaded (or the process ends). Never null.
    static CMonitorList* GetMonitorList();

    // A seam for tests; the product never calls it. Builds the process-wide
    // list anew through `calls`, which it keeps, so that tests put the
    // callers on layouts that the machine at hand cannot show; they give it
    // SystemMonitorCalls() back afterwards. UI thread; no entry of the list
    // may be held across the call.
    static void RebuildMonitorList(const MonitorSystemCalls& calls);

    // An empty list that will learn the layout through `calls`. Only
    // GetMonitorList and tests make lists; Build fills them.
    explicit CMonitorList(const MonitorSystemCalls& calls = SystemMonitorCalls());
    virtual ~CMonitorList();

    CMonitorList(const CMonitorList&) = delete;
    CMonitorList& operator=(const CMonitorList&) = delete;

    // Replaces the entries with the monitors found on a grid of 640 x 480
    // cells over the virtual screen, in the order their first cell centre is
    // met (rows top to bottom, each row left to right). Without multi-monitor
    // support: one primary entry without handle covering the primary screen.
    void Build();

    // Position of the monitor that the system names for the window or the
    // screen point (MONITOR_DEFAULTTO... flags); -1 when it names none or one
    // that is not listed.
    int IndexFromWindow(HWND window, DWORD flags) const;
    int IndexFromPoint(POINT point, DWORD flags) const;

    // The first entry with that handle, or End() when none has it; `index`
    // (optional) receives its position, or Count() when there is none.
    const CMonitorInfo* Find(HMONITOR monitor, int* index) const;
    const CMonitorInfo* End() const;

    // The entry at `index`, which must lie in 0 .. Count() - 1: any other
    // value (any value on an empty list) throws std::out_of_range. The
    // lookups above return only such positions, or -1.
    const CMonitorInfo& At(int index) const;

    // The work area of the entry that At gives for `index` (a result of the
    // lookups above) into `work`; false, `work` untouched, when there is no
    // such entry (a lookup's -1). Never throws.
    bool WorkRect(int index, RECT* work) const;

    int Count() const;

    // The system metric `index` on a system that counts monitors, otherwise
    // `fallback`. The monitor count is asked again on every call.
    int GetVirtualMetric(int index, int fallback) const;

private:
    // Position of the entry with that handle; -1 for a null or unlisted one.
    int IndexOf(HMONITOR monitor) const;

    std::vector<CMonitorInfo> m_monitors;
    // Origin of the virtual screen in left and top; its width and height
    // (not its far edges) in right and bottom.
    RECT m_virtualScreen;
    MonitorSystemCalls m_calls;
};
