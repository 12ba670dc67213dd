// Window shapes from corner masks: regions read back from real windows, and
// masks of every depth made in memory.
#include <gtest/gtest.h>
#include <winternl.h>

#include <string>
#include <vector>

#include "screen/CornerShape.h"
#include "screen/GdiHolders.h"
#include "platform/Module.h"
#include "tests/support/TestSupport.h"
#include "tests/support/StandinChecks.h"

namespace {

// Regions ---------------------------------------------------------------------

std::string DescribeRegion(HRGN region) {
    // A null handle is described differently from a region with no area, because RegionIs treats
    // them as different results.
    if (!region) {
        return "(no region)";
    }
    // The first call returns the size needed and the second fills the buffer. A size of 0 means
    // failure, and the data is not touched then.
    DWORD size = GetRegionData(region, 0, nullptr);
    std::vector<BYTE> data(size);
    RGNDATA* rd = reinterpret_cast<RGNDATA*>(data.data());
    if (size == 0 || GetRegionData(region, size, rd) == 0) {
        return "(unreadable)";
    }
    // The buffer holds nCount rectangles one after the other. Their right and bottom edges are
    // exclusive, so pixel (0,0) alone reads as (0,0)-(1,1).
    const RECT* r = reinterpret_cast<const RECT*>(rd->Buffer);
    std::string s;
    for (DWORD i = 0; i < rd->rdh.nCount; ++i) {
        s += " (" + std::to_string(r[i].left) + "," + std::to_string(r[i].top) + ")-(" + std::to_string(r[i].right) +
             "," + std::to_string(r[i].bottom) + ")";
    }
    return s.empty() ? " (empty)" : s;
}

// Builds the union of the rectangles and hands the region to the caller, who must delete it. An
// empty list gives an empty region, not a null one.
HRGN RegionOf(const std::vector<RECT>& rects) {
    HRGN all = CreateRectRgn(0, 0, 0, 0);
    for (const RECT& r : rects) {
        GdiRegion piece(CreateRectRgnIndirect(&r));
        CombineRgn(all, all, piece.Get(), RGN_OR);
    }
    return all;
}

::testing::AssertionResult RegionIs(HRGN actual, const std::vector<RECT>& expected) {
    // EqualRgn compares the covered area, so the order of the expected rectangles and the way they
    // are split do not matter. A null region never matches, not even an empty list.
    GdiRegion want(RegionOf(expected));
    if (actual && EqualRgn(actual, want.Get())) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "region" << DescribeRegion(actual) << "\n  expected"
                                         << DescribeRegion(want.Get());
}

// What the window's region leaves out of its client rectangle.
::testing::AssertionResult CutIs(HWND window, const std::vector<RECT>& expected) {
    // GetWindowRgn copies into a region that must already exist. It returns ERROR for a window
    // that has no region set, so an empty expected list passes only if a full rectangle was really
    // applied.
    GdiRegion shape(CreateRectRgn(0, 0, 0, 0));
    if (GetWindowRgn(window, shape.Get()) == ERROR) {
        return ::testing::AssertionFailure() << "the window has no region";
    }
    RECT client;
    GetClientRect(window, &client);
    GdiRegion cut(CreateRectRgnIndirect(&client));
    // Client rectangle minus shape leaves the cut pixels. If the shape lacks the first four pixels
    // of row 0, the result is (0,0)-(4,1). This works because the popup has no border, so window
    // and client coordinates are the same.
    CombineRgn(cut.Get(), cut.Get(), shape.Get(), RGN_DIFF);
    return RegionIs(cut.Get(), expected);
}

// GDI objects -----------------------------------------------------------------

// Live GDI objects of this process, or -1 when they cannot be counted.
// GetGuiResources returns 0 under Wine; there the process's GDI handle table
// (the PEB's GdiSharedHandleTable, at 0x94 in a 32-bit PEB) is counted: 24-byte
// entries whose byte 14 holds the object type, 0 for a free entry.
long CountGdiObjects() {
    // A count above 0 is taken as it is. With 0 the handle table is tried, and each step that
    // fails from there on returns -1 instead of a wrong count.
    DWORD reported = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    if (reported > 0) {
        return static_cast<long>(reported);
    }
    typedef NTSTATUS(WINAPI * QueryProcessProc)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);
    auto query = reinterpret_cast<QueryProcessProc>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
    PROCESS_BASIC_INFORMATION basic = {};
    if (!query || query(GetCurrentProcess(), ProcessBasicInformation, &basic, sizeof(basic), nullptr) != 0) {
        return -1;
    }
    const BYTE* peb = reinterpret_cast<const BYTE*>(basic.PebBaseAddress);
    const BYTE* table = *reinterpret_cast<const BYTE* const*>(peb + 0x94);
    if (!table) {
        return -1;
    }
    MEMORY_BASIC_INFORMATION mapped;
    if (!VirtualQuery(table, &mapped, sizeof(mapped)) || mapped.State != MEM_COMMIT) {
        return -1;
    }
    // The table's length is not stored with it, so it is taken from the committed memory that runs
    // from the table's start to the end of its region. A region of 1572864 bytes gives 65536
    // entries of 24 bytes.
    const size_t entries = (reinterpret_cast<const BYTE*>(mapped.BaseAddress) + mapped.RegionSize - table) / 24;
    auto typeOf = [&](HGDIOBJ h) -> int {
        // The low 16 bits of a handle are its index in the table. An index past the end gives -1,
        // which matches no type and is not the 0 of a free entry either.
        size_t index = reinterpret_cast<UINT_PTR>(h) & 0xFFFF;
        return index < entries ? table[index * 24 + 14] : -1;
    };
    // The layout is taken as understood only if a new region shows up in its
    // entry with the type its handle carries, and leaves it when deleted.
    HRGN probe = CreateRectRgn(0, 0, 1, 1);
    // The handle carries its object type in bits 16 to 22. The answer has to be taken before the
    // probe is deleted, since the entry is compared again afterwards.
    const bool live = typeOf(probe) == static_cast<int>((reinterpret_cast<UINT_PTR>(probe) >> 16) & 0x7F);
    DeleteObject(probe);
    if (!live || typeOf(probe) != 0) {
        return -1;
    }
    long count = 0;
    for (size_t i = 0; i < entries; ++i) {
        count += table[i * 24 + 14] != 0;
    }
    return count;
}

