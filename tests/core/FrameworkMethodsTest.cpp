// The framework's method numbers as the framework defines them. Plug-in and
// stand-ins take them from one enum, so a wrong pair there would be wrong on
// both sides and every other test would still pass: this table states each
// pair independently.
#include <gtest/gtest.h>

#include "platform/fwcalls.h"

namespace {

// Splits each listed enum value with FwMethodIface and FwMethodNumber and compares both halves
// with numbers written out by hand. One test walks the whole table, so a new row is checked
// without further code, while an enum value that has no row goes unchecked.
struct MethodCase {
    FwMethod method;
    int iface;
    int number;
    // Printed when a comparison fails, to tell which row it was.
    const char* name;
};

// Neither half identifies a method alone: (3, 12), (4, 12) and (7, 12) differ only in the
// interface, (105, 20) and (105, 21) only in the number.
const MethodCase kMethods[] = {
    {kFwLoaderSetFolder, 26, 7, "loader: set folder"},
    {kFwLoaderOpenFile, 26, 10, "loader: open file"},
    {kFwLoaderFinish, 26, 3, "loader: finish"},
    {kFwResourceItem, 6, 2, "resource: item"},
    {kFwTextGet, 21, 26, "text: get"},
    {kFwTextSet, 21, 27, "text: set"},
    {kFwSurfaceView, 7, 2, "surface: view"},
    {kFwSurfaceWindow, 7, 12, "surface: window"},
    {kFwViewRoot, 2, 2, "view: root"},
    {kFwRootFindControl, 4, 12, "root: find control"},
    {kFwRootBindEvents, 4, 9, "root: bind events"},
    {kFwRootSkinSize, 3, 33, "root: skin size"},
    {kFwRootResize, 1, 5, "root: resize"},
    {kFwRootLayout, 3, 2, "root: layout"},
    {kFwControlSetMouseHook, 3, 18, "control: mouse hook"},
    {kFwControlEnable, 3, 10, "control: enable"},
    {kFwControlPlacement, 3, 12, "control: placement"},
    {kFwPlacementOffset, 3, 5, "placement: offset"},
    {kFwControlDragMoved, 39, 1, "control: drag moved"},
    {kFwControlDragEnded, 39, 2, "control: drag ended"},
    {kFwEditorSetLimit, 188, 0, "editor: limit"},
    {kFwEditorShow, 188, 1, "editor: show"},
    {kFwEditorFill, 188, 2, "editor: fill"},
    {kFwImageAllocate, 105, 0, "image: allocate"},
    {kFwImageSetRect, 105, 5, "image: set rectangle"},
    {kFwImageReadRect, 105, 6, "image: read rectangle"},
    {kFwImageSetOpacity, 105, 10, "image: opacity"},
    {kFwImageSetBitCount, 105, 16, "image: bit count"},
    {kFwImageMakeMask, 105, 20, "image: mask"},
    {kFwImageWriteTile, 105, 21, "image: write tile"},
    {kFwImageAttachAlpha, 105, 28, "image: attach alpha"},
    {kFwImageAlphaPlane, 105, 29, "image: alpha plane"},
};

TEST(FrameworkMethods, EachNameIsTheFrameworksPair) {
    for (const MethodCase& c : kMethods) {
        // EXPECT rather than ASSERT lets the loop go on, so one run shows every wrong row. For
        // kFwImageWriteTile the halves must come out as 105 and 21; a swapped pair fails both
        // checks.
        EXPECT_EQ(FwMethodIface(c.method), c.iface) << c.name;
        EXPECT_EQ(FwMethodNumber(c.method), c.number) << c.name;
    }
    // These two are compared whole, as single numbers, so they stand outside the table of pairs.
    EXPECT_EQ(int(kFwAppWindows), 4) << "QelAppInterface: windows";
    EXPECT_EQ(int(kFwWinMainWindow), 2) << "QelWinInterface: main window";
}

}  // namespace
