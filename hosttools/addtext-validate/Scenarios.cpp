// The child's side of the environment checks: this program runs as the host
// executable in a host folder that lacks or holds something, drives the
// plug-in there and reports each step; the parent turns the output and the
// exit code into the check's row.
#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include <memory>

#include "hosttools/addtext-validate/Checks.h"
#include "hosttools/addtext-validate/HostFolder.h"
#include "hosttools/addtext-validate/HostWindow.h"
#include "hosttools/addtext-validate/PanelDriver.h"
#include "hosttools/addtext-validate/Plugin.h"
#include "hosttools/addtext-validate/Recorder.h"
#include "hosttools/addtext-validate/Resources.h"
#include "hosttools/addtext-validate/Standins.h"
#include "platform/unique.h"

namespace {

// The steps of one scenario: the first failure is printed as "FAIL: ...",
// the outcome as "result: ...".
class Steps {
public:
    // Returns false in every case, so a bool function can leave with `return steps.Fail(...)`, as
    // ChildHost::Start does. Later failures print nothing, since they are often consequences of
    // the first, but the outcome stays failed.
    bool Fail(const std::string& reason) {
        if (!m_failed) {
            printf("FAIL: %s\n", reason.c_str());
            // Flushed line by line: if the plug-in brings the process down later, the steps
            // printed so far still reach the parent.
            fflush(stdout);
        }
        m_failed = true;
        return false;
    }
    void Ok(const std::string& step) {
        printf("ok: %s\n", step.c_str());
        fflush(stdout);
    }
    bool Failed() const { return m_failed; }
    // Prints `summary` only when no step failed, which is why the early exits after a failure pass
    // an empty one. The return value is the process's exit code: 1 after a failure, otherwise 0.
    int Finish(const std::string& summary) {
        printf("result: %s\n", m_failed ? "failed" : summary.c_str());
        fflush(stdout);
        return m_failed ? 1 : 0;
    }

private:
    bool m_failed = false;
};

// The current directory with a trailing backslash: "C:\work" becomes "C:\work\", while a root such
// as "C:\" already ends in one and stays as it is. Empty when the system gives no directory.
std::wstring WorkFolder() {
    wchar_t path[MAX_PATH];
    const DWORD n = GetCurrentDirectoryW(MAX_PATH, path);
    std::wstring dir(path, n);
    if (!dir.empty() && dir.back() != L'\\') {
        dir += L'\\';
    }
    return dir;
}

// The lookup is by file name alone, so it finds a copy loaded from whatever folder, and the path
// tells which one it was. It neither loads the library nor takes a reference to it.
std::wstring LoadedResourceLibrary() {
    HMODULE res = GetModuleHandleW(L"Res_Lorvane.dll");
    if (!res) {
        return std::wstring();
    }
    return ModulePath(res);
}

// The library is mapped as data, so none of its code runs, and the mapping ends on return. An id
// without a string gives an empty text; a library that cannot be opened gives a text of its own,
// so that it does not compare equal to an empty caption.
std::wstring StringOf(const std::wstring& library, UINT id) {
    UniqueModule module(LoadLibraryExW(library.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
    if (!module) {
        return L"(not loadable)";
    }
    wchar_t text[256] = L"";
    LoadStringW(module.Get(), id, text, 256);
    return text;
}

// Cut at 255 characters like the text of StringOf, so a long string still compares equal to the
// caption made from it.
std::wstring Caption(HWND window) {
    wchar_t text[256] = L"";
    GetWindowTextW(window, text, 256);
    return text;
}

// Closes whatever window the plug-in left open on `host`.
void CloseOwned(HWND host) {
    // The close messages are posted, not sent: the windows handle them only while the pump below
    // runs. Without it they would still be open when the caller looks for windows again.
    for (HWND w : OwnedWindows(host)) {
        PostMessageW(w, WM_CLOSE, 0, 0);
    }
    PumpMessagesFor(50);
}

// The plug-in loaded in this host folder with one object, a host window and
// a listener.
struct ChildHost {
    explicit ChildHost(const std::wstring& pluginPath) : lib(pluginPath), log(host.Handle()), listener(&log, 1) {}

    // Starts the object and registers the listener.
    bool Start(Steps& steps) {
        // The new session is constructed before the assignment destroys an earlier one.
        // NoTextObject, which starts twice, therefore calls End on the first session before it
        // starts the second.
        session = std::make_unique<PluginSession>(lib);
        if (!session->Started()) {
            return steps.Fail(session->StartStatus().Message());
        }
        session->Object().AddListener(Listener::Proc, &listener);
        return true;
    }

    // Opens the panel; the panel window (null when none opened) and whether
    // ShowPanelEx returned 1 and sent `backgrounds` background notifications.
    HWND Open(Steps& steps, int backgrounds) {
        // Only notifications after this mark are counted, so a child can open the panel several
        // times and each opening is judged alone.
        const size_t mark = log.Size();
        // A wrong answer or count is recorded but does not stop the method: the caller still gets
        // the window and can close it.
        if (session->Object().ShowPanelEx(host.Handle(), nullptr, nullptr) != 1) {
            steps.Fail("ShowPanelEx did not answer 1");
        }
        if (log.Count(TEXT_NOTIFY_BACKGROUND, mark) != backgrounds) {
            steps.Fail(Format("%d background notifications on opening, want %d",
                              log.Count(TEXT_NOTIFY_BACKGROUND, mark), backgrounds));
        }
        return FindPanelWindow(host.Handle());
    }

    // Escape on the open panel: one cancel, the window gone.
    void Cancel(Steps& steps, HWND panel) {
        // Both conditions are needed: the window must be gone, and exactly one cancel must have
        // come since the mark. Two cancels fail just as none does.
        const size_t mark = log.Size();
        ClosePanelBy(panel, CloseWay::EscapeKey);
        if (IsWindow(panel) || log.Count(TEXT_NOTIFY_CANCEL, mark) != 1) {
            steps.Fail("Escape did not close the panel with one cancel");
        }
    }

    // A 24-bit render of a plain record: an image or not.
    bool Renders() {
        wchar_t text[] = L"Fall-back";
        TextSettings settings = DefaultSettings(text);
        // The image is released when this method returns; only whether there was one goes back to
        // the caller.
        ImageRef image(session->Object().RenderText(&settings, 0, 0, 0, 24));
        return static_cast<bool>(image);
    }

    // The order of these members matters. They are built from top to bottom, so the plug-in is
    // loaded before the window exists and the log can take the window's handle. They are destroyed
    // in reverse, so the session goes first, while the listener it was given, the window and the
    // library are still there.
    PluginLibrary lib;
    HostWindow host;
    NotificationLog log;
    Listener listener;
    std::unique_ptr<PluginSession> session;
};

int NoResourceLibrary(const std::wstring& pluginPath) {
    Steps steps;
    ChildHost child(pluginPath);
    // Building `child` has loaded the plug-in, so a resource library that came in with it shows
    // here, before an object is started.
    const std::wstring loaded = LoadedResourceLibrary();
    if (!loaded.empty()) {
        steps.Fail("a Res_Lorvane.dll was loaded from " + Utf8(loaded));
    }
    if (!child.Start(steps)) {
        return steps.Finish("");
    }
    HWND panel = child.Open(steps, 1);
    // The caption and the Escape key need a window, so the scenario ends here without one.
    if (!panel) {
        steps.Fail("no panel opened without the resource library");
        return steps.Finish("");
    }
    const std::wstring caption = Caption(panel);
    if (!caption.empty()) {
        steps.Fail("the caption is \"" + Utf8(caption) + "\", not empty");
    }
    child.Cancel(steps, panel);
    if (!child.Renders()) {
        steps.Fail("RenderText gave null without the resource library");
    }
    return steps.Finish("none loaded; the panel opens with an empty caption and closes; rendering works");
}

int NoSkins(const std::wstring& pluginPath, const char* what) {
    Steps steps;
    ChildHost child(pluginPath);
    if (!child.Start(steps)) {
        return steps.Finish("");
    }
    // Opened twice, so that anything a first refused opening leaves behind can show in the second.
    for (int i = 0; i < 2; ++i) {
        HWND panel = child.Open(steps, 0);
        // FindPanelWindow looks for the panel; the list of owned windows also catches a window
        // that is not recognised as one.
        if (panel || !OwnedWindows(child.host.Handle()).empty()) {
            steps.Fail(std::string("a panel window opened with ") + what);
            CloseOwned(child.host.Handle());
        }
    }
    // Gives late notifications time to arrive. The log is then judged from its beginning, without
    // a mark, because neither opening may have sent anything.
    PumpMessagesFor(50);
    if (child.log.Size() != 0) {
        steps.Fail(Format("%d notifications with %s", static_cast<int>(child.log.Size()), what));
    }
    if (!child.Renders()) {
        steps.Fail(std::string("RenderText gave null with ") + what);
    }
    return steps.Finish(std::string("ShowPanelEx answers 1 and opens nothing with ") + what +
                        "; no notification; rendering works");
}

// Appends to *out, so the caller passes an empty string. A successful read of 0 bytes is the end
// of the file: 10000 bytes come as 4096, 4096 and 1808, then 0.
bool ReadFileBytes(const std::wstring& path, std::string* out) {
    UniqueFileHandle f(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!f) {
        return false;
    }
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(f.Get(), buffer, sizeof(buffer), &n, nullptr) && n > 0) {
        out->append(buffer, n);
    }
    return true;
}

// CREATE_ALWAYS empties the file first, so short contents leave no tail of longer ones. The file
// is opened without sharing and closed on return, before the plug-in reads it. A partial write
// counts as a failure; an empty string is a valid content.
bool WriteFileBytes(const std::wstring& path, const std::string& bytes) {
    UniqueFileHandle f(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    if (!f) {
        return false;
    }
    DWORD n = 0;
    return WriteFile(f.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) && n == bytes.size();
}

// The panel's skin replaced by contents that do not parse, one after the
// other; between them the genuine skin is put back and must open again.
int BadSkin(const std::wstring& pluginPath) {
    Steps steps;
    const std::wstring skin = ProgramFolder() + L"UI\\text.vui";
    std::string genuine;
    // Read before the first write below: this copy in memory is the only source the skin is
    // restored from.
    if (!ReadFileBytes(skin, &genuine)) {
        steps.Fail("no UI\\text.vui in the host folder");
        return steps.Finish("");
    }
    std::string binary;
    // The same bytes on each run: 13, 252, 235 and so on. The step is odd, so the low byte takes
    // all 256 values before it repeats, and 600 bytes hold each of them, zero included, at least
    // twice.
    for (int i = 0; i < 600; ++i) {
        binary += static_cast<char>((i * 7919 + 13) & 0xFF);
    }
    const struct {
        const char* name;
        std::string bytes;
    } bad[] = {
        {"an empty file", std::string()},
        {"binary garbage", binary},
        {"text that is no skin", "this is not a skin { \"parts\": [ oops"},
        {"the skin cut in half", genuine.substr(0, genuine.size() / 2)},
    };
    ChildHost child(pluginPath);
    if (!child.Start(steps)) {
        return steps.Finish("");
    }
    for (const auto& b : bad) {
        if (!WriteFileBytes(skin, b.bytes)) {
            steps.Fail("cannot write UI\\text.vui");
            break;
        }
        const size_t mark = child.log.Size();
        HWND panel = child.Open(steps, 0);
        if (panel || !OwnedWindows(child.host.Handle()).empty()) {
            steps.Fail(std::string("a panel window opened on ") + b.name);
            CloseOwned(child.host.Handle());
        }
        if (child.log.Size() != mark) {
            steps.Fail(std::string("a notification came from a panel on ") + b.name);
        }
        // With the genuine bytes back, the same object must open the panel. This shows that the
        // refusal came from the contents and that the bad skin left no lasting damage.
        WriteFileBytes(skin, genuine);
        panel = child.Open(steps, 1);
        if (!panel) {
            steps.Fail(std::string("the genuine skin did not open again after ") + b.name);
            // If even the genuine skin no longer opens, a refusal of the next bad one would prove
            // nothing.
            break;
        }
        child.Cancel(steps, panel);
        steps.Ok(std::string("nothing opened on ") + b.name);
    }
    return steps.Finish(
        "ShowPanelEx answers 1 and opens nothing on an empty, binary, non-skin or cut skin; "
        "the genuine skin opens again");
}

// A planted library in the current directory, with (`alone` false) or
// without the genuine one in the host folder.
int Planted(const std::wstring& pluginPath, bool alone) {
    Steps steps;
    const std::wstring genuinePath = ProgramFolder() + L"Res_Lorvane.dll";
    // The planted copy lies in the current directory and the genuine one beside the program, so
    // the two folders must differ for the check to mean anything.
    const std::wstring plantedPath = WorkFolder() + L"Res_Lorvane.dll";
    ChildHost child(pluginPath);
    const std::wstring loaded = LoadedResourceLibrary();
    if (alone) {
        if (!loaded.empty()) {
            steps.Fail("Res_Lorvane.dll was loaded from " + Utf8(loaded));
        }
    } else if (lstrcmpiW(loaded.c_str(), genuinePath.c_str()) != 0) {
        // Compared without regard to case, as Windows treats paths. An empty path, when no copy
        // was loaded, fails here too and is reported as "nowhere".
        steps.Fail("Res_Lorvane.dll was loaded from " + (loaded.empty() ? std::string("nowhere") : Utf8(loaded)) +
                   ", not " + Utf8(genuinePath));
    }
    if (!child.Start(steps)) {
        return steps.Finish("");
    }
    HWND panel = child.Open(steps, 1);
    if (!panel) {
        steps.Fail("the panel did not open");
        return steps.Finish("");
    }
    const std::wstring caption = Caption(panel);
    // The caption is the second witness besides the module's path. It can tell the copies apart
    // only if their strings 2001 differ: with equal strings the genuine caption would fail the
    // first comparison.
    const std::wstring planted = StringOf(plantedPath, 2001);
    if (caption == planted) {
        steps.Fail("the panel's caption \"" + Utf8(caption) + "\" comes from the planted library");
    }
    if (!alone && caption != StringOf(genuinePath, 2001)) {
        steps.Fail("the panel's caption \"" + Utf8(caption) + "\" is not string 2001 of the genuine library");
    }
    child.Cancel(steps, panel);
    return steps.Finish(alone ? "the planted library is not loaded; the caption is not its string"
                              : "the genuine library beside the host is loaded; the caption is its string 2001");
}

int NoTextObject(const std::wstring& pluginPath) {
    Steps steps;
    ChildHost child(pluginPath);
    // Fetched after `child` has loaded the plug-in, so that the modules it brings in are there to
    // be searched.
    const StandinApi& api = Standins();
    if (!api.refuseTextObjects || !api.HasCounters()) {
        // Printed directly, since Finish knows only success and failure; the exit code of its own
        // lets the parent tell a skip from both.
        printf("result: skipped: no stand-in counters\n");
        return kScenarioSkipped;
    }
    // A first life of the object opens the panel and renders, so that what
    // the process keeps for good (fonts, the display driver's objects) is
    // made before the account starts.
    if (!child.Start(steps)) {
        return steps.Finish("");
    }
    HWND warm = child.Open(steps, 1);
    if (warm) {
        child.Cancel(steps, warm);
    }
    child.Renders();
    // Ended before the snapshot, so that what the first life still held does not count as part of
    // the baseline and hide a leak.
    child.session->End();
    const ResourceSnapshot before = TakeSnapshot();
    // The refusal stays on for the whole second life, its start and end included. The switch
    // belongs to the engine, not to the session, so each way out from here turns it off again.
    api.refuseTextObjects(1);
    if (!child.Start(steps)) {
        api.refuseTextObjects(0);
        return steps.Finish("");
    }
    for (int depth : {24, 8}) {
        wchar_t text[] = L"No object";
        TextSettings settings = DefaultSettings(text);
        // Released at the end of each round, so an image that should not exist is reported once
        // and not again as a leftover.
        ImageRef image(child.session->Object().RenderText(&settings, 0, 0, 0, depth));
        if (image) {
            steps.Fail(Format("RenderText at %d bits gave an image without a text object", depth));
        }
    }
    HWND panel = child.Open(steps, 1);
    if (!panel) {
        steps.Fail("the panel did not open without a text object");
    } else {
        child.Cancel(steps, panel);
    }
    // The second snapshot is comparable only after this end: an object still alive would show up
    // as a leftover.
    child.session->End();
    api.refuseTextObjects(0);
    const ResourceSnapshot after = TakeSnapshot();
    // DescribeLeftovers does not compare the engine counts, so they are checked here as
    // differences: with 1 start and 1 stop before, there must now be 2 and 2. A start without its
    // stop fails.
    if (after.engineStarts - before.engineStarts != 1 || after.engineStops - before.engineStops != 1) {
        steps.Fail(Format("the engine was started %ld and stopped %ld times", after.engineStarts - before.engineStarts,
                          after.engineStops - before.engineStops));
    }
    const std::string left = DescribeLeftovers(before, after);
    if (!left.empty()) {
        steps.Fail("left " + left);
    }
    return steps.Finish("RenderText gives null; the panel opens and closes; the engine stops; nothing left");
}

}  // namespace

namespace {

// Returns the exit code of the scenario. An unknown name is a failure, so a misspelt one cannot
// pass for a check that ran.
int RunNamedScenario(const std::wstring& name, const std::wstring& pluginPath) {
    if (name == L"no-res-library") {
        return NoResourceLibrary(pluginPath);
    }
    if (name == L"no-skins") {
        return NoSkins(pluginPath, "no UI folder");
    }
    if (name == L"bad-skin") {
        return BadSkin(pluginPath);
    }
    if (name == L"planted-res-library") {
        return Planted(pluginPath, false);
    }
    if (name == L"planted-res-library-alone") {
        return Planted(pluginPath, true);
    }
    if (name == L"no-text-object") {
        return NoTextObject(pluginPath);
    }
    printf("FAIL: no scenario %s\n", Utf8(name).c_str());
    return 1;
}

}  // namespace

// The violations are read after the scenario has returned and its ChildHost is destroyed, so
// mistakes made while the plug-in shuts down count as well. They turn a success or a skip into
// exit code 1, after the scenario's own result line.
int RunScenario(const std::wstring& name, const std::wstring& pluginPath) {
    const int result = RunNamedScenario(name, pluginPath);
    // Whatever the scenario found, a mistake the framework refused fails it.
    const std::string refused = DescribeViolations();
    if (!refused.empty()) {
        printf("FAIL: the framework refused: %s\n", refused.c_str());
        return 1;
    }
    return result;
}
