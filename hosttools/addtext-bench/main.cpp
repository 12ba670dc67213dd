// addtext-bench: how long RenderText takes, and where the time and the
// framework heap go, for text boxes from 256x64 to 4096x1024.
//
// For each box it finds a font size and a text of about that box, then
// renders it many times through the plug-in as a host does and prints the
// median figures of one call:
//   total    the whole RenderText call
//   engine   the time spent inside the text object's calls (the stand-in
//            engine adds it up with QueryPerformanceCounter)
//   frame    the time spent in the framework calls the plug-in makes: image
//            calls (timed inside the stand-in) and tile-buffer heap calls
//            (the same calls replayed and timed here)
//   own      what is left: the plug-in's own code
//   overhead (total - engine) / engine: everything that is not the engine
//   own%     own / engine
//   ns/px    total time per output pixel
//   peak     the framework heap's peak above its level before the call
// Reading the clock costs time too (about 0.1 us a reading under Wine), so
// the image calls are timed on every other call only; total, engine,
// overhead and ns/px come from the calls in between, which run without
// those readings, and frame from the timed ones.
// "new text" changes one digit of the text on every call, so the engine lays
// the text out afresh each time, as it does when the user types; "same
// text" repeats one record, which the engine has already laid out.
// A second table puts 100-character lines of several scripts side by side
// at one size: the first call of each (fallback faces made, glyphs
// rasterised), then new and same text as above, and each line's time
// against the Latin line's.
#include <windows.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hosttools/addtext-bench/StyleBench.h"
#include "hosttools/support/Arguments.h"
#include "platform/VelAddText.h"
#include "standins/qel/image_api.h"
#include "standins/kytext/kytext_standin.h"
#include "standins/qel/standin_api.h"

namespace {

struct Target {
    int width;
    int height;
};

const Target kTargets[] = {{256, 64}, {512, 128}, {1024, 256}, {2048, 512}, {4096, 1024}};

// Goals the figures are read against.
const double kMaxOverhead = 0.05;       // for boxes of 1024x256 and more
const uint32_t kMaxTileBytes = 262152;  // two full tile buffers with their handles
const double kMaxPerPixelSpread = 1.3;  // largest over smallest ns/px

struct Figures {
    double totalMs = 0;
    double engineMs = 0;
    double frameworkMs = 0;
    double ownMs = 0;
    double overhead = 0;
    double own = 0;
    double nsPerPixel = 0;
    uint32_t peakBytes = 0;
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n == 0 ? 0 : (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
}

double Seconds(int64_t ticks) {
    static double frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return double(f.QuadPart);
    }();
    return ticks / frequency;
}

int64_t Now() {
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return t.QuadPart;
}

// The tile-buffer heap calls the renderer makes for a box, replayed: for
// each tile a colour and an alpha block, locked, unlocked and freed.
double HeapReplaySeconds(int width, int height, int bytesPerPixel) {
    std::vector<double> times;
    for (int run = 0; run < 15; ++run) {
        int64_t start = Now();
        for (int top = 0; top < height; top += 256) {
            for (int left = 0; left < width; left += 256) {
                uint32_t tw = uint32_t(std::min(256, width - left));
                uint32_t th = uint32_t(std::min(256, height - top));
                void* colour = qelHeapAlloc(0, tw * th * uint32_t(bytesPerPixel) + 4, 0);
                void* alpha = qelHeapAlloc(0, tw * th + 4, 0);
                qelHeapLock(0, colour, 0);
                qelHeapLock(0, alpha, 0);
                qelHeapUnlock(0, alpha, 0);
                qelHeapFree(0, alpha);
                qelHeapUnlock(0, colour, 0);
                qelHeapFree(0, colour);
            }
        }
        times.push_back(Seconds(Now() - start));
    }
    return Median(times);
}

class Bench {
public:
    explicit Bench(CVelAddText* plugin) : m_plugin(plugin) {
        memset(&m_settings, 0, sizeof(m_settings));
        m_settings.cbSize = sizeof(m_settings);
        wcscpy(m_settings.szFaceName, L"Arial");
        m_settings.nShadowPercent = 50;
        m_settings.nShadowX = 8;
        m_settings.nShadowY = -8;
    }

    // The size of the box RenderText returns for `text` at `size`.
    Status Measure(const std::wstring& text, int size, int* width, int* height) {
        std::wstring copy = text;
        m_settings.pszText = &copy[0];
        m_settings.nFontSize = size;
        FwHandle image = m_plugin->RenderText(&m_settings, 0, 0, 0, 24);
        if (!image) {
            return NoImage(text, size, 24);
        }
        QelStandinImageInfo info;
        QelStandinImageGetInfo(image, &info);
        Qel0Release(image);
        *width = info.width;
        *height = info.height;
        return Status();
    }

