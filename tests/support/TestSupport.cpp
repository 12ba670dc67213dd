#include "tests/support/TestSupport.h"

#include <stdint.h>

#include "platform/unique.h"

namespace {
LRESULT CALLBACK HostWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) { return DefWindowProcW(hwnd, msg, wp, lp); }
}  // namespace

HWND CreateHostWindow(int x, int y, int width, int height, const wchar_t* title) {
    static ATOM atom = 0;
    // The class is registered once per process; after a failed registration the atom stays 0 and
    // the next call tries again.
    if (!atom) {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = HostWindowProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        wc.lpszClassName = L"VatTestHostWindow";
        atom = RegisterClassW(&wc);
    }
    HWND hwnd = CreateWindowExW(0, L"VatTestHostWindow", title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, x, y, width, height,
                                nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    return hwnd;
}

namespace {

struct OwnedSearch {
    HWND owner;
    bool visibleOnly;
    bool firstOnly;
    std::vector<HWND> found;
};

BOOL CALLBACK CollectOwned(HWND window, LPARAM param) {
    OwnedSearch* search = reinterpret_cast<OwnedSearch*>(param);
    // Only direct ownership counts: a window owned by one of the owner's own windows is not
    // matched.
    if (GetWindow(window, GW_OWNER) == search->owner && (!search->visibleOnly || IsWindowVisible(window))) {
        search->found.push_back(window);
        return search->firstOnly ? FALSE : TRUE;
    }
    return TRUE;
}

}  // namespace

std::vector<HWND> OwnedWindows(HWND owner) {
    OwnedSearch search = {owner, false, false, {}};
    EnumThreadWindows(GetCurrentThreadId(), &CollectOwned, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND FindOwnedWindow(HWND owner, bool visibleOnly) {
    OwnedSearch search = {owner, visibleOnly, true, {}};
    EnumThreadWindows(GetCurrentThreadId(), &CollectOwned, reinterpret_cast<LPARAM>(&search));
    return search.found.empty() ? nullptr : search.found.front();
}

bool FindPluginEntryPoints(HMODULE plugin, PluginInstanceFn* instance, PluginDeInstanceFn* deInstance) {
    *instance = nullptr;
    *deInstance = nullptr;
    if (!plugin) {
        return false;
    }
    // These are the Itanium C++ ABI names of two functions without parameters. Renaming a function
    // or changing its parameters changes the name, and the lookup then returns null.
    PluginInstanceFn in = reinterpret_cast<PluginInstanceFn>(
        reinterpret_cast<void*>(GetProcAddress(plugin, "_ZN11CVelAddText8InstanceEv")));
    PluginDeInstanceFn out = reinterpret_cast<PluginDeInstanceFn>(
        reinterpret_cast<void*>(GetProcAddress(plugin, "_ZN11CVelAddText10DeInstanceEv")));
    if (!in || !out) {
        return false;
    }
    *instance = in;
    *deInstance = out;
    return true;
}

std::string Narrow(const wchar_t* text) {
    if (!text) {
        return "(null)";
    }
    // A length of -1 makes the count include the terminator, so a two-letter ASCII text gives 3
    // and a string of size 2. A count of 1 means there is nothing to convert.
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string s(n > 0 ? static_cast<size_t>(n - 1) : 0, '\0');
    if (n > 1) {
        WideCharToMultiByte(CP_UTF8, 0, text, -1, &s[0], n, nullptr, nullptr);
    }
    return s;
}

namespace {

// Calls `visit(name, slot)` for each import by name of `module` from
// `library` until it returns true; whether one did.
template <class Visit>
bool ForEachImport(HMODULE module, const char* library, Visit visit) {
    // A module handle is the module's load address, and the offsets in its headers are relative to
    // it.
    BYTE* base = reinterpret_cast<BYTE*>(module);
    const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const IMAGE_NT_HEADERS* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!dir.VirtualAddress) {
        return false;
    }
    for (const IMAGE_IMPORT_DESCRIPTOR* imp =
             reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
         imp->Name; ++imp) {
        // Library names are compared without regard to case, and the walk goes on after a match
        // because a module can have several descriptors for one library.
        if (lstrcmpiA(reinterpret_cast<const char*>(base + imp->Name), library) != 0) {
            continue;
        }
        // The two arrays run in parallel: the first still holds the names, while the loader has
        // overwritten the second with the resolved addresses. An entry of zero ends them.
        const IMAGE_THUNK_DATA* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + imp->OriginalFirstThunk);
        IMAGE_THUNK_DATA* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            // An import by ordinal has no name to show the visitor.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) {
                continue;
            }
            const IMAGE_IMPORT_BY_NAME* byName =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (visit(reinterpret_cast<const char*>(byName->Name), slots)) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

// Replaces the first matching slot only, and only for this module: other modules' imports and
// addresses obtained through GetProcAddress are unaffected.
bool PatchImport(HMODULE module, const char* library, const char* function, void* replacement, void** previous) {
    bool patched = false;
    ForEachImport(module, library, [&](const char* name, IMAGE_THUNK_DATA* slot) {
        if (lstrcmpA(name, function) != 0) {
            return false;
        }
        DWORD old = 0;
        // The import table may sit on a read-only page. If it cannot be made writable, the walk
        // ends with nothing patched and previous untouched.
        if (!VirtualProtect(&slot->u1.Function, sizeof(slot->u1.Function), PAGE_READWRITE, &old)) {
            return true;
        }
        if (previous) {
            *previous = reinterpret_cast<void*>(slot->u1.Function);
        }
        slot->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
        // Puts the page's former protection back; the call requires an output pointer, so old is
        // reused for it.
        VirtualProtect(&slot->u1.Function, sizeof(slot->u1.Function), old, &old);
        patched = true;
        return true;
    });
    return patched;
}

std::vector<std::string> ImportedNames(HMODULE module, const char* library) {
    std::vector<std::string> names;
    ForEachImport(module, library, [&](const char* name, IMAGE_THUNK_DATA*) {
        names.push_back(name);
        // False keeps the walk going, so the whole table is collected.
        return false;
    });
    return names;
}

std::vector<COLORREF> ScreenPixels(const RECT& area) {
    const int w = area.right - area.left;
    const int h = area.bottom - area.top;
    std::vector<COLORREF> pixels;
    if (w <= 0 || h <= 0) {
        return pixels;
    }
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = -h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    HDC screen = GetDC(nullptr);
    UniqueMemoryDC memory(CreateCompatibleDC(screen));
    void* bits = nullptr;
    UniqueGdiObject<HBITMAP> bitmap(CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (memory && bitmap && bits) {
        HGDIOBJ old = SelectObject(memory.Get(), bitmap.Get());
        if (BitBlt(memory.Get(), 0, 0, w, h, screen, area.left, area.top, SRCCOPY)) {
            GdiFlush();
            const uint8_t* p = static_cast<const uint8_t*>(bits);
            pixels.reserve(size_t(w) * size_t(h));
            for (size_t i = 0, n = size_t(w) * size_t(h); i < n; ++i) {
                pixels.push_back(RGB(p[i * 4 + 2], p[i * 4 + 1], p[i * 4]));
            }
        }
        SelectObject(memory.Get(), old);
    }
    bitmap.Reset();
    memory.Reset();
    ReleaseDC(nullptr, screen);
    return pixels;
}
