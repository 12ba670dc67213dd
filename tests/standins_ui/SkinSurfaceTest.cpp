// Skin files and the surfaces made from them: what a malformed or missing
// skin gives, the parts and windows of a good one, and how long a surface and
// its windows live.
#include <algorithm>
#include <string>

#include "tests/standins_ui/UiFixture.h"

namespace {

// A folder of its own under the temp folder, removed with its files.
class TempSkinFolder {
public:
    TempSkinFolder() {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        // GetTempPathW returns a path that ends in a backslash, so none is added here. The process
        // id keeps two test runs at the same time from writing into one folder.
        m_path = std::wstring(temp) + L"vat_ui_skins_" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(m_path.c_str(), nullptr);
    }
    ~TempSkinFolder() {
        // RemoveDirectoryW only removes an empty folder, so each file written through Write has to
        // go first.
        for (const std::wstring& file : m_files) {
            DeleteFileW(file.c_str());
        }
        RemoveDirectoryW(m_path.c_str());
    }
    void Write(const wchar_t* name, const std::string& bytes) {
        std::wstring file = m_path + L"\\" + name;
        // CREATE_ALWAYS empties a file that is already there, so a second Write under the same
        // name replaces the content. The name is kept for the destructor.
        HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD written = 0;
        WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        CloseHandle(h);
        m_files.push_back(file);
    }
    const std::wstring& path() const { return m_path; }

private:
    std::wstring m_path;
    std::vector<std::wstring> m_files;
};

// Shared by both counters below: the LPARAM carries the address of the caller's int. Returning
// TRUE keeps the enumeration going; FALSE would stop it at the first window.
BOOL CALLBACK CountOne(HWND, LPARAM counter) {
    ++*reinterpret_cast<int*>(counter);
    return TRUE;
}

// EnumThreadWindows reports this thread's top-level windows, not child windows. A popup surface
// left behind therefore shows as one more, while leftover parts on a dialog need CountChildren.
int CountThreadWindows() {
    int count = 0;
    EnumThreadWindows(GetCurrentThreadId(), CountOne, reinterpret_cast<LPARAM>(&count));
    return count;
}

// EnumChildWindows also walks down to children of children, so 0 means that nothing is left at any
// depth.
int CountChildren(HWND parent) {
    int count = 0;
    EnumChildWindows(parent, CountOne, reinterpret_cast<LPARAM>(&count));
    return count;
}

// The numbers are left, top, right and bottom, so this part is 50 wide and 20 high. The reversed
// case further down swaps 10 and 60, which puts the right edge before the left one.
const char kGoodPart[] = R"({"name": "Button_OK", "type": "button", "rect": [10, 10, 60, 30]})";

// Adds the braces and the accepted format tag, so that a case built with it is refused for its own
// mistake and not for the tag. The body is a list of members without outer braces or a trailing
// comma.
std::string Skin(const std::string& body) { return "{\"format\": \"qel-skin-1\", " + body + "}"; }

struct BadSkin {
    const char* what;
    const char* content;  // null: the file does not exist
};

// The parameter becomes bNewWindow: 1 asks for a popup owned by the fixture's window, 0 puts the
// surface on a window that exists already.
class BadSkinTest : public UiTest, public ::testing::WithParamInterface<int> {};

}  // namespace

