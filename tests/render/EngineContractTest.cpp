// The text engine's interface as the engine defines it, stated a second
// time and on its own. The plug-in and every engine of this repository are
// compiled from one header, so a slot in the wrong place there, a field at
// the wrong offset or an export spelled wrong would be wrong on both sides,
// and every other test would still pass.
//
// Here the text object is a plain table of seven thiscall function
// pointers at the engine's slot positions, built without that header, and
// reaches the plug-in through the engine's creation export (the plug-in's
// import of NewTextObject, pointed at this program). Each call must arrive
// in its own slot, with the record's fields at their byte offsets.
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/VelAddText.h"
#include "standins/qel/image_api.h"
#include "standins/qel/standin_api.h"
#include "tests/support/StandinChecks.h"
#include "tests/support/TestSupport.h"

namespace {

const char kEngine[] = "KyTextEngine.dll";
// The engine's exports, by their names.
const char kInit[] = "InitTextEngine";
const char kDeInit[] = "DeInitTextEngine";
const char kNew[] = "NewTextObject";
const char kDelete[] = "DeleteTextObject";
// The engine's own destructor of its text object class, which the
// plug-in's exported table of that class runs (the toolchain's name of
// CTextObject::~CTextObject()).
const char kDestructor[] = "_ZN11CTextObjectD1Ev";

// The slots of the text object's table.
enum Slot : int {
    kSlotDestructor = 0,  // deleting destructor; never called, objects go through DeleteTextObject
    kSlotLayout = 3,      // (record, 80-byte block): the reference point as doubles at +16 and +24
    kSlotBounds = 5,      // (record, RECT*): the box, top >= bottom; 0 for success
    kSlotTile = 6,        // (record, tile RECT*, 0, colour, colour row bytes, alpha, alpha row bytes); 0
    kSlotCount = 7,
};

const size_t kRecordBytes = 192;
const size_t kLayoutBytes = 80;

// One call the engine saw, in order.
struct EngineCall {
    std::string what;             // "init", "new", "slot 5", "delete", ...
    std::vector<uint8_t> record;  // the record's bytes at a slot call
    std::wstring text;            // the text the record's pointer at +4 pointed to
    const void* textPointer = nullptr;
    RECT tile = {0, 0, 0, 0};
    int reserved = -1;
    int colourStride = 0;
    int alphaStride = 0;
    bool zeroed = false;  // the block or box came zeroed
    const void* object = nullptr;
};

// The text object: its table pointer first, as the engine's objects have.
struct PlainTextObject {
    void* const* table;
};

// What the engine returns.
const RECT kBounds = {-100, 40, 200, -20};  // 300 x 60: two tiles across, 256 and 44 wide
const double kOriginX = 20.5;
const double kOriginY = 10.25;

struct EngineState {
    std::vector<EngineCall> calls;
    bool boundsAsked = false;  // in the current render
    int (*init)() = nullptr;   // the genuine engine's, called on
    int (*deInit)() = nullptr;
};
EngineState g_engine;

// A slot called where the plug-in's record of the calls says it must not
// be: the caller's arguments do not fit the slot's (each slot pops its own
// from the stack), so nothing after this call could be trusted.
[[noreturn]] void WrongSlot(int slot, const char* why) {
    fprintf(stderr, "EngineContract: the plug-in called slot %d of the text object %s; the calls so far:", slot, why);
    for (const EngineCall& c : g_engine.calls) {
        fprintf(stderr, " %s", c.what.c_str());
    }
    fprintf(stderr, "\n");
    fflush(stderr);
    TerminateProcess(GetCurrentProcess(), 3);
    for (;;) {}
}

EngineCall Named(const std::string& what) {
    EngineCall call;
    call.what = what;
    return call;
}

EngineCall SlotCall(int slot, const uint8_t* record) {
    EngineCall call = Named("slot " + std::to_string(slot));
    call.record.assign(record, record + kRecordBytes);
    memcpy(&call.textPointer, record + 4, sizeof(call.textPointer));
    if (call.textPointer) {
        call.text = static_cast<const wchar_t*>(call.textPointer);
    }
    return call;
}

void* __thiscall Slot0(PlainTextObject*, unsigned) { WrongSlot(0, "(its destructor)"); }
int __thiscall Slot1(PlainTextObject*) { WrongSlot(1, "(no operation the plug-in uses)"); }
int __thiscall Slot2(PlainTextObject*) { WrongSlot(2, "(no operation the plug-in uses)"); }
int __thiscall Slot4(PlainTextObject*) { WrongSlot(4, "(no operation the plug-in uses)"); }

int __thiscall Slot3Layout(PlainTextObject*, const uint8_t* record, uint8_t* block) {
    if (!g_engine.boundsAsked) {
        WrongSlot(3, "(the layout) before asking for the box");
    }
    EngineCall call = SlotCall(kSlotLayout, record);
    call.zeroed = std::all_of(block, block + kLayoutBytes, [](uint8_t b) { return b == 0; });
    g_engine.calls.push_back(call);
    memcpy(block + 16, &kOriginX, sizeof(double));
    memcpy(block + 24, &kOriginY, sizeof(double));
    return 0;
}

int __thiscall Slot5Bounds(PlainTextObject*, const uint8_t* record, RECT* box) {
    if (g_engine.boundsAsked) {
        WrongSlot(5, "(the box) twice in one render");
    }
    g_engine.boundsAsked = true;
    EngineCall call = SlotCall(kSlotBounds, record);
    call.zeroed = box->left == 0 && box->top == 0 && box->right == 0 && box->bottom == 0;
    g_engine.calls.push_back(call);
    *box = kBounds;
    return 0;
}

// A byte of the picture: a known function of the engine pixel whose
// top-left corner is (x, y), y upward; channel 3 is the alpha.
uint8_t PictureByte(int x, int y, int channel) {
    uint32_t h = uint32_t(x) * 0x9E3779B1u ^ uint32_t(y) * 0x85EBCA77u ^ uint32_t(channel + 1) * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    return static_cast<uint8_t>(h >> 24);
}

int __thiscall Slot6Tile(PlainTextObject*, const uint8_t* record, const RECT* tile, int reserved, uint8_t* colour,
                         int colourStride, uint8_t* alpha, int alphaStride) {
    if (!g_engine.boundsAsked) {
        WrongSlot(6, "(a tile) before asking for the box");
    }
    EngineCall call = SlotCall(kSlotTile, record);
    call.tile = *tile;
    call.reserved = reserved;
    call.colourStride = colourStride;
    call.alphaStride = alphaStride;
    g_engine.calls.push_back(call);
    const int width = tile->right - tile->left;
    const int height = tile->top - tile->bottom;
    int32_t color24 = 0;
    memcpy(&color24, record + 92, 4);
    const int bpp = color24 ? 3 : 1;
    if (width <= 0 || height <= 0 || colourStride < width * bpp || alphaStride < width) {
        return 1;
    }
    for (int row = 0; row < height; ++row) {
        for (int i = 0; i < width; ++i) {
            for (int c = 0; c < bpp; ++c) {
                colour[row * colourStride + i * bpp + c] = PictureByte(tile->left + i, tile->top - row, c);
            }
            alpha[row * alphaStride + i] = PictureByte(tile->left + i, tile->top - row, 3);
        }
    }
    return 0;
}

void* const kTable[kSlotCount] = {
    reinterpret_cast<void*>(&Slot0),       reinterpret_cast<void*>(&Slot1), reinterpret_cast<void*>(&Slot2),
    reinterpret_cast<void*>(&Slot3Layout), reinterpret_cast<void*>(&Slot4), reinterpret_cast<void*>(&Slot5Bounds),
    reinterpret_cast<void*>(&Slot6Tile),
};

PlainTextObject g_object = {kTable};

int __cdecl PlainInit() {
    g_engine.calls.push_back(Named("init"));
    return g_engine.init ? g_engine.init() : 0;
}
int __cdecl PlainDeInit() {
    g_engine.calls.push_back(Named("deinit"));
    return g_engine.deInit ? g_engine.deInit() : 0;
}
void* __cdecl PlainNew() {
    g_engine.calls.push_back(Named("new"));
    return &g_object;
}
void __cdecl PlainDelete(void* object) {
    EngineCall call = Named("delete");
    call.object = object;
    g_engine.calls.push_back(call);
}

// The plug-in's four engine imports pointed at this program for the life
// of the holder.
class PlainEngine {
public:
    PlainEngine() {
        m_plugin = GetModuleHandleW(L"VelAddText.dll");
        g_engine = EngineState();
        void* init = nullptr;
        void* deInit = nullptr;
        m_patched = m_plugin && Patch(kInit, reinterpret_cast<void*>(&PlainInit), &init) &&
                    Patch(kDeInit, reinterpret_cast<void*>(&PlainDeInit), &deInit) &&
                    Patch(kNew, reinterpret_cast<void*>(&PlainNew)) &&
                    Patch(kDelete, reinterpret_cast<void*>(&PlainDelete));
        g_engine.init = reinterpret_cast<int (*)()>(init);
        g_engine.deInit = reinterpret_cast<int (*)()>(deInit);
    }
    ~PlainEngine() {
        for (const Saved& s : m_saved) {
            PatchImport(m_plugin, kEngine, s.name, s.previous);
        }
    }
    bool Patched() const { return m_patched; }

private:
    bool Patch(const char* name, void* replacement, void** previous = nullptr) {
        Saved s = {name, nullptr};
        if (!PatchImport(m_plugin, kEngine, name, replacement, &s.previous)) {
            return false;
        }
        m_saved.push_back(s);
        if (previous) {
            *previous = s.previous;
        }
        return true;
    }
    struct Saved {
        const char* name;
        void* previous;
    };
    HMODULE m_plugin = nullptr;
    bool m_patched = false;
    std::vector<Saved> m_saved;
};

// The record as the engine defines it, byte by byte, for `s` rendered at
// (x, y) with `engineValue` and `bits`; the text pointer at +4 is checked
// apart (its bytes here are 0).
std::vector<uint8_t> ExpectedRecord(const TextSettings& s, int x, int y, int engineValue, int bits, int32_t angle,
                                    int32_t distance, uint16_t grey) {
    std::vector<uint8_t> r(kRecordBytes, 0);
    auto put32 = [&r](size_t at, int32_t v) { memcpy(&r[at], &v, 4); };
    auto put16 = [&r](size_t at, uint16_t v) { memcpy(&r[at], &v, 2); };
    put32(0, 192);
    // +8: face, size and style, the settings' bytes 8 to 79 as they are.
    memcpy(&r[8], reinterpret_cast<const uint8_t*>(&s) + 8, 72);
    put32(80, engineValue);
    put16(84, GetRValue(s.crTextColor));
    put16(86, GetGValue(s.crTextColor));
    put16(88, GetBValue(s.crTextColor));
    put16(90, 255);
    put32(92, bits == 24 ? 1 : 0);
    put32(100, s.nOption1);
    put32(104, s.nOption2);
    put32(108, angle);
    put32(112, distance);
    put32(116, 255);
    put16(120, grey);
    put16(122, grey);
    put16(124, grey);
    put16(126, 255);
    put32(128, s.nOption3);
    put32(152, x);
    put32(156, y);
    put32(160, x);
    put32(164, y);
    return r;
}

// The offsets where two records differ, for the message.
std::string Differences(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want) {
    std::string out;
    for (size_t i = 0; i < want.size() && i < got.size(); ++i) {
        if (got[i] != want[i]) {
            out += " +" + std::to_string(i) + ": " + std::to_string(got[i]) + " not " + std::to_string(want[i]) + ";";
        }
    }
    return out.empty() ? "none" : out;
}

TEST(EngineContract, TheEngineExportsAreWhatThePluginImports) {
    HMODULE plugin = GetModuleHandleW(L"VelAddText.dll");
    ASSERT_NE(plugin, nullptr);
    std::vector<std::string> imported = ImportedNames(plugin, kEngine);
    std::sort(imported.begin(), imported.end());
    std::vector<std::string> expected = {kDestructor, kDeInit, kDelete, kInit, kNew};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(imported, expected);
    HMODULE engine = GetModuleHandleA(kEngine);
    ASSERT_NE(engine, nullptr);
    for (const std::string& name : expected) {
        EXPECT_NE(GetProcAddress(engine, name.c_str()), nullptr) << "the engine does not export " << name;
    }
}

// Each depth: the calls in their slots and order, the record at its
// offsets in every call, the tiles' arguments, and what the plug-in made of
// what they return (the image's size, pixels and rectangle). Then the object
// goes back through DeleteTextObject, never through its destructor slot.
TEST(EngineContract, EachCallArrivesInItsSlotWithTheRecordAtItsOffsets) {
    for (int bits : {24, 8}) {
        SCOPED_TRACE(std::to_string(bits) + "-bit");
        const long liveObjects = QelStandinLiveObjects();
        PlainEngine engine;
        ASSERT_TRUE(engine.Patched()) << "VelAddText.dll does not import the four engine calls by these names";
        CVelAddText* plugin = CVelAddText::Instance();
        ASSERT_NE(plugin, nullptr);

        wchar_t text[] = L"Slots";
        TextSettings s;
        memset(&s, 0, sizeof(s));
        s.cbSize = sizeof(s);
        s.pszText = text;
        wcscpy(s.szFaceName, L"Arial");
        s.szFaceName[30] = L'x';  // after the terminator: the block is copied as it is
        s.nFontSize = 61;
        s.nFontStyle = 5;
        s.crTextColor = RGB(10, 20, 30);
        s.nOption1 = 2;
        s.nOption2 = 0x03112233;
        s.nShadowPercent = 33;  // grey 171
        s.nShadowX = 3;         // angle 53, distance 5
        s.nShadowY = 4;
        s.nOption3 = 7;
        const int x = 640, y = 400, engineValue = 0x1234;

        FwHandle image = plugin->RenderText(&s, x, y, engineValue, bits);
        ASSERT_NE(image, nullptr);

        const std::vector<std::string> order = {"init", "new", "slot 5", "slot 6", "slot 6", "slot 3"};
        std::vector<std::string> seen;
        for (const EngineCall& c : g_engine.calls) {
            seen.push_back(c.what);
        }
        EXPECT_EQ(seen, order);

        const std::vector<uint8_t> want = ExpectedRecord(s, x, y, engineValue, bits, 53, 5, 171);
        for (const EngineCall& c : g_engine.calls) {
            if (c.record.empty()) {
                continue;
            }
            SCOPED_TRACE(c.what);
            std::vector<uint8_t> got = c.record;
            memset(&got[4], 0, 4);
            EXPECT_TRUE(got == want) << "differences:" << Differences(got, want);
            EXPECT_EQ(c.text, std::wstring(text)) << "the text at +4";
            EXPECT_NE(c.textPointer, static_cast<const void*>(text)) << "the record's own copy";
        }

        // The box came zeroed; the tiles walk it left to right, 256 wide.
        const int bpp = bits / 8;
        const RECT tiles[2] = {{-100, 40, 156, -20}, {156, 40, 200, -20}};
        int tile = 0;
        for (const EngineCall& c : g_engine.calls) {
            if (c.what == "slot 5" || c.what == "slot 3") {
                EXPECT_TRUE(c.zeroed) << c.what << ": the box or block was not zeroed";
            }
            if (c.what != "slot 6" || tile >= 2) {
                continue;
            }
            const RECT& t = tiles[tile++];
            const int w = t.right - t.left;
            EXPECT_EQ(c.tile.left, t.left);
            EXPECT_EQ(c.tile.top, t.top);
            EXPECT_EQ(c.tile.right, t.right);
            EXPECT_EQ(c.tile.bottom, t.bottom);
            EXPECT_EQ(c.reserved, 0);
            EXPECT_EQ(c.colourStride, w * bpp);
            EXPECT_EQ(c.alphaStride, w);
        }

        // The image: the box's size, the engine's pixels where it drew them,
        // its rectangle shifted from the box's corner to the reference point.
        QelStandinImageInfo info;
        ASSERT_TRUE(QelStandinImageGetInfo(image, &info));
        EXPECT_EQ(info.width, 300);
        EXPECT_EQ(info.height, 60);
        EXPECT_EQ(info.bitsPerPixel, bits);
        EXPECT_EQ(info.rect.left, -120);  // truncated: -100 - 20.5
        EXPECT_EQ(info.rect.top, -29);    // truncated: 10.25 - 40
        EXPECT_EQ(info.rect.right, 180);
        EXPECT_EQ(info.rect.bottom, 31);
        const uint8_t* colour = QelStandinImagePixels(image);
        const uint8_t* alpha = QelStandinImageAlphaPixels(image);
        ASSERT_NE(colour, nullptr);
        ASSERT_NE(alpha, nullptr);
        long wrong = 0;
        for (int py = 0; py < info.height; ++py) {
            for (int px = 0; px < info.width; ++px) {
                const int ex = px + kBounds.left;
                const int ey = kBounds.top - py;
                for (int c = 0; c < bpp; ++c) {
                    wrong += colour[(py * info.width + px) * bpp + c] != PictureByte(ex, ey, c);
                }
                wrong += alpha[py * info.width + px] != PictureByte(ex, ey, 3);
            }
        }
        EXPECT_EQ(wrong, 0) << "bytes not where the engine drew them";
        Qel0Release(image);

        g_engine.calls.clear();
        g_engine.boundsAsked = false;
        CVelAddText::DeInstance();
        seen.clear();
        for (const EngineCall& c : g_engine.calls) {
            seen.push_back(c.what);
        }
        EXPECT_EQ(seen, (std::vector<std::string>{"delete", "deinit"}));
        if (!g_engine.calls.empty()) {
            EXPECT_EQ(g_engine.calls[0].object, static_cast<const void*>(&g_object)) << "another object deleted";
        }
        EXPECT_EQ(QelStandinLiveObjects(), liveObjects);
        ExpectNoStandinViolations();
    }
}

}  // namespace
