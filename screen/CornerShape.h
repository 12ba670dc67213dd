// Window shapes cut from corner masks: the skinned windows are rectangles
// whose corners the skin draws rounded; these cut the matching pieces out of
// the window so nothing of it shows beyond the drawn corners. UI thread only.
//
// A corner mask is a bitmap of the host resource library. A pixel is cut
// when its value is not zero: the palette index as stored for an 8-bit mask,
// the grey level for other depths (black stays). In each row everything from
// the first to the last cut pixel is cut.
//
// A DIB block is a movable global memory block: a 40-byte BITMAPINFOHEADER,
// biClrUsed colour entries of 4 bytes, then the rows bottom-up, each padded
// to a multiple of 4 bytes. Blocks travel unlocked; their maker frees them
// with GlobalFree.
#pragma once

#include <windows.h>

// Gives `window` the region of its client rectangle less the corners: the
// top mask for the top-left corner and, mirrored, the top-right one; the
// bottom mask, turned upside down, for the bottom-left and (also mirrored)
// the bottom-right one. A mask id of 0 or less means no mask for that pair;
// ids are taken from their low 16 bits. The window owns the region. A null
// window is left alone; a mask that cannot be used cuts nothing.
void ApplyCornerShape(HWND window, int topMaskId, int bottomMaskId);

// A DIB block of the bitmap (1, 4, 8 or 24 bits; 16- and 32-bit bitmaps come
// out as 24-bit), or null.
HGLOBAL BitmapToDib(HBITMAP bitmap);

// Fills a zeroed header for a bottom-up DIB of that size and depth (see
// BitmapToDib for the depths).
void InitDibHeader(BITMAPINFOHEADER* header, int width, int height, int bitsPerPixel);

// The region of the mask's cut pixels, one rectangle run per row, in mask
// pixels with the mask's top-left pixel at (0, 0); `mirror` reflects the mask
// left to right within its width, `flip` turns it upside down. Null when
// nothing is cut or the block cannot be read.
HRGN RegionFromMask(HGLOBAL dib, bool mirror, bool flip);

// A new 8-bit DIB block of the grey levels of a 1-, 4- or 24-bit DIB block
// (palette entry i is grey i), or null (other depths, no memory).
HGLOBAL DibToGrey8(HGLOBAL dib);