// Every way a skin can be unusable gives no surface, no window, no part and
// no object left behind, for a popup surface and for a skinned dialog.
TEST_P(BadSkinTest, MalformedOrMissingSkinGivesNoSurface) {
    // A valid parts list for the cases whose mistake lies elsewhere. Keep it valid, or those cases
    // would pass for the wrong reason.
    const std::string good = std::string("\"parts\": [") + kGoodPart + "]";
    // Each pair is a label for the failure trace and the file's content. The content "\x01" is a
    // marker and is never written: the loop skips the file, so the skin named for that case does
    // not exist.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"missing file", "\x01"},
        {"empty file", ""},
        {"truncated JSON", Skin("\"size\": [250, 330], \"parts\": [" + std::string(kGoodPart))},
        {"not an object", "[1, 2, 3]"},
        {"wrong format tag", "{\"format\": \"qel-skin-2\", \"size\": [250, 330], " + good + "}"},
        {"no format tag", "{\"size\": [250, 330], " + good + "}"},
        {"no size (a resource file)", Skin("\"texts\": [\"Enter text here\"]")},
        {"negative size", Skin("\"size\": [-1, 330], " + good)},
        {"size not two numbers", Skin("\"size\": [250], " + good)},
        {"parts not an array", Skin("\"size\": [250, 330], \"parts\": {}")},
        {"part without rect",
         Skin("\"size\": [250, 330], \"parts\": [{\"name\": \"Button_OK\", \"type\": \"button\"}]")},
        {"part rect reversed",
         Skin("\"size\": [250, 330], \"parts\": [{\"name\": \"x\", \"rect\": [60, 10, 10, 30]}]")},
        {"part of unknown type",
         Skin("\"size\": [250, 330], \"parts\": [{\"name\": \"x\", \"type\": \"slider\", \"rect\": [0, 0, 9, 9]}]")},
        {"part without name", Skin("\"size\": [250, 330], \"parts\": [{\"rect\": [0, 0, 9, 9]}]")},
        {"colour not #RRGGBB", Skin("\"size\": [250, 330], \"background\": \"red\", " + good)},
        {"unknown anchor", Skin("\"size\": [250, 330], \"parts\": [{\"name\": \"x\", \"rect\": [0, 0, 9, 9], "
                                "\"anchor\": \"middle\"}]")},
        // A bad part after good ones: the good ones' windows must go too.
        {"bad part after good ones",
         Skin("\"size\": [250, 330], \"parts\": [" + std::string(kGoodPart) +
              ", {\"name\": \"cata_111\", \"type\": \"editor\", \"rect\": [0, 0, 200, 200]}, {\"name\": 5}]")},
    };
    const int newWindow = GetParam();
    TempSkinFolder folder;
    HWND dialog = nullptr;
    // Without a new window the surface needs a host, and a plain STATIC popup serves as the
    // dialog. One host is used for all the cases, so a case that left something on it would also
    // disturb the next.
    if (!newWindow) {
        dialog = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 300, 300, m_owner, nullptr, nullptr, nullptr);
        ASSERT_NE(dialog, nullptr);
    }
    // Taken after the dialog is made, so that the dialog itself does not count as a leftover.
    const int windowsBefore = CountThreadWindows();
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].first);
        // The index gives each case a file of its own, bad0.vui, bad1.vui and so on, so no case
        // can read the content of the one before. The missing file is case 0, and bad0.vui is not
        // written in this run.
        std::wstring name = L"bad" + std::to_wstring(i) + L".vui";
        if (cases[i].second != "\x01") {
            folder.Write(name.c_str(), cases[i].second);
        }
        tagSurParamW record;
        FwHandle surface =
            CreateSurfaceFrom(newWindow ? m_owner : dialog, folder.path(), name.c_str(), newWindow, &record);
        EXPECT_EQ(surface, nullptr);
        EXPECT_EQ(record.pRoot, nullptr);
        // If a surface was made against expectation, the caller's reference is given back here and
        // does not stay for the following cases.
        Qel0Release(surface);
        SettleMessages(5);
        // This is compared with zero and not with a count taken earlier, so it also fails if the
        // loader used for the attempt is still alive.
        EXPECT_EQ(QelStandinLiveObjects(), 0);
        EXPECT_EQ(CountThreadWindows(), windowsBefore);
        if (dialog) {
            EXPECT_EQ(CountChildren(dialog), 0);
            // A refused attach must not leave the dialog tied to a half-made surface, or a later
            // lookup by window would reach it.
            EXPECT_EQ(CSurfaceManage::GetSurfaceManage()->GetEnvironment(dialog), nullptr);
        }
    }

    // The shipped malformed skin, and a record that is not the 52-byte one.
    tagSurParamW record;
    EXPECT_EQ(CreateSurfaceFrom(m_owner, ShippedSkinFolder(), L"malformed.vui", newWindow ? 1 : 0, &record), nullptr);
    FwRef loader(Qel0CreateObj(kQelKindLoader));
    FwInvoke(loader.Get(), kFwLoaderSetFolder, 0, const_cast<wchar_t*>(ShippedSkinFolder().c_str()));
    // Apart from cbSize the fields ask for a surface from text.vui, a skin the tests below load
    // successfully. That leaves the size, 48 where 52 is expected, as the reason for the refusal.
    // The loader is made by hand so that this record can be passed directly.
    tagSurParamW shortRecord = {};
    shortRecord.cbSize = 48;
    shortRecord.bNewWindow = newWindow;
    shortRecord.pszSkinFile = L"text.vui";
    shortRecord.pLoader = loader.Get();
    EXPECT_EQ(CSurfaceManage::GetSurfaceManage()->CreateSurfaceW(newWindow ? m_owner : dialog, &shortRecord), nullptr);
    EXPECT_EQ(CountThreadWindows(), windowsBefore);
    if (dialog) {
        DestroyWindow(dialog);
    }
}

