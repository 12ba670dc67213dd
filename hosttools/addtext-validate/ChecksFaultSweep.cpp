// fault-sweep: every call of the framework and the text engine that can
// fail is made to fail, one call at a time, in a host's whole session: the
// library loaded, Instance, AddListener, the panel opened, a character
// typed, the preview (with a render inside the listener), Enter, the panel
// opened again, Escape, DeInstance, the library freed. A first run with no
// failure counts how often the session makes each call; then each call k of
// each point fails in a fresh session of its own. Each session must give the
// contract's answer at the step where the failure struck and the normal one
// everywhere else, and leave nothing: framework objects, heap blocks, text
// objects, windows, GDI objects, references held, violations.
#include <string.h>
#include <wchar.h>

#include <string>
#include <vector>

#include "hosttools/addtext-validate/Checks.h"
#include "hosttools/addtext-validate/Crash.h"
#include "hosttools/addtext-validate/HostWindow.h"
#include "hosttools/addtext-validate/PanelDriver.h"
#include "hosttools/addtext-validate/Plugin.h"
#include "hosttools/addtext-validate/Recorder.h"
#include "hosttools/addtext-validate/Resources.h"
#include "hosttools/addtext-validate/Standins.h"

namespace {

const wchar_t kBuiltInDefaultText[] = L"Enter text here";

// What a failure of a point does to the step it strikes, by the contract.
enum class Effect {
    kNoDefaultText,  // at construction: the built-in default text stays
    kNoWindow,       // at an opening: no window, no background notification
    kNullImage,      // in a render: RenderText gives null
    kMissingTile,    // in a render: the image comes, its tile left unwritten
    kImage,          // in a render: the image comes (its results are not looked at)
    kNoTextObject,   // at construction: no text object, every render null
    kNone,           // nothing a host can see
};

struct SweepPoint {
    const char* name;
    bool engine;  // a point of the text engine, else of the framework
    int id;
    Effect atConstruction;
    Effect atOpening;
    Effect inRender;
};

const SweepPoint kPoints[] = {
    {"Qel0CreateObj", false, kQelFaultCreateObj, Effect::kNoDefaultText, Effect::kNoWindow, Effect::kNullImage},
    {"qelHeapAlloc", false, kQelFaultHeapAlloc, Effect::kNone, Effect::kNone, Effect::kMissingTile},
    {"qelHeapLock", false, kQelFaultHeapLock, Effect::kNone, Effect::kNone, Effect::kMissingTile},
    {"image (105, 0)", false, kQelFaultImageAllocate, Effect::kNone, Effect::kNone, Effect::kImage},
    {"image (105, 5)", false, kQelFaultImageSetRect, Effect::kNone, Effect::kNone, Effect::kImage},
    {"image (105, 6)", false, kQelFaultImageReadRect, Effect::kNone, Effect::kNone, Effect::kImage},
    {"image (105, 10)", false, kQelFaultImageOpacity, Effect::kNone, Effect::kNone, Effect::kImage},
    {"image (105, 16)", false, kQelFaultImageDepth, Effect::kNone, Effect::kNone, Effect::kImage},
    {"image (105, 20)", false, kQelFaultImageMask, Effect::kNone, Effect::kNone, Effect::kImage},
    {"image (105, 21)", false, kQelFaultImageWriteTile, Effect::kNone, Effect::kNone, Effect::kImage},
    {"image (105, 28)", false, kQelFaultImageAttachAlpha, Effect::kNone, Effect::kNone, Effect::kImage},
    {"skin loading", false, kQelFaultSkinLoad, Effect::kNoDefaultText, Effect::kNoWindow, Effect::kNone},
    {"CreateSurfaceW", false, kQelFaultCreateSurface, Effect::kNone, Effect::kNoWindow, Effect::kNone},
    {"InitTextEngine", true, kKyFaultInitTextEngine, Effect::kNone, Effect::kNone, Effect::kNone},
    {"NewTextObject", true, kKyFaultNewTextObject, Effect::kNoTextObject, Effect::kNone, Effect::kNone},
    {"GetBounds", true, kKyFaultGetBounds, Effect::kNone, Effect::kNone, Effect::kNullImage},
    {"DrawTile", true, kKyFaultDrawTile, Effect::kNone, Effect::kNone, Effect::kMissingTile},
};

void Arm(const SweepPoint* point, long k) {
    const StandinApi& api = Standins();
    api.failCall(point && !point->engine ? point->id : 0, point && !point->engine ? k : 0);
    api.engineFailCall(point && point->engine ? point->id : 0, point && point->engine ? k : 0);
}

long Calls(const SweepPoint& point) {
    const StandinApi& api = Standins();
    return point.engine ? api.engineCallCount(point.id) : api.callCount(point.id);
}

long Fired() {
    const StandinApi& api = Standins();
    return api.injectedFailures() + api.engineInjectedFailures();
}

// The steps of a session, for saying where a failure struck.
enum Step { kInstance, kOpen, kType, kPreview, kRender, kOk, kReopen, kEscape, kDeInstance, kStepCount };
const char* const kStepNames[kStepCount] = {
    "Instance", "opening",        "typing", "preview",   "render in the listener",
    "Enter",    "second opening", "Escape", "DeInstance"};

struct Session {
    std::string failure;                                    // the first fault found; empty: none
    int struck = -1;                                        // the step where the injected failure fired
    long covered = -1;                                      // alpha pixels the render covered
    long calls[sizeof(kPoints) / sizeof(kPoints[0])] = {};  // per point, of an unarmed session
};

// The pixels of the alpha plane of `image` that some tile covered (not
// zero); -1 when the image cannot be read.
long CoveredAlpha(FwHandle image) {
    const StandinApi& api = Standins();
    QelStandinImageInfo info = {};
    if (!api.HasImageProbes() || !api.imageInfo(image, &info) || !info.alpha) {
        return -1;
    }
    const uint8_t* alpha = api.imageAlphaPixels(image);
    if (!alpha) {
        return -1;
    }
    long covered = 0;
    const size_t n = size_t(info.width) * size_t(info.height);
    for (size_t i = 0; i < n; ++i) {
        covered += alpha[i] != 0;
    }
    return covered;
}

class SessionRun {
public:
    // `covered`: the alpha pixels a render without failure covers (-1 for
    // the sessions without failure).
    SessionRun(const ValidatorContext& ctx, HostWindow& host, const SweepPoint* point, long k,
               const std::wstring& skinText, long covered = -1)
        : m_ctx(ctx), m_point(point), m_k(k), m_skinText(skinText), m_covered(covered), m_host(host) {}