// Windows and the resource libraries -------------------------------------------

// Flags of the position changes the test popups go through.
std::vector<UINT> g_positionChanges;

LRESULT CALLBACK PlainWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_WINDOWPOSCHANGING) {
        // The WINDOWPOS belongs to the message, so its flags are copied out at once. The message
        // still goes on to the default procedure, which carries out the change as usual.
        g_positionChanges.push_back(reinterpret_cast<const WINDOWPOS*>(lp)->flags);
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

// A borderless popup, like the skinned windows: client and window coincide.
HWND CreatePopup(int width, int height) {
    // The class is registered on the first call and stays for the life of the process, as
    // registering the same name again would fail.
    static ATOM atom = 0;
    if (!atom) {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = PlainWindowProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        wc.lpszClassName = L"VatShapeTestPopup";
        atom = RegisterClassW(&wc);
    }
    return CreateWindowExW(WS_EX_TOOLWINDOW, L"VatShapeTestPopup", L"", WS_POPUP | WS_VISIBLE, 200, 200, width, height,
                           nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
}

// Both mask libraries are loaded once for the suite, while each test gets a fresh 200 x 100 popup.
// The masks are looked up through the global g_hResModule, which tests may point elsewhere, so
// SetUp sets it to the test masks every time.
class CornerShapeOnWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g_hInstance = GetModuleHandleW(nullptr);
        s_masks = LoadLibraryW((TestProgramFolder() + L"screen_test_masks.dll").c_str());
        s_hostResources = LoadLibraryW((TestProgramFolder() + L"Res_Lorvane.dll").c_str());
    }
    static void TearDownTestSuite() {
        // The global is cleared before the libraries are freed, so that it never holds a handle to
        // an unloaded one.
        g_hResModule = nullptr;
        FreeLibrary(s_masks);
        FreeLibrary(s_hostResources);
    }
    void SetUp() override {
        // A failed load is reported here and not where it happens, so each test fails with the
        // name of the library instead of with wrong regions.
        ASSERT_NE(s_masks, nullptr) << "screen_test_masks.dll";
        ASSERT_NE(s_hostResources, nullptr) << "Res_Lorvane.dll";
        g_hResModule = s_masks;
        m_window = CreatePopup(200, 100);
        ASSERT_NE(m_window, nullptr);
        RECT client;
        GetClientRect(m_window, &client);
        // The expected rectangles below are written out for exactly this size. A window of another
        // size would make them all wrong, so the test stops here.
        ASSERT_EQ(client.right, 200);
        ASSERT_EQ(client.bottom, 100);
    }
    void TearDown() override {
        // The window is null when SetUp stopped before creating it.
        if (m_window) {
            DestroyWindow(m_window);
        }
        ExpectNoStandinViolations();
    }

    static HMODULE s_masks;
    static HMODULE s_hostResources;
    HWND m_window = nullptr;
};

HMODULE CornerShapeOnWindow::s_masks = nullptr;
HMODULE CornerShapeOnWindow::s_hostResources = nullptr;

// Masks of screen_test_masks.dll (TestMasks.rc).
enum : int {
    kMaskRounded6 = 101,  // the 6 x 6 rounded corner
    kMaskSparse = 102,    // blank border rows and columns, a row cut at 1 and 4 only
    kMaskBlank = 103,     // no cut pixel
    kMaskMissing = 9999,  // not in the library
};