// Runs the whole table twice, once for each kind of surface. The generator turns 1 into "popup"
// and 0 into "dialog", which become the end of the test names.
INSTANTIATE_TEST_SUITE_P(BothKinds, BadSkinTest, ::testing::Values(1, 0),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param ? "popup" : "dialog");
                         });

namespace {

// Names in present must each find a part and names in absent must find none. The second list
// catches a lookup that answers for a name the skin does not have.
struct SkinCase {
    const wchar_t* file;
    SIZE size;
    std::vector<const char*> present;
    std::vector<const char*> absent;
};

// The named parts of text.vui. text_nobkground.vui is expected to have the same ones except
// cata_bkground, so a part added to both skins has to be added in both places.
const char* const kPanelParts[] = {"titlebar", "title_spot", "Button_Close",  "cata_bkground",
                                   "cata_111", "Button_OK",  "Button_Cancel", "Panel1"};

}  // namespace

// The shipped skins: the popup has the skin's size, is owned by the given
// window and has no caption; every named part is a real child window placed
// where the skin puts it, and the framework keeps off GWL_USERDATA.
TEST_F(UiTest, ShippedSkinsMakeTheirParts) {
    const std::vector<SkinCase> cases = {
        {L"text.vui",
         {250, 426},
         std::vector<const char*>(std::begin(kPanelParts), std::end(kPanelParts)),
         {"view_21"}},
        {L"text_nobkground.vui",
         {250, 426},
         {"titlebar", "title_spot", "Button_Close", "cata_111", "Button_OK", "Button_Cancel", "Panel1"},
         {"cata_bkground"}},
        {L"CharacterLimit.vui",
         {280, 146},
         {"titlebar", "title_spot", "Button_OK", "Button_Close", "view_21"},
         {"cata_111", "Button_Cancel"}},
    };
    for (const SkinCase& c : cases) {
        SCOPED_TRACE(Narrow(c.file));
        tagSurParamW record;
        // FwRef holds the caller's one reference. The root in the record is not counted for the
        // caller, so it is not released here and is used only while the surface lives.
        FwRef surface(CreateSurfaceFrom(m_owner, ShippedSkinFolder(), c.file, 1, &record));
        ASSERT_TRUE(surface);
        FwHandle root = record.pRoot;
        ASSERT_NE(root, nullptr);
        // The rectangle starts at 0, 0, so right and bottom are also the width and height, 250 and
        // 426 for text.vui.
        EXPECT_EQ(record.rcSurface.left, 0);
        EXPECT_EQ(record.rcSurface.top, 0);
        EXPECT_EQ(record.rcSurface.right, c.size.cx);
        EXPECT_EQ(record.rcSurface.bottom, c.size.cy);
        SIZE size = {};
        EXPECT_EQ(FwInvoke(root, kFwRootSkinSize, 0, &size), 1);
        EXPECT_EQ(size.cx, c.size.cx);
        EXPECT_EQ(size.cy, c.size.cy);

        HWND window = reinterpret_cast<HWND>(FwInvoke(surface.Get(), kFwSurfaceWindow));
        ASSERT_TRUE(IsWindow(window));
        {
            // The framework lays no root out by itself: until its creator
            // sizes it with (1, 5) and lays it out with (3, 2), the window
            // is empty and hidden.
            RECT empty;
            GetClientRect(window, &empty);
            EXPECT_EQ(empty.right, 0);
            EXPECT_EQ(empty.bottom, 0);
            EXPECT_FALSE(IsWindowVisible(window));
            // Worked out from the record, as a creator without the skin's numbers at hand would do
            // it: 250 - 0 by 426 - 0 for text.vui.
            SIZE given = {record.rcSurface.right - record.rcSurface.left,
                          record.rcSurface.bottom - record.rcSurface.top};
            EXPECT_EQ(FwInvoke(root, kFwRootResize, 0, &given), 1);
            GetClientRect(window, &empty);
            EXPECT_EQ(empty.right, c.size.cx);
            EXPECT_FALSE(IsWindowVisible(window)) << "shown before (3, 2)";
            EXPECT_EQ(FwInvoke(root, kFwRootLayout), 1);
        }
        EXPECT_EQ(GetWindow(window, GW_OWNER), m_owner);
        LONG style = GetWindowLongW(window, GWL_STYLE);
        EXPECT_TRUE(style & WS_POPUP);
        EXPECT_FALSE(style & WS_CHILD);
        // WS_CAPTION is two bits, WS_BORDER and WS_DLGFRAME together. Testing for non-zero would
        // also reject a window with just a border, so the masked value is compared with the whole
        // constant.
        EXPECT_NE(style & WS_CAPTION, static_cast<LONG>(WS_CAPTION));
        EXPECT_TRUE(style & WS_CLIPCHILDREN);
        EXPECT_TRUE(IsWindowVisible(window));
        RECT client;
        GetClientRect(window, &client);
        EXPECT_EQ(client.right, c.size.cx);
        EXPECT_EQ(client.bottom, c.size.cy);
        EXPECT_EQ(GetWindowLongPtrW(window, GWLP_USERDATA), 0);
        // The root can be reached from the surface through its view and from the window through
        // its environment. Both ways must end at the root in the record, and the owner window must
        // have no environment of its own.
        EXPECT_EQ(FwInvokeObject(FwInvokeObject(surface.Get(), kFwSurfaceView), kFwViewRoot), root);
        EXPECT_EQ(FwInvokeObject(CSurfaceManage::GetSurfaceManage()->GetEnvironment(window), kFwViewRoot), root);
        EXPECT_EQ(CSurfaceManage::GetSurfaceManage()->GetEnvironment(m_owner), nullptr);

        // Collects the parts found so far, to show that two names do not lead to the same part.
        std::vector<FwHandle> seen;
        for (const char* name : c.present) {
            SCOPED_TRACE(name);
            FwHandle part = FindPart(root, name);
            ASSERT_NE(part, nullptr);
            EXPECT_EQ(std::count(seen.begin(), seen.end(), part), 0);
            seen.push_back(part);
            HWND hwnd = QelStandinPartWindow(part);
            ASSERT_TRUE(IsWindow(hwnd));
            EXPECT_EQ(GetParent(hwnd), window);
            EXPECT_TRUE(IsWindowVisible(hwnd));
            // (3, 12) then (3, 5): the part's offset, which is where its
            // window lies in the surface window.
            POINT offset = {-1, -1};
            // The offset starts at -1, -1, so a call that reports success but writes nothing fails
            // the checks for 0 or more below.
            EXPECT_EQ(FwInvoke(FwInvokeObject(part, kFwControlPlacement), kFwPlacementOffset, 0, &offset), 1);
            // Maps the top left of the part's client area into the surface window's client
            // coordinates. That gives the real position, independent of what the framework
            // reports.
            POINT origin = {0, 0};
            MapWindowPoints(hwnd, window, &origin, 1);
            EXPECT_EQ(offset.x, origin.x);
            EXPECT_EQ(offset.y, origin.y);
            EXPECT_GE(offset.x, 0);
            EXPECT_GE(offset.y, 0);
            RECT rc;
            GetClientRect(hwnd, &rc);
            EXPECT_GT(rc.right, 0);
            // Offset plus width must not pass the skin's width, so a part at x 172 in a 250 wide
            // skin may be at most 78 wide. The next line does the same for the height.
            EXPECT_LE(offset.x + rc.right, c.size.cx);
            EXPECT_LE(offset.y + rc.bottom, c.size.cy);
        }
        for (const char* name : c.absent) {
            EXPECT_EQ(FindPart(root, name), nullptr) << name;
        }
        // The same name is in the present list of each skin and was found just above, so the 0
        // here comes from the value passed and not from a missing part.
        EXPECT_EQ(FwInvoke(root, kFwRootFindControl, 0, const_cast<char*>("titlebar")), 0) << "(4, 12) takes value 1";
        // The window goes first and the FwRef lets go of the surface at the end of the turn. The
        // lifetime test below covers the opposite order too.
        DestroyWindow(window);
    }
}