    // A font size and a text (ending in a digit) whose box is about the
    // target's; fills the box actually found.
    Status Calibrate(const Target& target, std::wstring* text, int* size, int* width, int* height) {
        int low = 4;
        int high = 1500;
        while (low < high) {
            int mid = (low + high + 1) / 2;
            int w = 0;
            int h = 0;
            const Status measured = Measure(L"Hg0", mid, &w, &h);
            if (!measured.Ok()) {
                return measured;
            }
            if (h <= target.height) {
                low = mid;
            } else {
                high = mid - 1;
            }
        }
        *size = low;
        const std::wstring pool = L"Photo text benchmark with a shadow, typed again and again ";
        std::wstring body;
        for (size_t i = 0;; ++i) {
            std::wstring candidate = body + L"0";
            const Status measured = Measure(candidate, *size, width, height);
            if (!measured.Ok()) {
                return measured;
            }
            if (*width >= target.width || i > 2000) {
                *text = candidate;
                return Status();
            }
            body += pool[i % pool.size()];
        }
    }

    // Median figures of `runs` calls (half of them with the image calls
    // timed); with `fresh` the last digit changes on every call.
    Status Run(const std::wstring& text, int size, bool fresh, int runs, int bits, Figures* out) {
        std::wstring copy = text;
        m_settings.nFontSize = size;
        std::vector<double> total;
        std::vector<double> engine;
        std::vector<double> images;
        std::vector<double> peak;
        int64_t pixels = 0;
        int width = 0;
        int height = 0;
        for (int i = -2; i < runs; ++i) {  // two calls to warm up
            const bool timed = (i & 1) == 0;
            if (fresh) {
                copy.back() = wchar_t(L'0' + (i + 10) % 10);
            }
            m_settings.pszText = &copy[0];
            QelStandinSetImageTiming(timed ? 1 : 0);
            KyStandinResetTiming();
            QelStandinResetImageTiming();
            QelStandinHeapResetPeak();
            QelStandinHeapStats before;
            QelStandinGetHeapStats(&before);
            int64_t start = Now();
            FwHandle image = m_plugin->RenderText(&m_settings, 400, 300, 0, bits);
            int64_t end = Now();
            if (!image) {
                return NoImage(copy, size, bits);
            }
            KyStandinTiming timing;
            KyStandinGetTiming(&timing);
            QelStandinImageTiming imageTiming;
            QelStandinGetImageTiming(&imageTiming);
            QelStandinHeapStats after;
            QelStandinGetHeapStats(&after);
            QelStandinImageInfo info;
            QelStandinImageGetInfo(image, &info);
            Qel0Release(image);
            if (i < 0) {
                continue;
            }
            pixels = int64_t(info.width) * info.height;
            width = info.width;
            height = info.height;
            peak.push_back(double(after.peakBytes - before.liveBytes));
            if (timed) {
                images.push_back(Seconds(imageTiming.ticks));
                continue;
            }
            total.push_back(Seconds(end - start));
            engine.push_back(Seconds(timing.boundsTicks + timing.layoutTicks + timing.drawTicks));
        }
        QelStandinSetImageTiming(1);
        double heap = HeapReplaySeconds(width, height, bits == 24 ? 3 : 1);
        out->totalMs = Median(total) * 1000;
        out->engineMs = Median(engine) * 1000;
        out->frameworkMs = (Median(images) + heap) * 1000;
        out->ownMs = std::max(0.0, out->totalMs - out->engineMs - out->frameworkMs);
        std::vector<double> overheads;
        for (size_t i = 0; i < total.size(); ++i) {
            overheads.push_back(engine[i] > 0 ? (total[i] - engine[i]) / engine[i] : 0);
        }
        out->overhead = Median(overheads);
        out->own = out->engineMs > 0 ? out->ownMs / out->engineMs : 0;
        out->nsPerPixel = pixels ? Median(total) * 1e9 / double(pixels) : 0;
        out->peakBytes = uint32_t(*std::max_element(peak.begin(), peak.end()));
        return Status();
    }

    void SetFace(const wchar_t* face) {
        memset(m_settings.szFaceName, 0, sizeof(m_settings.szFaceName));
        wcsncpy(m_settings.szFaceName, face, 31);
    }

