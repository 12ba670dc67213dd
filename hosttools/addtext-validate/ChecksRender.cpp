// The rendering contract: which depths give an image, what the image and
// its alpha plane look like, and thousands of generated records that must
// render or give null without crashing, reading past the record, writing
// into it, or leaving anything behind.
#include <string.h>

#include <vector>

#include "hosttools/addtext-validate/Checks.h"
#include "hosttools/addtext-validate/Crash.h"
#include "hosttools/addtext-validate/FuzzRecords.h"
#include "hosttools/addtext-validate/GuardedBlock.h"
#include "hosttools/addtext-validate/Plugin.h"
#include "hosttools/addtext-validate/Resources.h"
#include "hosttools/addtext-validate/Standins.h"

namespace {

// Failures name a record by its index and the seed, so both are needed to find it again.
const int kFuzzRecords = 10000;

// What an image is, as far as the framework lets the validator see it.
struct ImageFacts {
    // While this is false the fields below keep their empty defaults, and ShapeProblem has nothing
    // to judge.
    bool known = false;  // the stand-in could show the image
    QelStandinImageInfo info = {};
    QelStandinImageInfo alpha = {};
    bool hasAlpha = false;
    const uint8_t* pixels = nullptr;
    const uint8_t* alphaPixels = nullptr;
};

ImageFacts Examine(FwHandle image) {
    ImageFacts f;
    const StandinApi& api = Standins();
    if (!image || !api.HasImageProbes()) {
        return f;
    }
    if (!api.imageInfo(image, &f.info)) {
        return f;
    }
    f.known = true;
    // The alpha plane is an image of its own, asked about through the same probe. A null alpha
    // handle stops at the && and leaves `hasAlpha` false.
    f.hasAlpha = f.info.alpha && api.imageInfo(f.info.alpha, &f.alpha);
    f.pixels = api.imagePixels(image);
    f.alphaPixels = api.imageAlphaPixels(image);
    return f;
}

// The shape the contract gives an image of `depth`: that depth, an 8-bit
// alpha plane of the same size, and a rectangle of the same size. Empty
// when it holds, else what is wrong.
std::string ShapeProblem(const ImageFacts& f, int depth) {
    // An image that could not be examined counts as no problem, so the fuzz check still runs for
    // crashes and nulls when there are no probes.
    if (!f.known) {
        return std::string();
    }
    if (f.info.bitsPerPixel != depth) {
        return Format("a %d-bit image for depth %d", f.info.bitsPerPixel, depth);
    }
    // This has to come before the tests below: without a plane `f.alpha` is all zeros and would be
    // reported as a 0-bit plane.
    if (!f.hasAlpha) {
        return "no alpha plane attached";
    }
    if (f.alpha.bitsPerPixel != 8) {
        return Format("a %d-bit alpha plane", f.alpha.bitsPerPixel);
    }
    if (f.alpha.width != f.info.width || f.alpha.height != f.info.height) {
        return Format("alpha plane %dx%d for a %dx%d image", f.alpha.width, f.alpha.height, f.info.width,
                      f.info.height);
    }
    // Only the extent is compared, not the position. A rectangle from left 40 to right 160 is 120
    // wide and fits a 120-pixel image, wherever the render was placed.
    const int rw = f.info.rect.right - f.info.rect.left;
    const int rh = f.info.rect.bottom - f.info.rect.top;
    if (rw != f.info.width || rh != f.info.height) {
        return Format("rectangle %dx%d for a %dx%d image", rw, rh, f.info.width, f.info.height);
    }
    return std::string();
}

// Alpha pixels set in columns from `fromColumn` on.
long Coverage(const ImageFacts& f, int fromColumn = 0) {
    // Missing alpha pixels count the same as an empty plane: no coverage.
    if (!f.alphaPixels) {
        return 0;
    }
    long n = 0;
    for (int y = 0; y < f.info.height; ++y) {
        // Alpha rows are taken to be exactly `width` bytes apart, without padding: in a 300-pixel
        // image row 2 starts at byte 600.
        const uint8_t* row = f.alphaPixels + static_cast<size_t>(y) * f.info.width;
        for (int x = fromColumn; x < f.info.width; ++x) {
            // Adds one for each pixel that is not fully transparent, however faint it is.
            n += row[x] != 0;
        }
    }
    return n;
}

bool SamePixels(const ImageFacts& a, const ImageFacts& b) {
    // The byte counts below are worked out from `a` alone, so the dimensions must agree before
    // memcmp reads as much from `b`.
    if (a.info.width != b.info.width || a.info.height != b.info.height || a.info.bitsPerPixel != b.info.bitsPerPixel) {
        return false;
    }
    const size_t colour = static_cast<size_t>(a.info.stride) * a.info.height;
    const size_t alpha = static_cast<size_t>(a.info.width) * a.info.height;
    // A plane that only one image has makes them different. One missing from both is passed over
    // in the comparison below.
    if ((a.pixels == nullptr) != (b.pixels == nullptr) || (a.alphaPixels == nullptr) != (b.alphaPixels == nullptr)) {
        return false;
    }
    return (!a.pixels || memcmp(a.pixels, b.pixels, colour) == 0) &&
           (!a.alphaPixels || memcmp(a.alphaPixels, b.alphaPixels, alpha) == 0);
}

// Renders one short text at each depth through a single guarded record, which is filled anew
// before each call. Failures are collected rather than returned at once, so one run shows what is
// wrong at several depths.
CheckResult CheckDepths(const ValidatorContext& ctx) {
    CheckResult r;
    PluginLibrary lib(ctx.pluginPath);
    PluginSession session(lib);
    if (!SessionStarted(session, &r)) {
        return r;
    }
    const PluginObject plugin = session.Object();
    GuardedSettings guarded(64);
    const std::wstring text = L"Validate";
    TextSettings base = DefaultSettings(nullptr);

    // 24 and 8 bits: an image of the contract's shape with text in it.
    std::string sizes;
    for (int depth : {24, 8}) {
        SetActivity("render-depths: depth %d", depth);
        // The position 40, 30 is not the origin, so the shape test sees a rectangle that need not
        // start at zero.
        ImageRef image(plugin.RenderText(guarded.Fill(base, &text), 40, 30, 0, depth));
        if (!image) {
            r.Fail(Format("depth %d gave null for \"Validate\" in Arial 72", depth));
            continue;
        }
        const ImageFacts f = Examine(image.Get());
        const std::string problem = ShapeProblem(f, depth);
        if (!problem.empty()) {
            // Coverage is only counted once the shape holds, because the count relies on the plane
            // having the image's size.
            r.Fail(Format("depth %d: %s", depth, problem.c_str()));
        } else if (f.known && Coverage(f) == 0) {
            r.Fail(Format("depth %d: the alpha plane is empty", depth));
        }
        if (f.known) {
            sizes += Format("%s%dx%d", sizes.empty() ? "" : ", ", f.info.width, f.info.height);
        }
    }

    // Every other depth: null, and nothing made for it.
    const FrameworkCounts before = TakeFrameworkCounts();
    // -24 and 48 would expose a test that looks only at the magnitude or at multiples of a
    // supported depth.
    for (int depth : {0, 1, 16, 32, -24, 48}) {
        SetActivity("render-depths: depth %d", depth);
        ImageRef image(plugin.RenderText(guarded.Fill(base, &text), 0, 0, 0, depth));
        if (image) {
            r.Fail(Format("depth %d gave an image", depth));
        }
    }
    // An image that was made and then dropped on the way to returning null shows up here, though
    // the caller saw only the null.
    const std::string left = DescribeFrameworkLeftovers(before, TakeFrameworkCounts());
    if (!left.empty()) {
        r.Fail("unsupported depths left " + left);
    }

    // Byte 3 of the colour is ignored; a text wider than one 256-pixel
    // tile is drawn beyond the first tile.
    if (Standins().HasImageProbes()) {
        TextSettings low = base, high = base;
        low.crTextColor = 0x00336699;
        high.crTextColor = 0xFF336699;
        // Both images are held at once for the comparison, although the record behind the first is
        // overwritten for the second.
        ImageRef a(plugin.RenderText(guarded.Fill(low, &text), 0, 0, 0, 24));
        ImageRef b(plugin.RenderText(guarded.Fill(high, &text), 0, 0, 0, 24));
        if (!a || !b || !SamePixels(Examine(a.Get()), Examine(b.Get()))) {
            r.Fail("colours differing only in byte 3 render differently");
        }
        const std::wstring wide = L"WWWWWWWWWWWWWWWWWWWW";
        ImageRef w(plugin.RenderText(guarded.Fill(base, &wide), 0, 0, 0, 8));
        const ImageFacts f = Examine(w.Get());
        // Columns count from 0, so 512 is the first column of the third 256-pixel tile. The image
        // must be at least 513 wide, or the coverage test below would have no column to look at.
        if (!w || f.info.width <= 512) {
            r.Fail("twenty W in Arial 72 gave no image wider than two tiles");
        } else if (Coverage(f, 512) == 0) {
            r.Fail(
                Format("a %dx%d image has no coverage beyond column 512 (tiles missing)", f.info.width, f.info.height));
        }
    }
    ClearActivity();
    if (!Standins().HasImageProbes()) {
        r.Skip("24 and 8 bits give images, other depths null; skipped: no stand-in image probes");
        return r;
    }
    r.Note("24 and 8 bits: image, 8-bit alpha and rectangle of one size (" + sizes +
           "); 0, 1, 16, 32, -24, 48: null; byte 3 ignored; tiles beyond the first drawn");
    return r;
}

// Two accounts are kept: framework counts after each record, which name the record that left
// something, and a full snapshot around the whole session, which also covers the object itself.
CheckResult CheckFuzz(const ValidatorContext& ctx) {
    CheckResult r;
    PluginLibrary lib(ctx.pluginPath);
    if (!lib.Loaded()) {
        r.Fail(lib.LoadStatus().Message());
        return r;
    }
    GuardedSettings guarded(kLongestFuzzText);
    if (!guarded.Valid()) {
        r.Fail("no memory for the guarded records");
        return r;
    }
    // The library and the guarded memory already exist here and outlive the last snapshot, so
    // neither appears as a difference.
    const ResourceSnapshot start = TakeSnapshot();
    const DWORD t0 = GetTickCount();
    int images = 0, nulls = 0, plain = 0;
    {
        // The session lives in this inner block so that the object is gone before the closing
        // snapshot is taken.
        PluginSession session(lib);
        if (!SessionStarted(session, &r)) {
            return r;
        }
        const PluginObject plugin = session.Object();
        // The object itself holds what it keeps for its life (the text
        // object): the account of each render starts after it was made.
        const FrameworkCounts base = TakeFrameworkCounts();
        RecordGenerator generator(ctx.seed);
        FuzzCase c;
        for (int i = 0; i < kFuzzRecords; ++i) {
            generator.Next(&c);
            // A null text is passed on as a null pointer, a different case from an empty string.
            const TextSettings* record = guarded.Fill(c.settings, c.textNull ? nullptr : &c.text);
            // Set before the render: if the plug-in crashes, this text is how the report names the
            // record.
            SetActivity("render-fuzz record %d of %d (seed 0x%08lx): %s", i, kFuzzRecords,
                        static_cast<unsigned long>(ctx.seed), c.summary.c_str());
            ImageRef image(plugin.RenderText(record, c.x, c.y, c.engineValue, c.depth));
            const std::string where =
                Format("record %d (seed 0x%08lx: %s)", i, static_cast<unsigned long>(ctx.seed), c.summary.c_str());
            if (image && c.depth != 24 && c.depth != 8) {
                r.Fail(where + " gave an image for an unsupported depth");
                return r;
            }
            // Null is an accepted answer for other records; only one the generator marks as plain
            // must give an image.
            if (!image && c.plain) {
                r.Fail(where + " gave null for a plain record");
                return r;
            }
            if (image) {
                ++images;
                plain += c.plain;
                const std::string problem = ShapeProblem(Examine(image.Get()), c.depth);
                if (!problem.empty()) {
                    r.Fail(where + ": " + problem);
                    return r;
                }
            } else {
                ++nulls;
            }
            // Released before counting, or the image itself would be reported as left behind.
            image.Reset();
            const std::string left = DescribeFrameworkLeftovers(base, TakeFrameworkCounts());
            if (!left.empty()) {
                r.Fail(where + " left " + left);
                return r;
            }
        }
        ClearActivity();
    }
    // Unsigned subtraction stays right even if the tick count wraps to zero during the run.
    const DWORD ms = GetTickCount() - t0;
    const std::string left = DescribeLeftovers(start, TakeSnapshot());
    if (!left.empty()) {
        r.Fail(Format("after %d records and DeInstance: %s (seed 0x%08lx)", kFuzzRecords, left.c_str(),
                      static_cast<unsigned long>(ctx.seed)));
        return r;
    }
    const std::string summary =
        Format("%d records (seed 0x%08lx) in %.1f s: %d images (%d plain), %d null", kFuzzRecords,
               static_cast<unsigned long>(ctx.seed), ms / 1000.0, images, plain, nulls);
    // Without counters the comparisons above cannot vouch for leftovers, so the result is a skip
    // with the figures rather than a full note.
    if (!start.HasCounters()) {
        r.Skip(summary + "; no crash; skipped: no stand-in counters");
        return r;
    }
    r.Note(summary + "; no crash, nothing read past or written, nothing left");
    return r;
}

}  // namespace

// Each check loads the library and starts a session for itself, so either can be selected alone.
void RunRenderChecks(const ValidatorContext& ctx, Report& report) {
    if (ctx.Selected("render-depths")) {
        report.Add("render-depths", CheckDepths(ctx));
    }
    if (ctx.Selected("render-fuzz")) {
        report.Add("render-fuzz", CheckFuzz(ctx));
    }
}