// One rectangle for each cut row: four pixels in row 0, two in row 1 and one in row 2.
const std::vector<RECT> kRoundedTopLeft = {{0, 0, 4, 1}, {0, 1, 2, 2}, {0, 2, 1, 3}};
// The same corner mirrored in a 200 pixel wide window: an edge at x moves to 200 - x, so 0 to 4
// becomes 196 to 200.
const std::vector<RECT> kRoundedTopRight = {{196, 0, 200, 1}, {198, 1, 200, 2}, {199, 2, 200, 3}};
// Upside down in a window 100 pixels high: row y moves to 99 - y, so the longest cut lies in row
// 99.
const std::vector<RECT> kRoundedBottomLeft = {{0, 99, 4, 100}, {0, 98, 2, 99}, {0, 97, 1, 98}};
const std::vector<RECT> kRoundedBottomRight = {{196, 99, 200, 100}, {198, 98, 200, 99}, {199, 97, 200, 98}};

std::vector<RECT> Join(std::initializer_list<std::vector<RECT>> parts) {
    std::vector<RECT> all;
    for (const std::vector<RECT>& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

// Each case names a top and a bottom mask and the area that must be missing from the window
// afterwards. For the sparse mask, the cut pixel at x 2 is the second of the four columns in its
// box; mirrored it is the third, so it lands at 196 + 2 = 198 on the right.
TEST_F(CornerShapeOnWindow, CutsTheMaskedCornersOutOfTheClientRectangle) {
    struct Case {
        const char* what;
        int top;
        int bottom;
        std::vector<RECT> cut;
    };
    // clang-format off
    const Case cases[] = {
        {"top mask, bottom -1", kMaskRounded6, -1, Join({kRoundedTopLeft, kRoundedTopRight})},
        {"top mask, bottom 0", kMaskRounded6, 0, Join({kRoundedTopLeft, kRoundedTopRight})},
        {"bottom mask only", 0, kMaskRounded6, Join({kRoundedBottomLeft, kRoundedBottomRight})},
        {"both", kMaskRounded6, kMaskRounded6,
         Join({kRoundedTopLeft, kRoundedTopRight, kRoundedBottomLeft, kRoundedBottomRight})},
        // Left cuts stay where the mask has them; the others go against the
        // edges by the cut's own box: (1,1)-(5,3) in the mask.
        {"sparse mask on all corners", kMaskSparse, kMaskSparse,
         {{1, 1, 5, 2}, {2, 2, 3, 3},          // top left, row cut 1 to 4 with 2 and 3 included
          {196, 1, 200, 2}, {198, 2, 199, 3},  // top right
          {2, 98, 3, 99}, {1, 99, 5, 100},     // bottom left
          {198, 98, 199, 99}, {196, 99, 200, 100}}},
        {"identifier taken by its low 16 bits", 0x10000 | kMaskRounded6, -1, Join({kRoundedTopLeft, kRoundedTopRight})},
        {"a mask without cut pixels cuts nothing", kMaskBlank, kMaskRounded6,
         Join({kRoundedBottomLeft, kRoundedBottomRight})},
        {"a missing mask cuts nothing", kMaskMissing, kMaskRounded6, Join({kRoundedBottomLeft, kRoundedBottomRight})},
        {"no masks: the plain client rectangle", 0, -1, {}},
        {"negative identifiers are no masks", -kMaskRounded6, -kMaskRounded6, {}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The shape of the case before is removed first. If ApplyCornerShape then did nothing,
        // CutIs would find no region and fail, instead of passing on an old shape.
        SetWindowRgn(m_window, nullptr, FALSE);
        ApplyCornerShape(m_window, c.top, c.bottom);
        EXPECT_TRUE(CutIs(m_window, c.cut));
    }
}

TEST_F(CornerShapeOnWindow, ShippedMasksOfTheHostResourceLibrary) {
    g_hResModule = s_hostResources;

    // The panel's shape: the 8 x 8 top mask, no bottom mask.
    ApplyCornerShape(m_window, 5914, -1);
    // The rows of the mask cut 5, 3, 2, 1 and 1 pixels. The last two are equal and form one
    // rectangle two rows high.
    EXPECT_TRUE(CutIs(m_window, {{0, 0, 5, 1},
                                 {0, 1, 3, 2},
                                 {0, 2, 2, 3},
                                 {0, 3, 1, 5},
                                 {195, 0, 200, 1},
                                 {197, 1, 200, 2},
                                 {198, 2, 200, 3},
                                 {199, 3, 200, 5}}));

    // The 6 x 6 mask on all four corners.
    ApplyCornerShape(m_window, 5915, 5915);
    // The first shape is not cleared here, so this also shows that a new shape replaces the old
    // one. A cut left over from the top mask would still take pixel 4 of row 0.
    EXPECT_TRUE(CutIs(m_window, {{0, 0, 4, 1},
                                 {0, 1, 2, 2},
                                 {0, 2, 1, 4},
                                 {196, 0, 200, 1},
                                 {198, 1, 200, 2},
                                 {199, 2, 200, 4},
                                 {0, 99, 4, 100},
                                 {0, 98, 2, 99},
                                 {0, 96, 1, 98},
                                 {196, 99, 200, 100},
                                 {198, 98, 200, 99},
                                 {199, 96, 200, 98}}));
}

TEST_F(CornerShapeOnWindow, WithoutTheResourceLibraryTheWindowKeepsItsRectangle) {
    g_hResModule = nullptr;
    ApplyCornerShape(m_window, 5914, 5915);
    // The plain rectangle must be set as a region: CutIs fails for a window without one.
    EXPECT_TRUE(CutIs(m_window, {}));
}

TEST_F(CornerShapeOnWindow, TheNewShapeIsRedrawn) {
    // The system applies a new region as a frame change of the window, and
    // without redrawing when asked not to redraw.
    PumpMessagesFor(20);
    // Cleared after the messages have been pumped, so that position changes from creating the
    // window are not taken for those of the new shape.
    g_positionChanges.clear();
    ApplyCornerShape(m_window, kMaskRounded6, -1);
    // Without a recorded change the loop below would have nothing to check and would pass.
    ASSERT_FALSE(g_positionChanges.empty()) << "the region was not applied";
    for (UINT flags : g_positionChanges) {
        EXPECT_EQ(flags & SWP_NOREDRAW, 0u) << "position change with flags 0x" << std::hex << flags;
    }
}

TEST_F(CornerShapeOnWindow, LeavesNoGdiObjectBehind) {
    // Goes through masks on all corners, a blank mask, a missing mask and a null window. With a
    // null window there is nobody to take over a finished region, so whatever was made has to be
    // released on that path as well.
    auto shapeEveryWay = [&] {
        g_hResModule = s_masks;
        ApplyCornerShape(m_window, kMaskRounded6, kMaskRounded6);
        ApplyCornerShape(m_window, kMaskSparse, kMaskBlank);
        ApplyCornerShape(m_window, kMaskMissing, 0);
        ApplyCornerShape(nullptr, kMaskRounded6, kMaskRounded6);
        g_hResModule = s_hostResources;
        ApplyCornerShape(m_window, 5914, -1);
        ApplyCornerShape(m_window, 5915, 5915);
    };
    // Once before counting, so that what the system makes on first use is
    // not counted.
    shapeEveryWay();
    const long before = CountGdiObjects();
    if (before < 0) {
        GTEST_SKIP() << "this system's GDI objects cannot be counted";
    }
    // Ten rounds make even a single object lost per round stand out as a difference of ten.
    for (int round = 0; round < 10; ++round) {
        shapeEveryWay();
    }
    EXPECT_EQ(CountGdiObjects(), before);
}

TEST_F(CornerShapeOnWindow, NullWindowIsLeftAlone) {
    ApplyCornerShape(m_window, kMaskRounded6, -1);
    // Where objects cannot be counted both counts are -1 and compare equal. The check of the shape
    // below still applies then.
    const long before = CountGdiObjects();
    ApplyCornerShape(nullptr, kMaskRounded6, kMaskRounded6);
    EXPECT_EQ(CountGdiObjects(), before);
    EXPECT_TRUE(CutIs(m_window, Join({kRoundedTopLeft, kRoundedTopRight}))) << "another window's shape changed";
}

// Masks made in memory ----------------------------------------------------------

// A bitmap of `bitCount` bits per pixel: 0 makes a monochrome device bitmap
// (1 white, 0 black), others a DIB section. Rows are given top row first as
// indices into `colours`: the palette for up to 8 bits, the pixel colours
// for more.
HBITMAP MakeMask(int bitCount, const std::vector<COLORREF>& colours, const std::vector<std::vector<int>>& rows) {
    // The first row sets the width, so there must be at least one row and the others must be no
    // shorter.
    const int h = static_cast<int>(rows.size());
    const int w = static_cast<int>(rows[0].size());
    if (bitCount == 0) {
        // Ten pixels give (10 + 15) / 16 = 1 word, so 2 bytes a row.
        const int stride = ((w + 15) / 16) * 2;  // device bitmap rows: whole words
        std::vector<BYTE> bits(static_cast<size_t>(stride) * h, 0);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                if (rows[y][x]) {
                    // The leftmost pixel is the highest bit. Pixel 9 is bit 0x40 of the row's
                    // second byte.
                    bits[y * stride + x / 8] |= static_cast<BYTE>(0x80 >> (x % 8));
                }
            }
        }
        return CreateBitmap(w, h, 1, 1, bits.data());
    }
    // The palette must follow the header directly, as in a BITMAPINFO, which itself has room for
    // one colour only. The zeroes also leave the compression at BI_RGB.
    struct {
        BITMAPINFOHEADER header;
        RGBQUAD colours[256];
    } info = {};
    info.header.biSize = sizeof(BITMAPINFOHEADER);
    info.header.biWidth = w;
    info.header.biHeight = h;  // bottom-up
    info.header.biPlanes = 1;
    info.header.biBitCount = static_cast<WORD>(bitCount);
    if (bitCount <= 8) {
        info.header.biClrUsed = static_cast<DWORD>(colours.size());
        for (size_t i = 0; i < colours.size(); ++i) {
            // An RGBQUAD starts with blue, while the COLORREF macros take the parts out by name,
            // so the order is turned round here.
            info.colours[i] = {GetBValue(colours[i]), GetGValue(colours[i]), GetRValue(colours[i]), 0};
        }
    }
    void* pixels = nullptr;
    HBITMAP bitmap =
        CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, &pixels, nullptr, 0);
    if (!bitmap) {
        return nullptr;
    }
    // DIB rows are padded to 4 bytes, unlike the 2 of the device bitmap above. Five pixels at 4
    // bits are 20 bits, and (20 + 31) / 32 gives one unit of 4 bytes.
    const int stride = ((w * bitCount + 31) / 32) * 4;
    BYTE* bytes = static_cast<BYTE*>(pixels);
    for (int y = 0; y < h; ++y) {
        // A positive height stores the bottom row first, so the top row given by the caller goes
        // to the end of the memory.
        BYTE* row = bytes + (h - 1 - y) * stride;
        for (int x = 0; x < w; ++x) {
            const int v = rows[y][x];
            // Up to 8 bits the value is a palette index and is stored itself; the colour is looked
            // up only for the deeper formats.
            const COLORREF c = bitCount > 8 ? colours[v] : 0;
            switch (bitCount) {
                case 1:
                    row[x / 8] |= static_cast<BYTE>(v << (7 - x % 8));
                    break;
                case 4:
                    // Two pixels share a byte, and the left one takes the high half. The values 1
                    // and 2 make 0x12.
                    row[x / 2] |= static_cast<BYTE>(x % 2 ? v : v << 4);
                    break;
                case 8:
                    row[x] = static_cast<BYTE>(v);
                    break;
                case 16: {
                    // Five bits for each part with red at the top, so white becomes 0x7FFF. The
                    // lowest three bits of each part are lost.
                    const WORD p = static_cast<WORD>(((GetRValue(c) >> 3) << 10) | ((GetGValue(c) >> 3) << 5) |
                                                     (GetBValue(c) >> 3));
                    memcpy(row + 2 * x, &p, 2);
                    break;
                }
                case 24:
                case 32: {
                    BYTE* p = row + x * (bitCount / 8);
                    p[0] = GetBValue(c);
                    p[1] = GetGValue(c);
                    p[2] = GetRValue(c);
                    break;
                }
            }
        }
    }
    // The pixels were written straight into memory, so GDI's pending work is finished before the
    // bitmap is handed on.
    GdiFlush();
    return bitmap;
}