    // One call, timed, in ms.
    Status Once(const std::wstring& text, int size, double* ms) {
        std::wstring copy = text;
        m_settings.pszText = &copy[0];
        m_settings.nFontSize = size;
        int64_t start = Now();
        FwHandle image = m_plugin->RenderText(&m_settings, 400, 300, 0, 24);
        int64_t end = Now();
        if (!image) {
            return NoImage(text, size, 24);
        }
        Qel0Release(image);
        *ms = Seconds(end - start) * 1000;
        return Status();
    }

private:
    CVelAddText* m_plugin;
    TextSettings m_settings;
};

// 100-character lines (the last character a digit, which "new text"
// changes) of the scripts a user may type.
struct ScriptLine {
    const char* name;
    const wchar_t* text;
    const wchar_t* face;
};

std::wstring Hundred(const wchar_t* pool) {
    std::wstring line;
    std::wstring p = pool;
    while (line.size() < 99) {
        line += p[line.size() % p.size()];
    }
    return line + L"0";
}

Status PrintScripts(Bench& bench) {
    static const wchar_t kCjk[] =
        L"日本語の文章を写真に載せて印刷します。漢字と仮名が混ざった長い行を描画する試験。中文字体测试";
    const ScriptLine lines[] = {
        {"Latin", L"The quick brown fox jumps over the lazy dog while the photo prints. ", L"Arial"},
        {"CJK", kCjk, L"Arial"},
        {"CJK*", kCjk, L"Droid Sans Fallback"},
        {"Hangul", L"사진 위에 글자를 넣어 인쇄합니다 한국어 문장을 그리는 시험입니다 ", L"Arial"},
        {"Arabic", L"نص عربي على الصورة للطباعة مع الظل والألوان المختلفة ", L"Arial"},
        {"Hebrew", L"טקסט בעברית על התמונה להדפסה עם צל וצבעים ", L"Arial"},
        {"mixed", L"Photo 写真 사진 صورة תמונה 😀 ", L"Arial"},
    };
    const int size = 48;
    printf("\n100-character lines of each script, %d px, Arial and its fallback faces; times in ms\n", size);
    printf("%-8s %-10s %9s %10s %10s %10s %7s %9s\n", "script", "box", "pixels", "first", "new text", "same text",
           "ns/px", "vs Latin");
    double latin = 0;
    for (const ScriptLine& line : lines) {
        bench.SetFace(line.face);
        std::wstring text = Hundred(line.text);
        double first = 0;
        int w = 0;
        int h = 0;
        Figures fresh;
        Figures same;
        Status done = bench.Once(text, size, &first);
        if (done.Ok()) {
            done = bench.Measure(text, size, &w, &h);
        }
        if (done.Ok()) {
            done = bench.Run(text, size, true, 40, 24, &fresh);
        }
        if (done.Ok()) {
            done = bench.Run(text, size, false, 40, 24, &same);
        }
        if (!done.Ok()) {
            return done.Prefixed(std::string("the ") + line.name + " line: ");
        }
        if (latin == 0) {
            latin = fresh.totalMs;
        }
        printf("%-8s %-10s %9lld %10.3f %10.3f %10.3f %7.2f %8.2fx\n", line.name,
               (std::to_string(w) + "x" + std::to_string(h)).c_str(), static_cast<long long>(w) * h, first,
               fresh.totalMs, same.totalMs, fresh.nsPerPixel, fresh.totalMs / latin);
    }
    printf("CJK*: the same line in Droid Sans Fallback itself, without fallback\n");
    bench.SetFace(L"Arial");
    return Status();
}

const char kUsage[] =
    "usage: addtext-bench\n"
    "times RenderText through the plug-in for text boxes from 256x64 to 4096x1024, for several scripts\n"
    "and for the text styles, and prints the figures against the goals; takes no options\n"
    "  --help  this text\n";

}  // namespace