    Session Run() {
        {
            PluginLibrary lib(m_ctx.pluginPath);
            if (!lib.Loaded()) {
                return Fault("the plug-in did not load: " + lib.LoadStatus().Message());
            }
            Arm(m_point, m_k);
            Body(lib);
            ClearActivity();
            if (m_point == nullptr) {
                for (size_t i = 0; i < sizeof(kPoints) / sizeof(kPoints[0]); ++i) {
                    m_session.calls[i] = Calls(kPoints[i]);
                }
            }
            Arm(nullptr, 0);
        }
        return m_session;
    }

private:
    Session Fault(const std::string& why) {
        if (m_session.failure.empty()) {
            m_session.failure = why;
        }
        return m_session;
    }

    // Notes the step if the failure fired during it; true when it did.
    bool Struck(int step, long before) {
        if (Fired() > before && m_session.struck < 0) {
            m_session.struck = step;
            return true;
        }
        return false;
    }

    Effect EffectAt(int step) const {
        if (!m_point || m_session.struck != step) {
            return Effect::kNone;
        }
        if (step == kInstance) {
            return m_point->atConstruction;
        }
        if (step == kOpen || step == kReopen) {
            return m_point->atOpening;
        }
        if (step == kRender) {
            return m_point->inRender;
        }
        return Effect::kNone;
    }