const COLORREF kBlack = RGB(0, 0, 0);
const COLORREF kWhite = RGB(255, 255, 255);

// One cut row of a mask, counted from the top. Both first and last are cut pixels, unlike the
// exclusive right edge of a RECT.
struct CutRun {
    int row;
    int first;
    int last;
};

std::vector<RECT> RectsOf(const std::vector<CutRun>& runs) {
    std::vector<RECT> rects;
    for (const CutRun& r : runs) {
        // The inclusive ends become exclusive edges: row 1 from 9 to 9 is the rectangle
        // (9,1)-(10,2).
        rects.push_back(RECT{r.first, r.row, r.last + 1, r.row + 1});
    }
    return rects;
}

// Each mask goes the way of a real one, from bitmap to DIB block to region. A row is cut from its
// first to its last cut pixel, so {1, 0, 0, 0, 1} is cut from 0 to 4. At 8 bits any index but 0
// cuts, whatever its colour: a white index 0 stays and a black index 1 is cut.
TEST(MaskDepths, CutPixelsAreJudgedByGreyLevelOrByIndexForEightBits) {
    struct Case {
        const char* what;
        int bitCount;
        std::vector<COLORREF> colours;
        std::vector<std::vector<int>> rows;
        std::vector<CutRun> cuts;
    };
    // clang-format off
    const Case cases[] = {
        {"monochrome device bitmap, rows ending inside a byte", 0, {},
         {{1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
          {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
         {{0, 0, 9}, {1, 9, 9}, {2, 0, 0}}},
        {"1-bit with white at index 0: judged by colour", 1, {kWhite, kBlack},
         {{1, 1, 1, 0, 0, 0, 0, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1, 0}, {1, 1, 1, 1, 1, 1, 1, 1, 1}},
         {{0, 3, 6}, {1, 8, 8}}},
        {"4-bit, high half of a byte on the left",
         4,
         {kBlack, kWhite, RGB(0, 0, 1), RGB(2, 0, 0), RGB(0, 0, 5), RGB(0, 0, 4), RGB(1, 1, 1)},
         {{1, 0, 0, 0, 1}, {2, 2, 2, 2, 2}, {0, 3, 0, 0, 0}, {0, 0, 4, 5, 0}, {0, 0, 0, 0, 6}},
         {{0, 0, 4}, {2, 1, 1}, {3, 2, 2}, {4, 4, 4}}},
        {"8-bit: by index, not colour", 8, {kWhite, kBlack, kWhite},
         {{0, 0, 1, 0, 0, 0}, {2, 0, 0, 0, 0, 2}, {0, 0, 0, 0, 0, 0}},
         {{0, 2, 2}, {1, 0, 5}}},
        // Grey = R[red] + G[green] + B[blue], each part rounded on its own:
        // (0,0,1) and (0,0,4) give 0, (2,0,0), (0,0,5) and (0,1,0) give 1,
        // and (1,0,3) gives 0 although its exact grey level is 0.64.
        {"24-bit thresholds",
         24,
         {kBlack, kWhite, RGB(0, 0, 1), RGB(2, 0, 0), RGB(0, 0, 4), RGB(0, 0, 5), RGB(1, 0, 3), RGB(1, 0, 0),
          RGB(0, 1, 0)},
         {{1, 0, 0, 0}, {0, 2, 0, 3}, {4, 5, 6, 0}, {7, 0, 0, 8}, {0, 0, 0, 0}},
         {{0, 0, 0}, {1, 3, 3}, {2, 1, 1}, {3, 3, 3}}},
        {"32-bit, read as 24-bit", 32, {kBlack, kWhite, RGB(2, 0, 0), RGB(0, 0, 1)},
         {{0, 1, 0}, {2, 0, 3}}, {{0, 1, 1}, {1, 0, 0}}},
        {"16-bit, read as 24-bit", 16, {kBlack, kWhite}, {{1, 0, 0, 1}, {0, 0, 0, 0}}, {{0, 0, 3}}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GdiBitmap bitmap(MakeMask(c.bitCount, c.colours, c.rows));
        ASSERT_TRUE(bitmap);
        GlobalBlock dib(BitmapToDib(bitmap.Get()));
        ASSERT_TRUE(dib);
        GdiRegion region(RegionFromMask(dib.Get(), false, false));
        EXPECT_TRUE(RegionIs(region.Get(), RectsOf(c.cuts)));
        // RegionFromMask has to balance its lock on the block, whose owner still has to free it.
        EXPECT_EQ(GlobalFlags(dib.Get()) & GMEM_LOCKCOUNT, 0u) << "the mask was left locked";
    }
}

// Mirroring uses the full width of the mask, not the box of its cut pixels: in 5 columns pixel 0
// goes to 4, where the box of columns 0 to 3 would give 3. Flipping sends row 0 of 3 to row 2 in
// the same way. The middle row is symmetric and stays in place in all four cases.
TEST(MaskDepths, RegionFromMaskMirrorsWithinTheMaskAndFlipsItsRows) {
    // 5 x 3, top row first: cut at 0 in the top row, 1..3 in the middle one.
    GdiBitmap bitmap(MakeMask(8, {kBlack, kWhite}, {{1, 0, 0, 0, 0}, {0, 1, 0, 1, 0}, {0, 0, 0, 0, 0}}));
    GlobalBlock dib(BitmapToDib(bitmap.Get()));
    ASSERT_TRUE(dib);
    struct Case {
        bool mirror;
        bool flip;
        std::vector<CutRun> cuts;
    };
    const Case cases[] = {
        {false, false, {{0, 0, 0}, {1, 1, 3}}},
        {true, false, {{0, 4, 4}, {1, 1, 3}}},
        {false, true, {{2, 0, 0}, {1, 1, 3}}},
        {true, true, {{2, 4, 4}, {1, 1, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("mirror ") + (c.mirror ? "yes" : "no") + ", flip " + (c.flip ? "yes" : "no"));
        // The same block serves each case, so a call that changed the mask would spoil the ones
        // after it.
        GdiRegion region(RegionFromMask(dib.Get(), c.mirror, c.flip));
        EXPECT_TRUE(RegionIs(region.Get(), RectsOf(c.cuts)));
    }
}

// The result is a null handle and not an empty region, both for a missing mask and for one where
// no pixel is bright enough. The second colour, (0,0,1), is not quite black but has grey level 0.
TEST(MaskDepths, NothingToCutGivesNoRegion) {
    EXPECT_EQ(RegionFromMask(nullptr, false, false), nullptr);
    GdiBitmap black(MakeMask(24, {kBlack, RGB(0, 0, 1)}, {{0, 1, 0}, {1, 0, 1}}));
    GlobalBlock dib(BitmapToDib(black.Get()));
    ASSERT_TRUE(dib);
    EXPECT_EQ(RegionFromMask(dib.Get(), false, false), nullptr);
    EXPECT_EQ(RegionFromMask(dib.Get(), true, true), nullptr);
}

// The DIB blocks ------------------------------------------------------------------

const BITMAPINFOHEADER& HeaderOf(const BlockLock& lock) {
    // The reference points into the locked block, so it must not be used after the lock has ended.
    // The lock must have succeeded.
    return *reinterpret_cast<const BITMAPINFOHEADER*>(lock.Bytes());
}

// Depths between the supported ones go up to the next: 2 becomes 4 and 16 becomes 24, while 32
// comes down to 24. The palette has 2, 16 or 256 entries, and none at 24 bits. The image size is
// the padded row times the height: 3 pixels at 24 bits are 9 bytes, padded to 12, and two rows
// make 24.
TEST(DibBlocks, InitDibHeaderRoundsTheDepthUpAndPadsRows) {
    struct Case {
        int width, height, bits;
        WORD bitCount;
        DWORD clrUsed;
        DWORD sizeImage;
    };
    // clang-format off
    const Case cases[] = {
        {10, 3, 1, 1, 2, 12},   {33, 1, 1, 1, 2, 8},     {5, 2, 2, 4, 16, 8},     {5, 2, 4, 4, 16, 8},
        {6, 1, 8, 8, 256, 8},   {3, 2, 16, 24, 0, 24},   {3, 2, 24, 24, 0, 24},   {3, 2, 32, 24, 0, 24},
        {4, 1, 24, 24, 0, 12},  {0, 5, 1, 1, 2, 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " at " + std::to_string(c.bits));
        BITMAPINFOHEADER h = {};
        InitDibHeader(&h, c.width, c.height, c.bits);
        EXPECT_EQ(h.biSize, 40u);
        EXPECT_EQ(h.biWidth, c.width);
        EXPECT_EQ(h.biHeight, c.height);
        EXPECT_EQ(h.biPlanes, 1);
        EXPECT_EQ(h.biBitCount, c.bitCount);
        EXPECT_EQ(h.biClrUsed, c.clrUsed);
        EXPECT_EQ(h.biSizeImage, c.sizeImage);
        EXPECT_EQ(h.biCompression, static_cast<DWORD>(BI_RGB));
        EXPECT_EQ(h.biXPelsPerMeter, 0);
        EXPECT_EQ(h.biClrImportant, 0u);
    }
}

TEST(DibBlocks, BitmapToDibCopiesPixelsAndPaletteAndLeavesTheBlockUnlocked) {
    // 4-bit, 5 x 2: palette entries 0 black, 1 red, 2 white.
    GdiBitmap bitmap(MakeMask(4, {kBlack, RGB(255, 0, 0), kWhite}, {{1, 2, 0, 0, 2}, {0, 0, 1, 0, 0}}));
    GlobalBlock dib(BitmapToDib(bitmap.Get()));
    ASSERT_TRUE(dib);
    EXPECT_EQ(GlobalFlags(dib.Get()) & GMEM_LOCKCOUNT, 0u);
    // The header takes 40 bytes, the 16 palette entries 64 and the two rows 8, so 112 in all. The
    // system may round a block up, hence no exact comparison.
    EXPECT_GE(GlobalSize(dib.Get()), 40u + 16 * 4 + 8);

    // Declared after the block's holder, so it is destroyed first and the block is unlocked before
    // it is freed.
    BlockLock lock(dib.Get());
    ASSERT_TRUE(lock);
    const BITMAPINFOHEADER& h = HeaderOf(lock);
    EXPECT_EQ(h.biWidth, 5);
    EXPECT_EQ(h.biHeight, 2);
    EXPECT_EQ(h.biBitCount, 4);
    // The bitmap was made with three colours, yet the full 16 are reported. The pixels are found
    // behind the palette by this count, so a 3 here would put them at the wrong place.
    EXPECT_EQ(h.biClrUsed, 16u) << "the count the block was laid out with";
    EXPECT_EQ(h.biSizeImage, 8u);
    HDC screen = GetDC(nullptr);
    // Dots per inch turned into dots per metre, rounded to the nearest: for 96 the exact value is
    // 3779.5, and (960000 + 127) / 254 gives 3780.
    const LONG ppm = (GetDeviceCaps(screen, LOGPIXELSX) * 10000 + 127) / 254;
    ReleaseDC(nullptr, screen);
    EXPECT_EQ(h.biXPelsPerMeter, ppm);
    EXPECT_EQ(h.biYPelsPerMeter, ppm);
    EXPECT_EQ(ppm, 3780) << "96 dots per inch on the test display";

    const RGBQUAD* palette = reinterpret_cast<const RGBQUAD*>(lock.Bytes() + 40);
    EXPECT_EQ(palette[1].rgbRed, 255);
    EXPECT_EQ(palette[1].rgbBlue, 0);
    EXPECT_EQ(palette[2].rgbGreen, 255);
    // Header and palette take 104 bytes, and the pixels start right behind them.
    const BYTE* pixels = lock.Bytes() + 40 + 16 * 4;
    // Bottom row first: 0 0 1 0 0, then the top row 1 2 0 0 2.
    EXPECT_EQ(pixels[0], 0x00);
    // Two pixels to a byte, left one high: the pair 1 0 in the middle of the bottom row is 0x10.
    // Three bytes and one of padding make a row, so the top row starts at byte 4.
    EXPECT_EQ(pixels[1], 0x10);
    EXPECT_EQ(pixels[4], 0x12);
    EXPECT_EQ(pixels[5], 0x00);
    EXPECT_EQ(pixels[6], 0x20);
}

// A bitmap in the display's own format has no palette here and is converted to 24 bits. Seven
// pixels are 21 bytes, padded to 24 a row.
TEST(DibBlocks, BitmapToDibReadsScreenBitmapsAsTwentyFourBits) {
    HDC screen = GetDC(nullptr);
    GdiBitmap bitmap(CreateCompatibleBitmap(screen, 7, 3));
    ReleaseDC(nullptr, screen);
    ASSERT_TRUE(bitmap);
    GlobalBlock dib(BitmapToDib(bitmap.Get()));
    ASSERT_TRUE(dib);
    BlockLock lock(dib.Get());
    EXPECT_EQ(HeaderOf(lock).biBitCount, 24);
    EXPECT_EQ(HeaderOf(lock).biClrUsed, 0u);
    EXPECT_EQ(HeaderOf(lock).biSizeImage, 3u * 24);
}

TEST(DibBlocks, BitmapToDibWithoutABitmapGivesNothing) {
    EXPECT_EQ(BitmapToDib(nullptr), nullptr);
    // A handle that was valid once but whose object is gone must be refused like a null one.
    HBITMAP gone = CreateBitmap(4, 4, 1, 1, nullptr);
    DeleteObject(gone);
    EXPECT_EQ(BitmapToDib(gone), nullptr);
}

// The rows of the result keep the order of the source block, so the bottom row comes first, and
// each is padded to 4 bytes again at the new depth. Red, green and blue parts are rounded one by
// one before they are added.
TEST(DibBlocks, DibToGrey8WritesGreyLevelsInStoredRowOrder) {
    GdiBitmap bitmap(MakeMask(24, {kBlack, kWhite, RGB(10, 20, 30), RGB(255, 0, 0), RGB(0, 0, 255), RGB(1, 1, 1)},
                              {{2, 1, 0, 3, 4}, {0, 0, 0, 0, 5}}));
    GlobalBlock dib(BitmapToDib(bitmap.Get()));
    ASSERT_TRUE(dib);
    GlobalBlock grey(DibToGrey8(dib.Get()));
    ASSERT_TRUE(grey);
    EXPECT_EQ(GlobalFlags(grey.Get()) & GMEM_LOCKCOUNT, 0u);
    EXPECT_EQ(GlobalFlags(dib.Get()) & GMEM_LOCKCOUNT, 0u);

    BlockLock lock(grey.Get());
    ASSERT_TRUE(lock);
    const BITMAPINFOHEADER& h = HeaderOf(lock);
    EXPECT_EQ(h.biWidth, 5);
    EXPECT_EQ(h.biHeight, 2);
    EXPECT_EQ(h.biBitCount, 8);
    EXPECT_EQ(h.biClrUsed, 256u);
    // Five one-byte pixels are padded to 8, and there are two rows.
    EXPECT_EQ(h.biSizeImage, 16u);
    EXPECT_EQ(h.biXPelsPerMeter, 3780) << "the rest of the header is the source's";
    const RGBQUAD* palette = reinterpret_cast<const RGBQUAD*>(lock.Bytes() + 40);
    // The palette is a plain ramp in which index and grey level are the same, so a pixel's byte
    // can be read directly as its level. Both ends and two values between stand for the rest.
    for (int i : {0, 1, 128, 255}) {
        EXPECT_EQ(palette[i].rgbRed, i);
        EXPECT_EQ(palette[i].rgbGreen, i);
        EXPECT_EQ(palette[i].rgbBlue, i);
        EXPECT_EQ(palette[i].rgbReserved, 0);
    }
    // The 256 palette entries of 4 bytes lie between the header and the rows.
    const BYTE* rows = lock.Bytes() + 40 + 1024;
    // Bottom row: black x4 and (1,1,1) -> G[1] = 1; padded to 8 bytes.
    const BYTE bottom[8] = {0, 0, 0, 0, 1, 0, 0, 0};
    // Top row: (10,20,30) -> 3 + 12 + 3, white 255, black, red 76, blue 29.
    const BYTE top[8] = {18, 255, 0, 76, 29, 0, 0, 0};
    // The padding is compared too, so it must be zero and not left over memory.
    for (int x = 0; x < 8; ++x) {
        EXPECT_EQ(rows[x], bottom[x]) << "bottom row, byte " << x;
        EXPECT_EQ(rows[8 + x], top[x]) << "top row, byte " << x;
    }
}

TEST(DibBlocks, DibToGrey8TakesOnlyOneFourAndTwentyFourBits) {
    EXPECT_EQ(DibToGrey8(nullptr), nullptr);
    GdiBitmap eight(MakeMask(8, {kBlack, kWhite}, {{0, 1}}));
    GlobalBlock dib(BitmapToDib(eight.Get()));
    ASSERT_TRUE(dib);
    // A depth that is not taken gives null, although the block itself is well formed.
    EXPECT_EQ(DibToGrey8(dib.Get()), nullptr);

    // A hand-made 16-bit block (BitmapToDib never makes one).
    GlobalBlock sixteen(GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 40 + 8));
    {
        // The inner braces end the lock before DibToGrey8 is called, so the block reaches it
        // unlocked.
        BlockLock lock(sixteen.Get());
        BITMAPINFOHEADER* h = reinterpret_cast<BITMAPINFOHEADER*>(lock.Bytes());
        h->biSize = 40;
        // Two pixels of 16 bits fill 4 bytes exactly, so the two rows fit the 8 bytes allocated
        // behind the header. The refusal can then only be due to the depth.
        h->biWidth = 2;
        h->biHeight = 2;
        h->biPlanes = 1;
        h->biBitCount = 16;
    }
    EXPECT_EQ(DibToGrey8(sixteen.Get()), nullptr);
}

}  // namespace
