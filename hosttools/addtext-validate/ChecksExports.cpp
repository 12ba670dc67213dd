// The export set under both compilers' names, the five operations called
// through the object's table, and the settings defaults as a host first sees
// them: in the record of the first confirmation.
#include <string.h>
#include <wchar.h>

#include "hosttools/addtext-validate/Checks.h"
#include "hosttools/addtext-validate/ExportNames.h"
#include "hosttools/addtext-validate/HostWindow.h"
#include "hosttools/addtext-validate/PanelDriver.h"
#include "hosttools/addtext-validate/Plugin.h"
#include "hosttools/addtext-validate/Recorder.h"
#include "hosttools/addtext-validate/Standins.h"

namespace {

// Code of some loaded module (a pure slot may lead into the C runtime's
// library rather than the plug-in's own).
bool IsModuleCode(const void* address) {
    MEMORY_BASIC_INFORMATION info;
    // A null address is turned away before the query. A zero result from VirtualQuery means that
    // info was not filled in and must not be read.
    if (!address || VirtualQuery(address, &info, sizeof(info)) == 0) {
        return false;
    }
    // Protect can carry modifier bits such as PAGE_GUARD beside the access value, so the four
    // executable protections are tested as a mask rather than for equality. MEM_IMAGE rules out
    // executable memory that belongs to no mapped module, such as a thunk on the heap.
    const DWORD execute = PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    return info.Type == MEM_IMAGE && (info.Protect & execute) != 0;
}

// The names of the set that are not exported, as "a, b, c and 4 more";
// *wrongKind gets the first name that is code where data belongs or the
// other way round.
std::string MissingNames(const PluginLibrary& lib, const ExportName* names, int count, std::string* wrongKind) {
    std::string missing;
    int n = 0;
    for (int i = 0; i < count; ++i) {
        void* address = lib.Proc(names[i].name);
        if (address) {
            // The two flags are equal in exactly the wrong cases: code where data is expected
            // (true, true), and something else where code is expected (false, false). The caller
            // passes the same string for both name sets, so a finding from the first set keeps the
            // second from adding one.
            if (wrongKind->empty() && IsModuleCode(address) == names[i].data) {
                *wrongKind = std::string(names[i].name) + (names[i].data ? " is code, not data" : " is not code");
            }
            continue;
        }
        // The count goes on past three while the list stops growing. With seven names missing,
        // three are written out and n ends at 7, which gives "and 4 more".
        if (++n <= 3) {
            missing += (missing.empty() ? "" : ", ") + std::string(names[i].name);
        }
    }
    if (n > 3) {
        missing += Format(" and %d more", n - 3);
    }
    return missing;
}

// A table of virtual operations exported under two names: the Microsoft
// name is the first slot, the GCC table starts two words earlier (offset to
// top and type information); every slot leads to code, the pure ones to the
// runtime's pure-call handler.
void CheckTable(const PluginLibrary& lib, const char* msvc, const char* gcc, int slots, CheckResult& r) {
    void** first = static_cast<void**>(lib.Proc(msvc));
    char* gccTable = static_cast<char*>(lib.Proc(gcc));
    // With either name missing there is nothing to compare, and no failure is added here, because
    // absent names are the business of MissingNames.
    if (!first || !gccTable) {
        return;
    }
    // gccTable is a char pointer, so the offset counts bytes: with 4-byte pointers the first slot
    // must lie 8 bytes after the GCC symbol. A mismatch ends the check before any slot is read.
    if (reinterpret_cast<char*>(first) != gccTable + 2 * sizeof(void*)) {
        r.Fail(Format("%s is not the first slot of %s", msvc, gcc));
        return;
    }
    // The loop reads as many pointers as the caller asks for straight from the plug-in's memory,
    // so slots must not exceed the real length of the table.
    for (int i = 0; i < slots; ++i) {
        if (!first[i]) {
            r.Fail(Format("slot %d of %s is null (a pure slot must reach the runtime's pure-call handler)", i, msvc));
            return;
        }
        if (!IsModuleCode(first[i])) {
            r.Fail(Format("slot %d of %s does not lead to code", i, msvc));
            return;
        }
    }
}

// Looks at the loaded library alone and asks for no object. Missing names do not end the check, so
// the tables and the instance variable are still examined.
CheckResult CheckExportNames(const ValidatorContext& ctx) {
    CheckResult r;
    PluginLibrary lib(ctx.pluginPath);
    if (!lib.Loaded()) {
        r.Fail(lib.LoadStatus().Message());
        return r;
    }
    std::string wrongKind;
    const std::string gcc = MissingNames(lib, kGccExportNames, kGccExportCount, &wrongKind);
    const std::string msvc = MissingNames(lib, kMsvcExportNames, kMsvcExportCount, &wrongKind);
    if (!gcc.empty()) {
        r.Fail("GCC names missing: " + gcc);
    }
    if (!msvc.empty()) {
        r.Fail("Microsoft names missing: " + msvc);
    }
    if (!wrongKind.empty()) {
        r.Fail(wrongKind);
    }
    CheckTable(lib, "??_7CVelAddText@@6B@", "_ZTV11CVelAddText", 5, r);
    CheckTable(lib, "??_7CTextObject@@6B@", "_ZTV11CTextObject", 7, r);
    void* msvcInstance = lib.Proc("?m_instance@CVelAddText@@0PAV1@A");
    void* gccInstance = lib.Proc("_ZN11CVelAddText10m_instanceE");
    // These are the addresses of the exported variable, not the object pointer stored in it, so
    // the comparison works while no object exists.
    if (msvcInstance && gccInstance && msvcInstance != gccInstance) {
        r.Fail("the two names of m_instance are different variables");
    }
    r.Note(Format("%d GCC and %d Microsoft names; both tables' names agree", kGccExportCount, kMsvcExportCount));
    return r;
}

CheckResult CheckSlots(const ValidatorContext& ctx) {
    CheckResult r;
    PluginLibrary lib(ctx.pluginPath);
    if (!lib.Loaded()) {
        r.Fail(lib.LoadStatus().Message());
        return r;
    }
    // The static entry points are called and dereferenced below without a null test, so a failed
    // resolution has to end the check here.
    const Status statics = lib.ResolveStatics();
    if (!statics.Ok()) {
        r.Fail(statics.Message());
        return r;
    }
    // The window, the log and the listener are declared outside the session's block and therefore
    // outlive the session. The plug-in is handed the listener's address and must not be left with
    // a dangling one.
    HostWindow host;
    NotificationLog log(host.Handle());
    Listener listener(&log, 1);
    {
        // The session ends with this block, so that the code after it can look at the state the
        // plug-in leaves once its object is gone.
        PluginSession session(lib);
        if (!SessionStarted(session, &r)) {
            return r;
        }
        PluginObject plugin = session.Object();
        if (lib.instance() != plugin.Address()) {
            r.Fail("a second Instance() gave another object");
        }
        if (*lib.instanceVariable != plugin.Address()) {
            r.Fail("m_instance does not hold the object Instance() gave");
        }
        // Instance is a static member without arguments, so a plain __cdecl function pointer fits
        // and no object is passed.
        typedef void*(__cdecl * GccInstanceFn)();
        GccInstanceFn gccInstance = reinterpret_cast<GccInstanceFn>(lib.Proc("_ZN11CVelAddText8InstanceEv"));
        if (gccInstance && gccInstance() != plugin.Address()) {
            r.Fail("the GCC name of Instance() gives another object");
        }

        // AddListener first, so that every opening below is seen.
        if (plugin.AddListener(Listener::Proc, &listener) != 1) {
            r.Fail("AddListener did not answer 1");
        }
        // No application has been set yet. The expected answer is 1 although nothing may open, so
        // the return value proves little and the windows and the log are examined next.
        if (plugin.ShowPanel() != 1) {
            r.Fail("ShowPanel without an application did not answer 1");
        }
        if (!OwnedWindows(host.Handle()).empty() || log.Size() != 0) {
            r.Fail("ShowPanel without an application opened something");
        }
        if (plugin.ShowPanelEx(nullptr, nullptr, nullptr) != 0) {
            r.Fail("ShowPanelEx without a parent did not answer 0");
        }
        // The log is not cleared between steps, so this counts from the start of the check.
        if (log.Size() != 0) {
            r.Fail("ShowPanelEx without a parent sent a notification");
        }

        // ShowPanel on the application's main window, when the framework can
        // make an application object.
        const StandinApi& api = Standins();
        FwHandle app = api.createApplication ? api.createApplication(host.Handle()) : nullptr;
        if (app) {
            plugin.SetApplication(app);
            if (plugin.ShowPanel() != 1) {
                r.Fail("ShowPanel with an application did not answer 1");
            }
            // ShowPanel returns only a number, so the panel is looked up through the window that
            // should own it. It is closed again so that the later search after ShowPanelEx cannot
            // find this one instead.
            HWND panel = FindPanelWindow(host.Handle());
            if (!panel) {
                r.Fail("ShowPanel with an application opened no panel on its main window");
            } else {
                ClosePanelBy(panel, CloseWay::EscapeKey);
            }
            // The plug-in has to let go of the application before it is released, or it would keep
            // a pointer to a dead object during the calls that follow.
            plugin.SetApplication(nullptr);
            ReleaseObject(app);
        }

        if (plugin.ShowPanelEx(host.Handle(), nullptr, nullptr) != 1) {
            r.Fail("ShowPanelEx(parent, null, null) did not answer 1");
        }
        HWND panel = FindPanelWindow(host.Handle());
        if (!panel) {
            r.Fail("ShowPanelEx opened no panel window on its parent");
        } else {
            ClosePanelBy(panel, CloseWay::EscapeKey);
            if (IsWindow(panel)) {
                r.Fail("Escape did not close the panel");
            }
        }

        wchar_t text[] = L"Slots";
        TextSettings settings = DefaultSettings(text);
        // The last argument is the bit depth: 32 has to be refused with null, while 24 has to give
        // an image.
        if (plugin.RenderText(&settings, 0, 0, 0, 32) != nullptr) {
            r.Fail("RenderText at 32 bits gave an image");
        }
        ImageRef image(plugin.RenderText(&settings, 10, 20, 0, 24));
        if (!image) {
            r.Fail("RenderText at 24 bits gave null");
        }
    }
    // The variable lives in the library's own data. It can still be read because lib was declared
    // outside the block and is still loaded.
    if (*lib.instanceVariable != nullptr) {
        r.Fail("m_instance not null after DeInstance()");
    }
    // No result is examined afterwards; the call passes by returning without a crash.
    lib.deInstance();  // without an object: nothing
    r.Note(Format("Instance, 5 slots, DeInstance through the Microsoft names; %d notifications seen",
                  static_cast<int>(log.Size())));
    return r;
}

// The fields of the defaults, compared with what a confirmation carried;
// the text is the skin resource file's (`text`).
void CompareDefaults(const Notification& n, const std::wstring& text, CheckResult& r) {
    const TextSettings& s = n.record;
    // long long holds signed and unsigned 32-bit values alike, so -8 and a colour value go through
    // the same comparison unchanged.
    struct Field {
        const char* name;
        long long got;
        long long want;
    };
    const Field fields[] = {
        {"cbSize", s.cbSize, 108},
        {"nFontSize", s.nFontSize, 72},
        {"nFontStyle", s.nFontStyle, 0},
        {"crTextColor", s.crTextColor, 0},
        {"nOption1", s.nOption1, 0},
        {"nOption2", s.nOption2, 0},
        {"nShadowPercent", s.nShadowPercent, 50},
        {"nShadowX", s.nShadowX, 8},
        {"nShadowY", s.nShadowY, -8},
        {"nOption3", s.nOption3, 0},
    };
    for (const Field& f : fields) {
        if (f.got != f.want) {
            r.Fail(Format("%s is %lld, the default is %lld", f.name, f.got, f.want));
        }
    }
    // The comparison includes the terminator, so "Arial Black" fails at its sixth character. The
    // limit of 32, here and in wcsnlen, keeps the read inside the array even when the name has no
    // terminator.
    if (wcsncmp(s.szFaceName, L"Arial", 32) != 0) {
        r.Fail("szFaceName is \"" + Utf8(std::wstring(s.szFaceName, wcsnlen(s.szFaceName, 32))) + "\", not \"Arial\"");
    }
    if (n.textNull) {
        r.Fail("the text is null");
    } else if (n.text != text) {
        r.Fail("the text is \"" + Utf8(n.text) + "\", not \"" + Utf8(text) + "\"");
    }
}

// Opens the panel with no settings passed and confirms it untouched, so the record can only hold
// what the plug-in filled in itself. The library and the session are new, and no earlier
// confirmation through this object can have changed the values.
CheckResult CheckDefaults(const ValidatorContext& ctx) {
    CheckResult r;
    PluginLibrary lib(ctx.pluginPath);
    HostWindow host;
    NotificationLog log(host.Handle());
    Listener listener(&log, 1);
    PluginSession session(lib);
    if (!SessionStarted(session, &r)) {
        return r;
    }
    PluginObject plugin = session.Object();
    // The default text is the first entry of the skin resource file beside
    // the host (this program), and the built-in one without it.
    std::wstring text = SkinResourceText(ctx.selfFolder + L"UI\\veladdtextres.vui");
    if (text.empty()) {
        text = L"Enter text here";
    }
    plugin.AddListener(Listener::Proc, &listener);
    plugin.ShowPanelEx(host.Handle(), nullptr, nullptr);
    HWND panel = FindPanelWindow(host.Handle());
    if (!panel) {
        r.Fail("ShowPanelEx(parent, null, null) opened no panel window");
        return r;
    }
    // The low word of the parameter is the repeat count and bits 16 to 23 are the scan code. With
    // the usual scan code 0x1C for Enter this gives 0x001C0001.
    const UINT scan = MapVirtualKeyW(VK_RETURN, MAPVK_VK_TO_VSC);
    // SendMessageW hands the key straight to the panel's window procedure and returns when it is
    // done. The short pump afterwards lets messages posted meanwhile be handled before the window
    // is tested.
    SendMessageW(panel, WM_KEYDOWN, VK_RETURN, static_cast<LPARAM>(1 | (scan << 16)));
    PumpMessagesFor(10);
    if (IsWindow(panel)) {
        r.Fail("Enter did not close the panel");
    }
    // None and two are equally wrong. Returning here ensures that the loop below compares exactly
    // one record.
    if (log.Count(TEXT_NOTIFY_OK) != 1) {
        r.Fail(Format("Enter gave %d OK notifications", log.Count(TEXT_NOTIFY_OK)));
        return r;
    }
    // The log may hold notifications with other codes as well, so the confirmation is found by its
    // code and not by its position.
    for (const Notification& n : log.All()) {
        if (n.code == TEXT_NOTIFY_OK) {
            if (!n.data) {
                r.Fail("the OK notification carried no record");
                return r;
            }
            CompareDefaults(n, text, r);
        }
    }
    // These are the expected values written out, not the ones received, so this text must change
    // together with the table in CompareDefaults.
    r.Note("the first OK record holds 108, \"Arial\", 72, 0, 0, 0, 0, 50, 8, -8, 0, \"" + Utf8(text) +
           "\" (the skin resource file's text)");
    return r;
}

}  // namespace

// Each check loads the library for itself and depends on no other, so any selection of them can
// run. The name tested and the name reported must stay the same.
void RunExportChecks(const ValidatorContext& ctx, Report& report) {
    if (ctx.Selected("exports-names")) {
        report.Add("exports-names", CheckExportNames(ctx));
    }
    if (ctx.Selected("exports-slots")) {
        report.Add("exports-slots", CheckSlots(ctx));
    }
    if (ctx.Selected("exports-defaults")) {
        report.Add("exports-defaults", CheckDefaults(ctx));
    }
}