// A resize through (1, 5) keeps parts anchored to the right and bottom edges
// at their distance from those edges, and sizes a popup's client area.
TEST_F(UiTest, ResizeKeepsAnchoredParts) {
    tagSurParamW record;
    FwRef surface(CreateSurfaceFrom(m_owner, ShippedSkinFolder(), L"text.vui", 1, &record));
    ASSERT_TRUE(surface);
    HWND window = reinterpret_cast<HWND>(FwInvoke(surface.Get(), kFwSurfaceWindow));
    // Against the skin's 250 by 426 this is 60 wider and 26 lower in height, so the two directions
    // change by different amounts.
    SIZE bigger = {310, 400};
    EXPECT_EQ(FwInvoke(record.pRoot, kFwRootResize, 0, &bigger), 1);
    FwInvoke(record.pRoot, kFwRootLayout);
    RECT client;
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, 310);
    EXPECT_EQ(client.bottom, 400);
    POINT ok = {};
    FwInvoke(FwInvokeObject(FindPart(record.pRoot, "Button_OK"), kFwControlPlacement), kFwPlacementOffset, 0, &ok);
    // The width grows by 310 - 250 = 60, so a part anchored to the right moves from 172 to 232. It
    // stays 78 from the right edge: 250 - 172 and 310 - 232.
    EXPECT_EQ(ok.x, 172 + 60);
    EXPECT_EQ(ok.y, 292 + 70);
    POINT spot = {};
    FwInvoke(FwInvokeObject(FindPart(record.pRoot, "title_spot"), kFwControlPlacement), kFwPlacementOffset, 0, &spot);
    // No share of the size change is added here, unlike for Button_OK: this part keeps its place
    // from the left and top edges.
    EXPECT_EQ(spot.x, 9);
    EXPECT_EQ(spot.y, 8);
    SIZE skin = {};
    FwInvoke(record.pRoot, kFwRootSkinSize, 0, &skin);
    EXPECT_EQ(skin.cx, 250) << "(3, 33) reports the skin's own size";
    DestroyWindow(window);
}