int main() {
    std::vector<std::wstring> args;
    int exitCode = 0;
    if (!ArgumentsOrUsage("addtext-bench", kUsage, &args, &exitCode)) {
        return exitCode;
    }
    if (!args.empty()) {
        fputs(kUsage, stderr);
        return 2;
    }
    CVelAddText* plugin = CVelAddText::Instance();
    if (!plugin) {
        fprintf(stderr, "addtext-bench: the plug-in gave no instance\n");
        return 1;
    }
    Bench bench(plugin);
    std::vector<Figures> fresh;
    std::vector<Figures> same;
    std::vector<std::string> rows;
    std::wstring styleText;  // the text of the 2048x512 box, for the styles
    int styleSize = 0;
    bool failed = false;
    for (const Target& target : kTargets) {
        std::wstring text;
        int size = 0;
        int w = 0;
        int h = 0;
        const Status calibrated = bench.Calibrate(target, &text, &size, &w, &h);
        if (!calibrated.Ok()) {
            fprintf(stderr, "addtext-bench: finding a text of about %dx%d: %s\n", target.width, target.height,
                    calibrated.Message().c_str());
            failed = true;
            break;
        }
        if (target.width == 2048) {
            styleText = text;
            styleSize = size;
        }
        int64_t pixels = int64_t(w) * h;
        int runs = int(std::max<int64_t>(8, std::min<int64_t>(200, int64_t(400000000) / std::max<int64_t>(pixels, 1))));
        Figures f;
        Figures s;
        Status ran = bench.Run(text, size, true, runs, 24, &f);
        if (ran.Ok()) {
            ran = bench.Run(text, size, false, runs, 24, &s);
        }
        if (!ran.Ok()) {
            fprintf(stderr, "addtext-bench: the %dx%d box: %s\n", w, h, ran.Message().c_str());
            failed = true;
            break;
        }
        char row[64];
        snprintf(row, sizeof(row), "%-10s %-10s %9lld %5d",
                 (std::to_string(target.width) + "x" + std::to_string(target.height)).c_str(),
                 (std::to_string(w) + "x" + std::to_string(h)).c_str(), static_cast<long long>(pixels),
                 ((w + 255) / 256) * ((h + 255) / 256));
        rows.push_back(row);
        fresh.push_back(f);
        same.push_back(s);
    }
    if (failed) {
        CVelAddText::DeInstance();
        return 1;
    }

    printf("RenderText, 24 bits, Arial with the default shadow; median of each call, times in ms\n");
    const char* titles[] = {"new text on every call (laid out afresh)", "same text again (already laid out)"};
    for (int table = 0; table < 2; ++table) {
        const std::vector<Figures>& v = table == 0 ? fresh : same;
        printf("\n%s\n", titles[table]);
        printf("%-10s %-10s %9s %5s %8s %8s %8s %8s %9s %6s %6s %8s\n", "target", "box", "pixels", "tiles", "total",
               "engine", "frame", "own", "overhead", "own%", "ns/px", "peak");
        for (size_t i = 0; i < v.size(); ++i) {
            const Figures& f = v[i];
            printf("%s %8.3f %8.3f %8.3f %8.3f %8.1f%% %5.1f%% %6.2f %8u\n", rows[i].c_str(), f.totalMs, f.engineMs,
                   f.frameworkMs, f.ownMs, f.overhead * 100, f.own * 100, f.nsPerPixel, f.peakBytes);
        }
    }

    // The figures against the goals.
    double worstFresh = 0;
    double worstSame = 0;
    double worstOwn = 0;
    uint32_t peak = 0;
    for (size_t i = 0; i < fresh.size(); ++i) {
        if (int64_t(kTargets[i].width) * kTargets[i].height >= 1024 * 256) {
            worstFresh = std::max(worstFresh, fresh[i].overhead);
            worstSame = std::max(worstSame, same[i].overhead);
            worstOwn = std::max({worstOwn, fresh[i].own, same[i].own});
        }
        peak = std::max({peak, fresh[i].peakBytes, same[i].peakBytes});
    }
    auto spread = [](const std::vector<Figures>& v) {
        double low = v[0].nsPerPixel;
        double high = v[0].nsPerPixel;
        for (const Figures& f : v) {
            low = std::min(low, f.nsPerPixel);
            high = std::max(high, f.nsPerPixel);
        }
        return high / low;
    };
    printf("\ngoals\n");
    printf("  overhead <= %.0f%% of engine time, boxes >= 1024x256:\n", kMaxOverhead * 100);
    printf("    everything but the engine: new text %.1f%%, same text %.1f%%  [%s]\n", worstFresh * 100,
           worstSame * 100, std::max(worstFresh, worstSame) <= kMaxOverhead ? "met" : "NOT met");
    printf("    the plug-in's own code:    %.1f%%  [%s]\n", worstOwn * 100,
           worstOwn <= kMaxOverhead ? "met" : "NOT met");
    printf("  peak tile-buffer memory <= %u bytes: %u  [%s]\n", kMaxTileBytes, peak,
           peak <= kMaxTileBytes ? "met" : "NOT met");
    printf("  time per pixel within %.1fx, smallest to largest box: new text %.2fx, same text %.2fx  [%s]\n",
           kMaxPerPixelSpread, spread(fresh), spread(same), spread(fresh) <= kMaxPerPixelSpread ? "met" : "NOT met");

    const Status scripts = PrintScripts(bench);
    if (!scripts.Ok()) {
        fprintf(stderr, "addtext-bench: %s\n", scripts.Message().c_str());
    }
    const Status styled = styleText.empty() ? Status() : PrintStyleFigures(plugin, styleText, styleSize);
    CVelAddText::DeInstance();
    if (!styled.Ok()) {
        fprintf(stderr, "addtext-bench: %s\n", styled.Message().c_str());
    }
    return scripts.Ok() && styled.Ok() ? 0 : 1;
}