    void SetStep(const char* step) {
        if (m_point) {
            SetActivity("fault-sweep: %s, call %ld failing: %s", m_point->name, m_k, step);
        } else {
            SetActivity("fault-sweep: counting run: %s", step);
        }
    }

    // An opening: a window and one background notification, or (where the
    // failure allows it) neither. The window, or null.
    HWND Open(PluginSession& session, int step) {
        SetStep(kStepNames[step]);
        const size_t mark = m_log.Size();
        const long before = Fired();
        const int answer = session.Object().ShowPanelEx(m_host.Handle(), nullptr, nullptr);
        Struck(step, before);
        size_t count = 0;
        HWND panel = FindPanelWindow(m_host.Handle(), &count);
        const int backgrounds = m_log.Count(TEXT_NOTIFY_BACKGROUND, mark);
        if (answer != 1) {
            Fault(Format("%s: ShowPanelEx answered %d", kStepNames[step], answer));
        }
        if (EffectAt(step) == Effect::kNoWindow && count == 0) {
            if (backgrounds != 0) {
                Fault(Format("%s: no window, but %d background notifications", kStepNames[step], backgrounds));
            }
            return nullptr;
        }
        if (!panel) {
            Fault(Format("%s: %u panel windows", kStepNames[step], static_cast<unsigned>(count)));
            return nullptr;
        }
        if (backgrounds != 1) {
            Fault(Format("%s: %d background notifications", kStepNames[step], backgrounds));
        }
        return panel;
    }

    void Body(PluginLibrary& lib) {
        const ResourceSnapshot before = TakeSnapshot();
        const long violations = ViolationCount();
        const long firstObject = Standins().nextObjectSerial ? Standins().nextObjectSerial() : 0;
        {
            SetStep("Instance");
            long fired = Fired();
            PluginSession session(lib);
            Struck(kInstance, fired);
            if (!session.Started()) {
                Fault("Instance: " + session.StartStatus().Message());
                return;
            }
            Listener listener(&m_log, 1);
            listener.action = [this, &session](const Notification& n) { OnNotification(session, n); };
            session.Object().AddListener(Listener::Proc, &listener);

            std::wstring defaultText = m_skinText;
            const Effect construction = EffectAt(kInstance);
            if (construction == Effect::kNoDefaultText) {
                defaultText = kBuiltInDefaultText;
                m_otherText = defaultText != m_skinText;
            }
            m_noTextObject = construction == Effect::kNoTextObject;

            HWND panel = Open(session, kOpen);
            if (panel) {
                Edit(panel, defaultText);
            }
            HWND again = Open(session, kReopen);
            if (again) {
                size_t mark = 0;
                CloseWithKey(again, "Escape", VK_ESCAPE, kEscape, TEXT_NOTIFY_CANCEL, "cancel", &mark);
            }
            SetStep("DeInstance");
            fired = Fired();
            const size_t mark = m_log.Size();
            session.End();
            Struck(kDeInstance, fired);
            if (m_log.Size() != mark) {
                Fault("DeInstance sent a notification");
            }
            m_image.Reset();
        }
        PumpMessagesFor(5);
        if (!OwnedWindows(m_host.Handle()).empty()) {
            Fault("a window of the plug-in is left");
        }
        lib.Free();
        const std::string left = DescribeLeftovers(before, TakeSnapshot());
        if (!left.empty()) {
            Fault("left behind: " + left);
        }
        if (Standins().checkCallerReferences) {
            Standins().checkCallerReferences(firstObject);
        }
        if (ViolationCount() > violations) {
            Fault("the framework refused: " + DescribeViolations(violations));
            if (Standins().clearViolations) {
                Standins().clearViolations();
            }
        }
    }

