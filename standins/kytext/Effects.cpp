#include "standins/kytext/Effects.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <new>

#include "standins/kytext/kytext_standin.h"

namespace kytext {

namespace {

// Coverage at which a pixel's centre counts as inside the glyphs.
const uint8_t kInside = 128;

LocalBox Grown(const LocalBox& box, int64_t by) {
    LocalBox g = box;
    g.left -= by;
    g.top -= by;
    g.right += by;
    g.bottom += by;
    return g;
}

bool FitsForStyles(const LocalBox& box) { return box.FitsLimits() && box.Width() * box.Height() <= kMaxStyledArea; }

// Squared distances along one line to the nearest seed, by the lower
// envelope of parabolas (Felzenszwalb and Huttenlocher): f[q] is the squared
// distance across the line at q (negative: no seed within reach), d[p]
// receives min over q of (p - q)^2 + f[q], or -1 where no seed is. Linear in
// n. v, z: scratch of n and n + 1 entries.
void LowerEnvelope(const int32_t* f, size_t n, int32_t* d, int32_t* v, double* z) {
    long k = -1;
    for (size_t q = 0; q < n; ++q) {
        if (f[q] < 0) {
            continue;
        }
        double s = -HUGE_VAL;
        while (k >= 0) {
            int32_t p = v[k];
            s = (double(f[q]) + double(q) * double(q) - double(f[p]) - double(p) * double(p)) / (2.0 * (double(q) - p));
            if (s > z[k]) {
                break;
            }
            --k;
            s = -HUGE_VAL;
        }
        ++k;
        v[k] = int32_t(q);
        z[k] = s;
        z[k + 1] = HUGE_VAL;
    }
    if (k < 0) {
        for (size_t p = 0; p < n; ++p) {
            d[p] = -1;
        }
        return;
    }
    long j = 0;
    for (size_t p = 0; p < n; ++p) {
        while (z[j + 1] < double(p)) {
            ++j;
        }
        int64_t dp = int64_t(p) - v[j];
        d[p] = int32_t(dp * dp + f[v[j]]);
    }
}

// The mean of a window's sum: sum * 1/window in 16-bit fixed point (the
// sums stay below 2^15 * window, so the product fits in 32 bits).
struct Mean {
    explicit Mean(int r) : scale((65536u + uint32_t(2 * r + 1) / 2) / uint32_t(2 * r + 1)) {}
    uint16_t operator()(uint32_t sum) const { return static_cast<uint16_t>((sum * scale + 32768u) >> 16); }
    uint32_t scale;
};

// One box-blur pass of half-width r along each row: `in` and `out` hold
// `rows` rows of `n` values (fixed point), zero beyond the ends.
void BlurRows(const uint16_t* in, uint16_t* out, size_t n, size_t rows, int r) {
    const Mean mean(r);
    for (size_t y = 0; y < rows; ++y) {
        const uint16_t* src = in + y * n;
        uint16_t* dst = out + y * n;
        uint32_t sum = 0;
        for (size_t i = 0; i < size_t(r) && i < n; ++i) {
            sum += src[i];
        }
        for (size_t x = 0; x < n; ++x) {
            size_t add = x + size_t(r);
            if (add < n) {
                sum += src[add];
            }
            dst[x] = mean(sum);
            if (x >= size_t(r)) {
                sum -= src[x - size_t(r)];
            }
        }
    }
}

// The same down the columns, a row at a time (column sums kept per x).
void BlurColumns(const uint16_t* in, uint16_t* out, size_t n, size_t rows, int r, std::vector<uint32_t>* sums) {
    const Mean mean(r);
    sums->assign(n, 0);
    uint32_t* sum = sums->data();
    for (size_t i = 0; i < size_t(r) && i < rows; ++i) {
        const uint16_t* src = in + i * n;
        for (size_t x = 0; x < n; ++x) {
            sum[x] += src[x];
        }
    }
    for (size_t y = 0; y < rows; ++y) {
        size_t add = y + size_t(r);
        if (add < rows) {
            const uint16_t* src = in + add * n;
            for (size_t x = 0; x < n; ++x) {
                sum[x] += src[x];
            }
        }
        uint16_t* dst = out + y * n;
        for (size_t x = 0; x < n; ++x) {
            dst[x] = mean(sum[x]);
        }
        if (y >= size_t(r)) {
            const uint16_t* src = in + (y - size_t(r)) * n;
            for (size_t x = 0; x < n; ++x) {
                sum[x] -= src[x];
            }
        }
    }
}

}  // namespace

StyleRequest ReadStyle(const TextRenderRecord& record) {
    StyleRequest s;
    uint32_t outline = static_cast<uint32_t>(record.nOption2);
    s.outlineWidth = std::min(int(outline >> 24), kMaxOutlineWidth);
    s.outline[0] = static_cast<uint8_t>(outline & 0xFF);
    s.outline[1] = static_cast<uint8_t>((outline >> 8) & 0xFF);
    s.outline[2] = static_cast<uint8_t>((outline >> 16) & 0xFF);
    s.blurRadius = record.nOption3 <= 0 ? 0 : std::min(record.nOption3, kMaxBlurRadius);
    return s;
}

LineAlignment ReadAlignment(const TextRenderRecord& record) {
    switch (record.nOption1) {
        case 1:
            return LineAlignment::kLeft;
        case 2:
            return LineAlignment::kRight;
        default:
            return LineAlignment::kCentre;
    }
}

int64_t AlignedLineLeft(LineAlignment alignment, int64_t blockWidth, int64_t lineWidth) {
    switch (alignment) {
        case LineAlignment::kLeft:
            return 0;
        case LineAlignment::kRight:
            return blockWidth - lineWidth;
        default:
            return (blockWidth - lineWidth) / 2;
    }
}

LineBars ReadLineBars(HDC dc, int ascent, int descent, int cell) {
    // Positions are the bars' centres, above the baseline (negative below),
    // as GDI draws an underlined or struck-out font.
    int underline = -(descent / 2);
    int underlineSize = cell / 20;
    int strikeout = ascent / 3;
    int strikeoutSize = cell / 20;
    UINT need = GetOutlineTextMetricsW(dc, 0, nullptr);
    if (need >= sizeof(OUTLINETEXTMETRICW)) {
        std::vector<uint8_t> buffer(need);
        OUTLINETEXTMETRICW* otm = reinterpret_cast<OUTLINETEXTMETRICW*>(buffer.data());
        if (GetOutlineTextMetricsW(dc, need, otm)) {
            underline = otm->otmsUnderscorePosition;
            underlineSize = otm->otmsUnderscoreSize;
            strikeout = otm->otmsStrikeoutPosition;
            strikeoutSize = int(otm->otmsStrikeoutSize);
        }
    }
    LineBars bars;
    bars.underlineHeight = std::max(1, underlineSize);
    bars.underlineTop = -int64_t(underline) - bars.underlineHeight / 2;
    bars.strikeoutHeight = std::max(1, strikeoutSize);
    bars.strikeoutTop = -int64_t(strikeout) - bars.strikeoutHeight / 2;
    return bars;
}

void AddLineBars(int style, const LineBars& metrics, int64_t left, int64_t width, int64_t baseline,
                 std::vector<LocalBox>* bars) {
    if (width <= 0) {
        return;
    }
    LocalBox bar;
    bar.left = left;
    bar.right = left + width;
    if (style & kStyleUnderline) {
        bar.top = baseline + metrics.underlineTop;
        bar.bottom = bar.top + metrics.underlineHeight;
        bars->push_back(bar);
    }
    if (style & kStyleStrikeout) {
        bar.top = baseline + metrics.strikeoutTop;
        bar.bottom = bar.top + metrics.strikeoutHeight;
        bars->push_back(bar);
    }
}

void DrawBars(const std::vector<LocalBox>& bars, const LocalBox& box, uint8_t* coverage) {
    const size_t stride = size_t(box.Width());
    for (const LocalBox& bar : bars) {
        for (int64_t y = bar.top; y < bar.bottom; ++y) {
            memset(coverage + size_t(y - box.top) * stride + size_t(bar.left - box.left), 255,
                   size_t(bar.right - bar.left));
        }
    }
}

void GrowOutline(const CoverageView& source, int width, Coverage* out, std::vector<uint16_t>* work) {
    const LocalBox box = Grown(source.box, width);
    const size_t w = size_t(box.Width());
    const size_t h = size_t(box.Height());
    const size_t sw = size_t(source.box.Width());
    const size_t sh = size_t(source.box.Height());
    const int32_t reach = width + 1;  // a seed this beyond away or more adds nothing
    const int32_t beyond = reach * reach;

    // Down each column (swept a row at a time, so memory is read in order):
    // the distance to the nearest inside pixel within reach, kNone beyond it.
    const uint16_t kNone = 0xFFFF;
    std::vector<uint16_t>& down = *work;
    down.resize(w * h);  // every value is written below
    {
        std::vector<int32_t> last(w, -(1 << 30));  // row of the last inside pixel seen per column
        for (size_t y = 0; y < h; ++y) {
            uint16_t* row = down.data() + y * w;
            size_t sy = y - size_t(width);
            if (y >= size_t(width) && sy < sh) {
                const uint8_t* src = source.Row(source.box.top + int64_t(sy));
                for (size_t x = 0; x < sw; ++x) {
                    if (src[x] >= kInside) {
                        last[x + size_t(width)] = int32_t(y);
                    }
                }
            }
            for (size_t x = 0; x < w; ++x) {
                int32_t d = int32_t(y) - last[x];
                row[x] = d < reach ? uint16_t(d) : kNone;
            }
        }
        std::fill(last.begin(), last.end(), 1 << 30);
        for (size_t y = h; y-- > 0;) {
            uint16_t* row = down.data() + y * w;
            size_t sy = y - size_t(width);
            if (y >= size_t(width) && sy < sh) {
                const uint8_t* src = source.Row(source.box.top + int64_t(sy));
                for (size_t x = 0; x < sw; ++x) {
                    if (src[x] >= kInside) {
                        last[x + size_t(width)] = int32_t(y);
                    }
                }
            }
            for (size_t x = 0; x < w; ++x) {
                int32_t d = last[x] - int32_t(y);
                if (d < reach && d < row[x]) {
                    row[x] = uint16_t(d);
                }
            }
        }
    }

    // Coverage of a pixel at squared distance d2 from the nearest inside
    // centre: the glyphs' edge lies half a pixel out from it, the outline
    // `width` further, with a one-pixel ramp.
    std::vector<uint8_t> ramp(size_t(beyond), 0);
    for (int32_t d2 = 0; d2 < beyond; ++d2) {
        double a = double(reach) - sqrt(double(d2));
        ramp[size_t(d2)] = a >= 1.0 ? 255 : (a <= 0.0 ? 0 : static_cast<uint8_t>(a * 255.0 + 0.5));
    }

    // Along each row: the squared distance in the plane.
    std::vector<int32_t> f(w);
    std::vector<int32_t> d(w);
    std::vector<int32_t> v(w);
    std::vector<double> z(w + 1);
    out->box = box;
    out->pixels.assign(w * h, 0);
    for (size_t y = 0; y < h; ++y) {
        const uint16_t* across = down.data() + y * w;
        bool any = false;
        for (size_t x = 0; x < w; ++x) {
            int32_t a = across[x];
            f[x] = a == kNone ? -1 : a * a;
            any = any || a != kNone;
        }
        if (!any) {
            continue;
        }
        LowerEnvelope(f.data(), w, d.data(), v.data(), z.data());
        uint8_t* dst = out->pixels.data() + y * w;
        for (size_t x = 0; x < w; ++x) {
            if (d[x] >= 0 && d[x] < beyond) {
                dst[x] = ramp[size_t(d[x])];
            }
        }
    }
    // Never less than the glyphs themselves (thin strokes that never reach
    // half coverage keep their own ink).
    for (size_t y = 0; y < sh; ++y) {
        const uint8_t* src = source.Row(source.box.top + int64_t(y));
        uint8_t* dst = out->pixels.data() + (y + size_t(width)) * w + size_t(width);
        for (size_t x = 0; x < sw; ++x) {
            dst[x] = std::max(dst[x], src[x]);
        }
    }
}

void BoxBlur(const CoverageView& source, int radius, Coverage* out, std::vector<uint16_t>* work0,
             std::vector<uint16_t>* work1) {
    const LocalBox box = Grown(source.box, radius);
    const size_t w = size_t(box.Width());
    const size_t h = size_t(box.Height());
    const size_t sw = size_t(source.box.Width());
    const size_t sh = size_t(source.box.Height());

    // Fixed point: coverage times 128, so that rounding in the passes stays
    // well below one level.
    std::vector<uint16_t>& a = *work0;
    std::vector<uint16_t>& b = *work1;
    a.assign(w * h, 0);
    b.resize(w * h);  // each pass writes all of it
    for (size_t y = 0; y < sh; ++y) {
        const uint8_t* src = source.Row(source.box.top + int64_t(y));
        uint16_t* dst = a.data() + (y + size_t(radius)) * w + size_t(radius);
        for (size_t x = 0; x < sw; ++x) {
            dst[x] = static_cast<uint16_t>(src[x] << 7);
        }
    }
    const int passes[3] = {radius / 3 + (radius % 3 > 0 ? 1 : 0), radius / 3 + (radius % 3 > 1 ? 1 : 0), radius / 3};
    std::vector<uint32_t> sums;
    for (int r : passes) {
        if (r == 0) {
            continue;
        }
        BlurRows(a.data(), b.data(), w, h, r);
        BlurColumns(b.data(), a.data(), w, h, r, &sums);
    }
    out->box = box;
    out->pixels.resize(w * h);
    for (size_t i = 0; i < w * h; ++i) {
        out->pixels[i] = static_cast<uint8_t>((a[i] + 64) >> 7);
    }
}

int StyleLayers::Update(const TextPicture& picture, bool fresh, const StyleRequest& style, bool shadow) {
    if (fresh || !m_valid) {
        m_outlineWidth = 0;
        m_blurRadius = 0;
        m_outline = Coverage();
        m_blurred = Coverage();
    }
    m_valid = false;
    m_fill.box = picture.Box();
    m_fill.pixels = picture.Empty() ? nullptr : picture.Row(picture.Box().top);
    if (picture.Empty()) {
        m_valid = true;
        return 0;
    }
    try {
        int width = style.outlineWidth;
        if (width != m_outlineWidth) {
            m_blurRadius = 0;  // the shadow's source changes with the outline
            m_blurred = Coverage();
            m_outline = Coverage();
            m_outlineWidth = 0;
            if (width > 0) {
                if (!FitsForStyles(Grown(m_fill.box, width))) {
                    return kKyErrorTooLarge;
                }
                GrowOutline(m_fill, width, &m_outline, &m_work[0]);
            }
            m_outlineWidth = width;
        }
        int radius = style.blurRadius;
        if (shadow && radius != m_blurRadius) {
            m_blurred = Coverage();
            m_blurRadius = 0;
            if (radius > 0) {
                CoverageView ink = HasOutline() ? m_outline.View() : m_fill;
                if (!FitsForStyles(Grown(ink.box, radius))) {
                    return kKyErrorTooLarge;
                }
                BoxBlur(ink, radius, &m_blurred, &m_work[0], &m_work[1]);
            }
            m_blurRadius = radius;
        }
    } catch (const std::bad_alloc&) {
        m_outline = Coverage();
        m_blurred = Coverage();
        ReleaseLargeWork(0);
        return kKyErrorNoMemory;
    }
    ReleaseLargeWork(kKeptWorkValues);
    m_valid = true;
    return 0;
}

void StyleLayers::ReleaseLargeWork(size_t keep) {
    for (std::vector<uint16_t>& work : m_work) {
        if (work.capacity() > keep) {
            std::vector<uint16_t>().swap(work);
        }
    }
}

CoverageView StyleLayers::Shade() const {
    if (m_blurRadius > 0) {
        return m_blurred.View();
    }
    return HasOutline() ? m_outline.View() : m_fill;
}

}  // namespace kytext
