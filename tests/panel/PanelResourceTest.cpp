// Opening and closing the panel many times leaves nothing behind: no
// framework object, no heap block, no window, no GDI object.
#include <gtest/gtest.h>

#include <string>

#include "tests/panel/PanelFixture.h"
#include "tests/support/TestSupport.h"
#include "standins/qel/standin_api.h"

namespace {

// GDI objects of this process. Wine has no GetGuiResources; there every
// live object is found by GetObjectType through the index part of its handle.
long CountGdiObjects() {
    DWORD n = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    if (n) {
        return static_cast<long>(n);
    }
    long count = 0;
    for (UINT_PTR index = 1; index < 0x10000; ++index) {
        if (GetObjectType(reinterpret_cast<HGDIOBJ>(index))) {
            ++count;
        }
    }
    return count;
}

BOOL CALLBACK CountChild(HWND, LPARAM param) {
    ++*reinterpret_cast<long*>(param);
    return TRUE;
}

BOOL CALLBACK CountTopLevel(HWND window, LPARAM param) {
    ++*reinterpret_cast<long*>(param);
    EnumChildWindows(window, &CountChild, param);
    return TRUE;
}

long CountWindows() {
    long count = 0;
    EnumThreadWindows(GetCurrentThreadId(), &CountTopLevel, reinterpret_cast<LPARAM>(&count));
    return count;
}

// Blocks in use in all heaps of the process (the C runtime's among them).
long CountHeapBlocks() {
    HANDLE heaps[128];
    DWORD n = GetProcessHeaps(128, heaps);
    long count = 0;
    for (DWORD i = 0; i < n && i < 128; ++i) {
        if (!HeapLock(heaps[i])) {
            continue;
        }
        PROCESS_HEAP_ENTRY entry = {};
        while (HeapWalk(heaps[i], &entry)) {
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) {
                ++count;
            }
        }
        HeapUnlock(heaps[i]);
    }
    return count;
}

struct Census {
    long objects;
    long frameworkBlocks;
    long heapBlocks;
    long windows;
    long gdi;
};

Census Take() {
    QelStandinHeapStats heap = {};
    QelStandinGetHeapStats(&heap);
    return Census{QelStandinLiveObjects(), heap.liveBlocks, CountHeapBlocks(), CountWindows(), CountGdiObjects()};
}

}  // namespace

class PanelResources : public PanelHost {
protected:
    // One opening, a change, and a close in the way `round` picks.
    void Cycle(int round) {
        Clear();  // the recorder's own copies are not the panel's to free
        HWND panel = Open();
        ASSERT_NE(panel, nullptr);
        TypeChar(L'a' + static_cast<wchar_t>(round % 26));
        switch (round % 4) {
            case 0:
                TypeKey(VK_ESCAPE);
                break;
            case 1:
                TypeKey(VK_RETURN);
                break;
            case 2:
                SendMessageW(panel, WM_CLOSE, 0, 0);
                break;
            case 3:
                ClickPart("Button_Cancel");
                break;
        }
        PumpMessagesFor(5);
        ASSERT_FALSE(IsWindow(panel)) << "round " << round;
    }
};

TEST_F(PanelResources, TwoHundredOpeningsLeaveNothingBehind) {
    // The first rounds let the system and the framework make what they keep
    // for good (classes, cached fonts and device contexts).
    for (int round = 0; round < 8; ++round) {
        Cycle(round);
    }
    const Census before = Take();
    const int rounds = 200;
    for (int round = 0; round < rounds; ++round) {
        Cycle(round);
        if (HasFatalFailure()) {
            return;
        }
    }
    PumpMessagesFor(50);
    const Census after = Take();

    EXPECT_EQ(after.objects, before.objects) << "framework objects";
    EXPECT_EQ(after.frameworkBlocks, before.frameworkBlocks) << "framework heap blocks";
    EXPECT_EQ(after.windows, before.windows) << "windows";
    EXPECT_EQ(after.gdi, before.gdi) << "GDI objects";
    // The system's own heaps may move a little with message traffic; one
    // block left by any one of the four ways of closing would add 50.
    EXPECT_LE(after.heapBlocks - before.heapBlocks, 10) << "heap blocks";
}