namespace {

// The first two endings are for a popup surface and differ in which goes first, window or caller's
// reference. The other two are for a surface on the test's own dialog window.
enum class Ending { kDestroyThenRelease, kReleaseThenDestroy, kDialogDetach, kDialogDestroyedAttached };

struct LifetimeCase {
    const char* what;
    Ending ending;
};

}  // namespace

// However the surface's user ends it, the surface, its root and parts and
// their windows go exactly once. A part that global value 1 still names (a
// drag its user did not end) is refused as a violation when it goes, and
// forgotten with it.
TEST_F(UiTest, SurfaceEndsWithItsWindowOrDetach) {
    const LifetimeCase cases[] = {
        {"panel: window destroyed, then surface released", Ending::kDestroyThenRelease},
        {"panel: surface released, then window destroyed", Ending::kReleaseThenDestroy},
        {"notice: surface released at once, root kept, then detached", Ending::kDialogDetach},
        {"dialog destroyed while the surface is attached", Ending::kDialogDestroyedAttached},
    };
    for (const LifetimeCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Decides both the target window and the bNewWindow value, so the two cannot disagree.
        const bool dialog = c.ending == Ending::kDialogDetach || c.ending == Ending::kDialogDestroyedAttached;
        HWND target = m_owner;
        if (dialog) {
            target = CreateWindowExW(0, L"STATIC", L"", WS_POPUP | WS_VISIBLE, 0, 0, 300, 350, m_owner, nullptr,
                                     nullptr, nullptr);
        }
        tagSurParamW record;
        FwHandle surface = CreateSurfaceFrom(target, ShippedSkinFolder(), L"text.vui", dialog ? 0 : 1, &record);
        ASSERT_NE(surface, nullptr);
        EXPECT_EQ(QelStandinLiveSurfaces(), 1);
        HWND window = reinterpret_cast<HWND>(FwInvoke(surface, kFwSurfaceWindow));
        // On a dialog the surface uses the given window itself; a popup surface brings a new
        // window that the given one owns.
        EXPECT_EQ(window == target, dialog);
        FwHandle titlebar = FindPart(record.pRoot, "titlebar");
        // Left set on purpose through each ending, so the title bar is still named as the drag
        // part when it is destroyed. That is the one violation expected at the end of the loop.
        Qel0SetGValue(1, titlebar);
        switch (c.ending) {
            case Ending::kDestroyThenRelease:
                DestroyWindow(window);
                EXPECT_EQ(QelStandinLiveSurfaces(), 1) << "the caller's reference keeps it";
                Qel0Release(surface);
                break;
            case Ending::kReleaseThenDestroy:
                Qel0Release(surface);
                // Window and caller each hold a reference, and the surface lives until both are
                // gone. Here the caller's goes first, so the surface must still be reachable
                // through its window.
                EXPECT_EQ(QelStandinLiveSurfaces(), 1) << "the window's reference keeps it";
                EXPECT_EQ(FwInvokeObject(CSurfaceManage::GetSurfaceManage()->GetEnvironment(window), kFwViewRoot),
                          record.pRoot);
                DestroyWindow(window);
                break;
            case Ending::kDialogDetach: {
                // The record's root is not counted, so a user who keeps it after giving the
                // surface back must retain it. The window's reference keeps the parts alive until
                // the detach.
                FwHandle root = Qel0Retain(record.pRoot);
                Qel0Release(surface);
                EXPECT_GT(CountChildren(target), 0);
                EXPECT_EQ(FwInvokeObject(CSurfaceManage::GetSurfaceManage()->GetEnvironment(target), kFwViewRoot),
                          root);
                Qel0Release(root);
                CSurfaceManage::GetSurfaceManage()->DetachSurface(target);
                EXPECT_TRUE(IsWindow(target)) << "the host's window stays";
                EXPECT_EQ(CountChildren(target), 0) << "the parts' windows go";
                EXPECT_EQ(CSurfaceManage::GetSurfaceManage()->GetEnvironment(target), nullptr);
                CSurfaceManage::GetSurfaceManage()->DetachSurface(target);  // a second time: nothing
                DestroyWindow(target);
                break;
            }
            case Ending::kDialogDestroyedAttached:
                // No detach in this case: destroying the window has to end the surface by itself.
                Qel0Release(surface);
                DestroyWindow(target);
                break;
        }
        SettleMessages(5);
        EXPECT_EQ(QelStandinLiveSurfaces(), 0);
        EXPECT_EQ(QelStandinLiveObjects(), 0);
        EXPECT_EQ(QelStandinGetGValue(kFwGlobalDragPart), nullptr);
        ASSERT_EQ(QelStandinViolationCount(), 1) << "the drag part's end is refused once";
        QelStandinViolation v = {};
        ASSERT_TRUE(QelStandinGetViolation(0, &v));
        EXPECT_STREQ(v.call, "part destroyed");
        // The handle is only compared as a value; the part it named is gone by now.
        EXPECT_EQ(v.handle, titlebar);
        // The next ending expects exactly one record again, so the list must be empty before it
        // starts.
        QelStandinClearViolations();
    }
}

