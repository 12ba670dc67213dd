/*
 * Times RenderText through the plug-in for a fixed table of outline and blur settings and prints
 * one row per style. PrintStyleFigures keeps one settings record, changes its two style fields for
 * each row, and has Time measure it twice, with changing text and then with repeated text. The
 * first failure ends the table and is returned with the style's name in front.
 */
#include "hosttools/addtext-bench/StyleBench.h"

#include <windows.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "hosttools/support/SettingsRecords.h"
#include "standins/qel/image_api.h"
#include "standins/qel/standin_api.h"

namespace {

struct Variant {
    const char* name;
    int32_t outline;  // nOption2
    int32_t blur;     // nOption3
};

// Width goes in the top byte and white in the low three: Outline(8) is 0x08FFFFFF. The shift is
// done unsigned so that a width of 128 or more does not overflow a signed int.
int32_t Outline(int width) { return int32_t((uint32_t(width) << 24) | 0xFFFFFFu); }

// The plain entry must stay first: the "x plain" column of later rows divides by its time.
const Variant kVariants[] = {
    {"plain", 0, 0},
    {"outline 2", Outline(2), 0},
    {"outline 8", Outline(8), 0},
    {"outline 32", Outline(32), 0},
    {"blur 2", 0, 2},
    {"blur 8", 0, 8},
    {"blur 32", 0, 32},
    {"blur 100", 0, 100},
    {"outline 4, blur 8", Outline(4), 8},
    {"outline 8, blur 32", Outline(8), 32},
};

double Seconds(int64_t ticks) {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return double(ticks) / double(f.QuadPart);
}

// Takes a copy because sorting reorders it. With 15 samples the result is element 7, the middle
// one.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Median milliseconds of one RenderText call; with `fresh` the text's last
// character changes on every call, so layout, outline and blur are made
// afresh. Fills the box's size.
Status Time(CVelAddText* plugin, TextSettings* s, std::wstring text, bool fresh, int runs, double* ms, int* w, int* h) {
    std::vector<double> times;
    // Passes -2 and -1 are warm-up and are not recorded; for repeated text they also get the
    // layout done before measuring starts.
    for (int i = -2; i < runs; ++i) {
        if (fresh) {
            // The added 10 keeps the digit valid for negative i: passes -2, -1 and 0 write 8, 9
            // and 0. The text must not be empty.
            text.back() = wchar_t(L'0' + (i + 10) % 10);
        }
        s->pszText = &text[0];
        LARGE_INTEGER start, end;
        QueryPerformanceCounter(&start);
        FwHandle image = plugin->RenderText(s, 400, 300, 0, 24);
        QueryPerformanceCounter(&end);
        if (!image) {
            return NoImage(text, s->nFontSize, 24);
        }
        QelStandinImageInfo info;
        QelStandinImageGetInfo(image, &info);
        *w = info.width;
        *h = info.height;
        Qel0Release(image);
        if (i >= 0) {
            times.push_back(Seconds(end.QuadPart - start.QuadPart) * 1000);
        }
    }
    *ms = Median(times);
    return Status();
}

}  // namespace

Status NoImage(const std::wstring& text, int size, int bits) {
    char message[128];
    snprintf(message, sizeof(message), "RenderText returned no image for %u characters at %d px, %d bits",
             static_cast<unsigned>(text.size()), size, bits);
    return Status::Refused(message);
}

Status PrintStyleFigures(CVelAddText* plugin, const std::wstring& text, int size) {
    TextSettings s = BasicSettings(L"Arial", size);
    s.nShadowPercent = 50;
    s.nShadowX = 8;
    s.nShadowY = -8;

    printf("\nstyles, the 2048x512 text with the default shadow (outline white); median ms of one call\n");
    printf("%-20s %-10s %10s %8s %8s %10s %8s\n", "style", "box", "new text", "ns/px", "x plain", "same text", "ns/px");
    double plainFresh = 0;
    for (const Variant& v : kVariants) {
        s.nOption2 = v.outline;
        s.nOption3 = v.blur;
        double fresh = 0;
        double same = 0;
        int w = 0;
        int h = 0;
        Status timed = Time(plugin, &s, text, true, 15, &fresh, &w, &h);
        if (timed.Ok()) {
            timed = Time(plugin, &s, text, false, 15, &same, &w, &h);
        }
        if (!timed.Ok()) {
            return timed.Prefixed(std::string("the ") + v.name + " style: ");
        }
        if (v.outline == 0 && v.blur == 0) {
            plainFresh = fresh;
        }
        double pixels = double(w) * h;
        char box[32];
        snprintf(box, sizeof(box), "%dx%d", w, h);
        // Milliseconds times 1e6 are nanoseconds: 2 ms for 1,000,000 pixels prints 2.00 ns/px.
        printf("%-20s %-10s %10.2f %8.2f %8.2f %10.2f %8.2f\n", v.name, box, fresh, fresh * 1e6 / pixels,
               plainFresh > 0 ? fresh / plainFresh : 0.0, same, same * 1e6 / pixels);
    }
    return Status();
}