    // Types a character into the editor, has the preview come (the render
    // runs inside it), then confirms with Enter.
    void Edit(HWND panel, const std::wstring& defaultText) {
        SetStep("typing");
        long fired = Fired();
        const size_t mark = m_log.Size();
        FwHandle editor = SkinPart(panel, "cata_111");
        HWND edit = editor ? Standins().editorControl(editor, kQelEditorText) : nullptr;
        if (!edit) {
            Fault("the panel's editor has no text control");
            return;
        }
        const int length = GetWindowTextLengthW(edit);
        SendMessageW(edit, EM_SETSEL, length, length);
        SendMessageW(edit, WM_CHAR, L'x', 1);
        Struck(kType, fired);
        const std::wstring typed = defaultText + L"x";

        // The preview timer the edit started fires now rather than in 200 ms:
        // the panel's own handling of it runs (it stops the timer and tells
        // the listeners), and no second preview may follow.
        SetStep("preview");
        fired = Fired();
        SendMessageW(panel, WM_TIMER, 2005, 0);
        PumpMessagesFor(2);
        Struck(kPreview, fired);
        if (m_log.Count(TEXT_NOTIFY_PREVIEW, mark) != 1) {
            Fault(Format("%d previews after a change", m_log.Count(TEXT_NOTIFY_PREVIEW, mark)));
            return;
        }
        for (size_t i = mark; i < m_log.Size(); ++i) {
            const Notification& n = m_log.All()[i];
            if (n.code == TEXT_NOTIFY_PREVIEW && n.text != typed) {
                Fault("the preview carried \"" + Utf8(n.text) + "\", not \"" + Utf8(typed) + "\"");
            }
        }
        CheckRender();

        size_t okMark = 0;
        if (CloseWithKey(panel, "Enter", VK_RETURN, kOk, TEXT_NOTIFY_OK, "OK", &okMark) &&
            m_log.All().back().text != typed) {
            Fault("the OK record carried \"" + Utf8(m_log.All().back().text) + "\"");
        }
        if (m_log.Count(TEXT_NOTIFY_PREVIEW, okMark) != 0) {
            Fault("a second preview came");
        }
    }

    // The preview's listener renders the record it got.
    void OnNotification(PluginSession& session, const Notification& n) {
        if (n.code != TEXT_NOTIFY_PREVIEW || !n.data) {
            return;
        }
        SetStep("render in the listener");
        const long fired = Fired();
        m_image.Reset(session.Object().RenderText(static_cast<const TextSettings*>(n.data), 100, 100, 0, 24));
        m_rendered = true;
        Struck(kRender, fired);
    }

    void CheckRender() {
        if (!m_rendered) {
            Fault("the preview's listener did not run");
            return;
        }
        const Effect effect = m_noTextObject ? Effect::kNullImage : EffectAt(kRender);
        const FwHandle image = m_image.Get();
        if (effect == Effect::kNullImage) {
            if (image) {
                Fault("RenderText gave an image where it must give null");
            }
            return;
        }
        if (!image) {
            Fault("RenderText gave null");
            return;
        }
        const long covered = CoveredAlpha(image);
        m_session.covered = covered;
        if (covered == 0 && effect != Effect::kMissingTile) {
            Fault("the image's alpha plane is empty");
        }
        // Another text covers other pixels.
        if (covered < 0 || m_covered < 0 || m_otherText) {
            return;
        }
        if (effect == Effect::kMissingTile && covered >= m_covered) {
            Fault(Format("the tile that failed is in the image (%ld alpha pixels covered, %ld without failure)",
                         covered, m_covered));
        }
        if (effect == Effect::kNone && covered != m_covered) {
            Fault(Format("%ld alpha pixels covered, %ld without failure", covered, m_covered));
        }
    }

    // Sends `key` to the panel as step `name` and checks that the panel
    // closed with exactly one `code` notification (`what` in a fault); true
    // when that one came. `*mark` is where the step's notifications start.
    bool CloseWithKey(HWND panel, const char* name, UINT key, int step, int code, const char* what, size_t* mark) {
        SetStep(name);
        *mark = m_log.Size();
        const long fired = Fired();
        SendKey(panel, key);
        Struck(step, fired);
        if (IsWindow(panel)) {
            Fault(std::string(name) + " left the panel open");
            DestroyWindow(panel);
        }
        const int count = m_log.Count(code, *mark);
        if (count != 1) {
            Fault(Format("%s gave %d %s notifications", name, count, what));
        }
        return count == 1;
    }