// Text parts hand out their text cut to the buffer and always terminated,
// and take a new one.
TEST_F(UiTest, TextPartsReadAndSetText) {
    SkinnedWindow notice(Host::kDialog, m_owner, L"CharacterLimit.vui");
    ASSERT_TRUE(notice.ok());
    FwHandle view = notice.Part("view_21");
    ASSERT_NE(view, nullptr);
    wchar_t buffer[260];
    // Filling the buffer with # makes characters that the call did not write recognisable.
    wmemset(buffer, L'#', 260);
    // The result counts characters without the terminator, 46 for this sentence.
    EXPECT_EQ(FwInvoke(view, kFwTextGet, 260, buffer), 46);
    EXPECT_STREQ(buffer, L"You have reached the limit of 5000 characters.");
    wmemset(buffer, L'#', 260);
    // The capacity includes the terminator: with 10, nine characters go to positions 0 to 8 and
    // the null to position 9. Position 10 must still hold the #.
    EXPECT_EQ(FwInvoke(view, kFwTextGet, 10, buffer), 9);
    EXPECT_STREQ(buffer, L"You have ");
    EXPECT_EQ(buffer[10], L'#') << "nothing written past the capacity";
    // With no capacity there is no room even for a terminator, and a null buffer has no place at
    // all. Both return 0.
    EXPECT_EQ(FwInvoke(view, kFwTextGet, 0, buffer), 0);
    EXPECT_EQ(FwInvoke(view, kFwTextGet, 260, nullptr), 0);

    EXPECT_EQ(FwInvoke(view, kFwTextSet, 0, const_cast<wchar_t*>(L"You have reached the limit of 500")), 1);
    FwInvoke(view, kFwTextGet, 260, buffer);
    EXPECT_STREQ(buffer, L"You have reached the limit of 500");
    // A null text clears the part. If it were ignored, the sentence set before would be read back.
    FwInvoke(view, kFwTextSet, 0, nullptr);
    FwInvoke(view, kFwTextGet, 260, buffer);
    EXPECT_STREQ(buffer, L"");
}
