// The stand-in framework refuses what a real framework would not forgive
// and records it: each mistake below is refused (nothing changes, nothing
// is freed twice) and leaves exactly one record naming the call and the
// handle. And the fault points: the k-th call of a point fails, once.
#include <string.h>

#include <functional>
#include <string>

#include "tests/support/StandinChecks.h"
#include "tests/standins_ui/UiFixture.h"
#include "platform/kytext.h"
#include "standins/kytext/kytext_standin.h"

namespace {

// A mistake cleans up after itself inside make, so the handle it returns may already be dead. The
// test only compares its value with the one in the record.
struct Mistake {
    const char* name;
    // Makes the mistake; returns the handle it passed.
    std::function<const void*()> make;
    const char* call;
    const char* what;  // a part of the description
};

// Gives the blocks alive now, not a total over time. The cases compare it before and after a
// refused call, so blocks from elsewhere do not matter.
long LiveHeapBlocks() {
    QelStandinHeapStats stats;
    QelStandinGetHeapStats(&stats);
    return stats.liveBlocks;
}

// A block freed properly after the mistake, so nothing is left.
void FreeBlock(void* handle) { qelHeapFree(0, handle); }

int __cdecl IgnorePointer(FwHandle, int, void*, void*) { return 0; }

// A surface asked for with a record that names the skin file `name` (null
// or ""): a surface of no skin is defined nowhere. Returns the record.
const void* AskSurfaceOfSkin(const wchar_t* name) {
    static tagSurParamW record;
    HWND owner = CreateHostWindow(100, 100, 300, 200);
    FwRef loader(Qel0CreateObj(kQelKindLoader));
    FwInvoke(loader.Get(), kFwLoaderSetFolder, 0, const_cast<wchar_t*>(ShippedSkinFolder().c_str()));
    memset(&record, 0, sizeof(record));
    record.cbSize = sizeof(record);
    record.bNewWindow = 1;
    record.pszSkinFile = name;
    record.pLoader = loader.Get();
    record.nFlags40 = 1;
    EXPECT_EQ(CSurfaceManage::GetSurfaceManage()->CreateSurfaceW(owner, &record), nullptr);
    EXPECT_EQ(record.pRoot, nullptr);
    EXPECT_EQ(QelStandinLiveSurfaces(), 0);
    loader.Reset();
    DestroyWindow(owner);
    return &record;
}

const Mistake kMistakes[] = {
    {"FreeOfALockedBlock",
     [] {
         void* h = qelHeapAlloc(0, 64, 0);
         qelHeapLock(0, h, 0);
         // Read after the lock and just before the refused free, so an equal count afterwards
         // shows that the block survived. It is then unlocked and freed in the right order.
         const long live = LiveHeapBlocks();
         qelHeapFree(0, h);
         EXPECT_EQ(LiveHeapBlocks(), live) << "the locked block was freed";
         qelHeapUnlock(0, h, 0);
         FreeBlock(h);
         return h;
     },
     "qelHeapFree", "still locked"},
    {"UnlockWithoutALock",
     [] {
         void* h = qelHeapAlloc(0, 64, 0);
         EXPECT_EQ(qelHeapUnlock(0, h, 0), 0);
         FreeBlock(h);
         return h;
     },
     "qelHeapUnlock", "not locked"},
    {"DoubleFree",
     [] {
         void* h = qelHeapAlloc(0, 64, 0);
         qelHeapFree(0, h);
         // The first free has already taken the block off the count. A second one that was carried
         // out would lower it again.
         const long live = LiveHeapBlocks();
         EXPECT_EQ(qelHeapFree(0, h), 0);
         EXPECT_EQ(LiveHeapBlocks(), live);
         return h;
     },
     "qelHeapFree", "already freed"},
    {"LockOfAHandleNeverGivenOut",
     [] {
         // Static, so the address stays valid after the lambda returns, and it cannot be one that
         // the heap gave out.
         static char notABlock[64];
         EXPECT_EQ(qelHeapLock(0, notABlock, 0), nullptr);
         return static_cast<const void*>(notABlock);
     },
     "qelHeapLock", "not a heap handle"},
    {"ReleaseOfADeadObject",
     [] {
         FwHandle loader = Qel0CreateObj(kQelKindLoader);
         Qel0Release(loader);
         // The first release took the loader's only reference, so the count is read with the
         // object gone and must not drop further.
         const long live = QelStandinLiveObjects();
         Qel0Release(loader);
         EXPECT_EQ(QelStandinLiveObjects(), live);
         return static_cast<const void*>(loader);
     },
     "Qel0Release", "already gone"},
    {"ReleaseOfAnUnknownHandle",
     [] {
         static char notAnObject[64];
         Qel0Release(reinterpret_cast<FwHandle>(notAnObject));
         return static_cast<const void*>(notAnObject);
     },
     "Qel0Release", "not a framework handle"},
    {"MethodOfADeadObject",
     [] {
         FwHandle loader = Qel0CreateObj(kQelKindLoader);
         Qel0Release(loader);
         EXPECT_EQ(FwInter(loader, kFwLoaderFinish, 0, nullptr), 0);
         return static_cast<const void*>(loader);
     },
     "Qel0Inter", "already gone"},
    {"ReleaseOfAnUncountedResult",
     [] {
         // The root in the surface record is not counted for the caller.
         tagSurParamW record;
         HWND owner = CreateHostWindow(100, 100, 300, 200);
         FwRef surface(CreateSurfaceFrom(owner, ShippedSkinFolder(), L"text.vui", 1, &record));
         // The surface holds the root's reference, and one release too many must not take it away.
         // The root is then looked up again through the view to show it is still in place.
         const long live = QelStandinLiveObjects();
         Qel0Release(record.pRoot);
         EXPECT_EQ(QelStandinLiveObjects(), live) << "the surface's root went";
         EXPECT_NE(FwInvokeObject(FwInvokeObject(surface.Get(), kFwSurfaceView), kFwViewRoot), nullptr);
         // The popup belongs to this owner window and is destroyed with it, which drops the
         // window's reference to the surface as well.
         surface.Reset();
         DestroyWindow(owner);
         return static_cast<const void*>(record.pRoot);
     },
     "Qel0Release", "does not hold"},
    {"SurfaceFromAnEmptySkinName", [] { return AskSurfaceOfSkin(L""); }, "CreateSurfaceW", "no skin file"},
    {"SurfaceFromANullSkinName", [] { return AskSurfaceOfSkin(nullptr); }, "CreateSurfaceW", "no skin file"},
    {"HookRemovedFromThePartADragRunsOn",
     [] {
         tagSurParamW record;
         HWND owner = CreateHostWindow(100, 100, 300, 200);
         FwRef surface(CreateSurfaceFrom(owner, ShippedSkinFolder(), L"text.vui", 1, &record));
         FwHandle title = FwFindControl(record.pRoot, "titlebar");
         EXPECT_NE(title, nullptr);
         FwControlSetMouseHook(title, &IgnorePointer, nullptr);
         Qel0SetGValue(kFwGlobalDragPart, title);
         FwControlRemoveMouseHook(title);
         void* context = nullptr;
         EXPECT_EQ(QelStandinPartHook(title, &context), nullptr) << "removed all the same";
         Qel0SetGValue(kFwGlobalDragPart, nullptr);
         surface.Reset();
         DestroyWindow(owner);
         return static_cast<const void*>(title);
     },
     "Qel0Inter", "global value 1 names the part"},
    {"EndOfAnEventNeverMade",
     [] {
         static char notAnEvent[32];
         void* event = notAnEvent;
         Qel0EndUseEvent(&event);
         EXPECT_EQ(event, nullptr);
         return static_cast<const void*>(notAnEvent);
     },
     "Qel0EndUseEvent", "not an event"},
    {"DeleteOfATextObjectDeletedAlready",
     [] {
         CTextObject* object = NewTextObject();
         DeleteTextObject(object);
         DeleteTextObject(object);
         return static_cast<const void*>(object);
     },
     "DeleteTextObject", "not a live text object"},
    {"ReferenceStillHeldAtUnload",
     [] {
         const long first = QelStandinNextObjectSerial();
         FwHandle loader = Qel0CreateObj(kQelKindLoader);
         FwHandle again = Qel0Retain(loader);
         Qel0Release(again);
         EXPECT_EQ(QelStandinCheckCallerReferences(first), 1);
         Qel0Release(loader);
         return static_cast<const void*>(loader);
     },
     "unload", "still held"},
};

class StandinMistakes : public ::testing::TestWithParam<Mistake> {
protected:
    // Runs after the body has cleared the expected record. If an assertion ended the body early,
    // the records are still there and are reported here too.
    void TearDown() override {
        EXPECT_EQ(QelStandinLiveObjects(), 0);
        ExpectNoStandinViolations();
    }
};

TEST_P(StandinMistakes, AreRefusedAndRecordedOnce) {
    const Mistake& m = GetParam();
    ClearStandinViolations();
    const void* handle = m.make();
    // The clean-up inside make has run by now, so a count of 1 also shows that it caused no second
    // violation.
    ASSERT_EQ(QelStandinViolationCount(), 1) << DescribeStandinViolations();
    QelStandinViolation v;
    ASSERT_EQ(QelStandinGetViolation(0, &v), 1);
    EXPECT_STREQ(v.call, m.call);
    EXPECT_EQ(v.handle, handle);
    // Only a fragment of the description is compared, so the wording around it can change without
    // breaking the test.
    EXPECT_NE(strstr(v.what, m.what), nullptr) << v.what;
    ClearStandinViolations();
}

INSTANTIATE_TEST_SUITE_P(Framework, StandinMistakes, ::testing::ValuesIn(kMistakes),
                         [](const ::testing::TestParamInfo<Mistake>& info) { return std::string(info.param.name); });

// The armed call fails once, at its k-th call from the arming; the calls
// before and after it succeed, and the counts say how often each ran.
TEST(StandinFaults, TheKthCallFailsOnce) {
    // With k = 2 the first allocation works, the second returns null and the third works again.
    // The failed call counts as a call too, which gives 3 calls and 1 injected failure.
    QelStandinFailCall(kQelFaultHeapAlloc, 2);
    void* first = qelHeapAlloc(0, 16, 0);
    void* second = qelHeapAlloc(0, 16, 0);
    void* third = qelHeapAlloc(0, 16, 0);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    EXPECT_EQ(QelStandinCallCount(kQelFaultHeapAlloc), 3);
    EXPECT_EQ(QelStandinInjectedFailures(), 1);
    // Arming with 0 makes no call fail, and although it names another point it also resets the
    // heap count.
    QelStandinFailCall(kQelFaultCreateObj, 0);
    EXPECT_EQ(QelStandinCallCount(kQelFaultHeapAlloc), 0) << "arming restarts the counts";
    qelHeapFree(0, first);
    qelHeapFree(0, third);

    // With k = 1 the very next call fails, and the same call repeated succeeds because the fault
    // is used up.
    KyStandinFailCall(kKyFaultNewTextObject, 1);
    EXPECT_EQ(NewTextObject(), nullptr);
    CTextObject* object = NewTextObject();
    EXPECT_NE(object, nullptr);
    DeleteTextObject(object);
    EXPECT_EQ(KyStandinInjectedFailures(), 1);
    KyStandinFailCall(kKyFaultNewTextObject, 0);
    // An injected failure is not a mistake by the caller, so it leaves no violation.
    EXPECT_EQ(QelStandinViolationCount(), 0);
}

}  // namespace