    // A key-down as the panel's window gets it from the keyboard.
    static void SendKey(HWND panel, UINT vk) {
        const UINT scan = MapVirtualKeyW(vk, MAPVK_VK_TO_VSC);
        SendMessageW(panel, WM_KEYDOWN, vk, static_cast<LPARAM>(1 | (scan << 16)));
        PumpMessagesFor(2);
    }

    const ValidatorContext& m_ctx;
    const SweepPoint* m_point;
    long m_k;
    std::wstring m_skinText;
    long m_covered;
    HostWindow& m_host;
    NotificationLog m_log{m_host.Handle()};
    ImageRef m_image;
    bool m_rendered = false;
    bool m_noTextObject = false;
    bool m_otherText = false;
    Session m_session;
};

CheckResult CheckFaultSweep(const ValidatorContext& ctx) {
    CheckResult r;
    if (!Standins().HasFaultInjection() || !Standins().HasCounters() || !Standins().HasPartWindows()) {
        r.Skip("the framework and engine here cannot be told to fail");
        return r;
    }
    const DWORD start = GetTickCount();
    std::wstring skinText = SkinResourceText(ctx.selfFolder + L"UI\\veladdtextres.vui");
    if (skinText.empty()) {
        skinText = kBuiltInDefaultText;
    }
    // One host window for every session: the plug-in's objects come and go
    // with each session, the host's stay.
    HostWindow host;
    // The first session makes what lives as long as the process (window
    // classes, the framework's fonts, the monitor list); a second one
    // without failures says how often each call is made.
    SessionRun(ctx, host, nullptr, 0, skinText).Run();
    const Session counting = SessionRun(ctx, host, nullptr, 0, skinText).Run();
    if (!counting.failure.empty()) {
        r.Fail("without any failure: " + counting.failure);
        return r;
    }
    if (counting.covered == 0) {
        r.Fail("without any failure the render covers no alpha pixel");
        return r;
    }
    const size_t pointCount = sizeof(kPoints) / sizeof(kPoints[0]);
    long sessions = 0;
    long unreached = 0;
    std::string failures;
    for (size_t i = 0; i < pointCount; ++i) {
        const SweepPoint& point = kPoints[i];
        if (counting.calls[i] == 0) {
            ++unreached;
        }
        for (long k = 1; k <= counting.calls[i]; ++k) {
            const Session s = SessionRun(ctx, host, &point, k, skinText, counting.covered).Run();
            ++sessions;
            std::string why = s.failure;
            if (why.empty() && s.struck < 0) {
                why = "the failure never struck";
            }
            if (!why.empty()) {
                r.Fail(Format("%s, call %ld of %ld failing%s: %s", point.name, k, counting.calls[i],
                              s.struck >= 0 ? (std::string(" (at ") + kStepNames[s.struck] + ")").c_str() : "",
                              why.c_str()));
                printf("     fault-sweep: %s call %ld (at %s): %s\n", point.name, k,
                       s.struck >= 0 ? kStepNames[s.struck] : "-", why.c_str());
                fflush(stdout);
            }
        }
    }
    const double seconds = (GetTickCount() - start) / 1000.0;
    printf("     fault-sweep: %u injection points, %ld sessions with one failure each, %.1f s\n",
           static_cast<unsigned>(pointCount), sessions, seconds);
    fflush(stdout);
    r.Note(
        Format("%u injection points (%ld not reached by the session), %ld sessions with one failing call each "
               "in %.1f s: the contract's answer, nothing left, nothing refused",
               static_cast<unsigned>(pointCount), unreached, sessions, seconds));
    return r;
}

}  // namespace

void RunFaultSweepChecks(const ValidatorContext& ctx, Report& report) {
    if (ctx.Selected("fault-sweep")) {
        report.Add("fault-sweep", CheckFaultSweep(ctx));
    }
}
