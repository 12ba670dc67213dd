/*
 * Produces one generated settings record after another, drawing each value from a single random
 * stream. Next clears the case, draws the size, then the text, the face and the numeric fields,
 * using helpers that also report whether their value came from a tame branch. Those flags meet at
 * the end in `plain`. Because the helpers share m_rng, a seed gives the same cases only while the
 * sequence of draws stays the same: adding, dropping or moving one draw changes what is generated
 * after it.
 */
#include "hosttools/addtext-validate/FuzzRecords.h"

#include <limits.h>
#include <string.h>

#include "hosttools/addtext-validate/Report.h"

namespace {

const wchar_t* const kKnownFaces[] = {L"Arial", L"Times New Roman", L"Courier New", L"Tahoma"};

// The order counts: MakeText takes the first 26 entries for lower-case letters and the first 62
// for letters and digits.
const wchar_t kPrintable[] = L"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .,;:!?-+*/()[]{}";

}  // namespace

int32_t RecordGenerator::Extreme() {
    static const int32_t values[] = {INT_MIN, INT_MIN + 1, -65536, -1, 0, 1, 32767, 65536, INT_MAX - 1, INT_MAX};
    return values[m_rng.Below(sizeof(values) / sizeof(values[0]))];
}

// Zero never comes out of here, so MakeFace alone decides where a name ends. Seven of the ten
// draws pick a special group, the other three pick from the wide range in the default case.
wchar_t RecordGenerator::OddCharacter() {
    switch (m_rng.Below(10)) {
        case 0:
            return static_cast<wchar_t>(0xD800 + m_rng.Below(0x400));  // lone high surrogate
        case 1:
            return static_cast<wchar_t>(0xDC00 + m_rng.Below(0x400));  // lone low surrogate
        case 2:
            return static_cast<wchar_t>(1 + m_rng.Below(31));  // C0 controls
        case 3:
            return static_cast<wchar_t>(0x7F + m_rng.Below(0x21));  // DEL and C1 controls
        case 4:
            return m_rng.OneIn(2) ? L'\r' : L'\n';
        case 5: {
            static const wchar_t odd[] = {0xFFFE, 0xFFFF, 0xFEFF, 0x200B, 0x200E, 0x202E, 0x2028, 0x2029, 0x0301,
                                          0x0E33, 0x05D0, 0x0627, 0xFFFD, 0x00A0, 0x3000, 0x1F,   0x09};
            return odd[m_rng.Below(sizeof(odd) / sizeof(odd[0]))];
        }
        case 6:
            return static_cast<wchar_t>(0x4E00 + m_rng.Below(0x5000));  // CJK
        default: {
            wchar_t c;
            // Draws again on a surrogate, so lone ones come only from the first two cases. The
            // highest result is 0x20 + 0xFFDF = 0xFFFF.
            do {
                c = static_cast<wchar_t>(0x20 + m_rng.Below(0xFFE0));
            } while (c >= 0xD800 && c <= 0xDFFF);
            return c;
        }
    }
}

void RecordGenerator::MakeText(FuzzCase* c, bool hugeSize, bool* printable) {
    *printable = false;
    // Long texts are rare and never drawn huge: each costs the engine a
    // full layout, and the run must stay short.
    const uint32_t pick = m_rng.Below(5000);
    // A huge size fails the first two tests, so its picks below 12 land in the null branch. Its
    // picks of 500 to 549 fall through to the last branch, which then gives 1 or 2 characters.
    size_t length;
    if (pick < 2 && !hugeSize) {
        length = kLongestFuzzText;  // 1 in 2500
    } else if (pick < 12 && !hugeSize) {
        length = 5000;  // 1 in 500
    } else if (pick < 250) {
        c->textNull = true;
        return;
    } else if (pick < 500) {
        length = 0;
    } else if (pick < 550 && !hugeSize) {
        length = 40 + m_rng.Below(400);
    } else {
        length = hugeSize ? 1 + m_rng.Below(2) : 1 + m_rng.Below(24);
    }
    c->text.resize(length);
    const uint32_t style = m_rng.Below(5);
    // A length of exactly 40 can also come from the 40 to 439 branch and still counts. Null and
    // empty texts never do.
    if (style == 0 && length > 0 && length <= 40) {
        *printable = true;
    }
    for (size_t i = 0; i < length; ++i) {
        switch (style) {
            case 0:  // printable only
                // The -1 keeps the literal's own terminator out of the draw.
                c->text[i] = kPrintable[m_rng.Below(sizeof(kPrintable) / sizeof(wchar_t) - 1)];
                break;
            case 1: {  // lines with CR, LF and CR LF mixed, some empty
                const uint32_t k = m_rng.Below(8);
                c->text[i] = k == 0 ? L'\r' : k == 1 ? L'\n' : kPrintable[m_rng.Below(26)];
                break;
            }
            case 2:  // anything odd
                c->text[i] = OddCharacter();
                break;
            default:  // mostly printable with odd characters in between
                c->text[i] = m_rng.OneIn(4) ? OddCharacter() : kPrintable[m_rng.Below(62)];
                break;
        }
    }
}

// Relies on Next having zeroed the record: half of case 4 writes nothing and so leaves an empty
// name.
void RecordGenerator::MakeFace(FuzzCase* c, bool* known) {
    wchar_t* face = c->settings.szFaceName;
    *known = false;
    switch (m_rng.Below(6)) {
        case 0:
        case 1:
        case 2: {
            wcscpy(face, kKnownFaces[m_rng.Below(sizeof(kKnownFaces) / sizeof(kKnownFaces[0]))]);
            *known = true;
            break;
        }
        case 3:  // all 32 characters, no terminator: size and style follow at once
            for (int i = 0; i < 32; ++i) {
                face[i] = static_cast<wchar_t>(m_rng.OneIn(3) ? OddCharacter() : L'A' + m_rng.Below(26));
            }
            break;
        case 4:  // unknown or empty
            if (m_rng.OneIn(2)) {
                wcscpy(face, L"No Such Face Validate");
            }
            break;
        default: {  // odd characters, terminated, garbage behind the terminator
            // n is at most 30, so at least one garbage character follows the terminator; n = 0
            // gives an empty name with 31 of them.
            const uint32_t n = m_rng.Below(31);
            for (uint32_t i = 0; i < 32; ++i) {
                face[i] = i == n ? L'\0' : OddCharacter();
            }
            break;
        }
    }
}

// 95 sizes in 100 are ordinary. That flag follows the branch, not the value: a 1 from Extreme is
// not ordinary. The huge flag follows the value: 32767 sets it, 200 does not.
int32_t RecordGenerator::MakeSize(bool* ordinary, bool* huge) {
    *ordinary = false;
    *huge = false;
    int32_t size;
    switch (m_rng.Below(100)) {
        case 0:
            size = Extreme();
            break;
        case 1:
            size = 200 + static_cast<int32_t>(m_rng.Below(100000));
            break;
        case 2:
        case 3:
        case 4:
            size = -static_cast<int32_t>(m_rng.Below(200));
            break;
        default:
            *ordinary = true;
            return 1 + static_cast<int32_t>(m_rng.Below(120));
    }
    *huge = size > 200;
    return size;
}

// Four draws in six are small: Below(41) gives 0 to 40, shifted to -20 to 20.
int32_t RecordGenerator::MakeShadow(bool* small) {
    *small = false;
    switch (m_rng.Below(6)) {
        case 0:
            return Extreme();
        case 1:
            return static_cast<int32_t>(m_rng.Next());
        default:
            *small = true;
            return static_cast<int32_t>(m_rng.Below(41)) - 20;
    }
}

void RecordGenerator::Next(FuzzCase* c) {
    *c = FuzzCase();
    TextSettings& s = c->settings;
    memset(&s, 0, sizeof(s));
    s.cbSize = m_rng.OneIn(10) ? m_rng.Next() : sizeof(TextSettings);

    bool printable = false, knownFace = false, ordinarySize = false, hugeSize = false, smallX = false, smallY = false;
    // Comes before MakeText, which needs hugeSize to keep the text to two characters at most.
    s.nFontSize = MakeSize(&ordinarySize, &hugeSize);
    MakeText(c, hugeSize, &printable);
    MakeFace(c, &knownFace);
    const bool faceFull = s.szFaceName[31] != 0;
    s.nFontStyle = m_rng.OneIn(2) ? static_cast<int32_t>(m_rng.Below(4)) : static_cast<int32_t>(m_rng.Next());
    s.crTextColor = m_rng.Next();
    s.nOption1 = m_rng.OneIn(2) ? 0 : static_cast<int32_t>(m_rng.Next());
    s.nOption2 = m_rng.OneIn(2) ? 0 : static_cast<int32_t>(m_rng.Next());
    s.nShadowPercent = m_rng.OneIn(4) ? Extreme() : static_cast<int32_t>(m_rng.Below(101));
    s.nShadowX = MakeShadow(&smallX);
    s.nShadowY = MakeShadow(&smallY);
    s.nOption3 = m_rng.OneIn(2) ? 0 : static_cast<int32_t>(m_rng.Next());

    static const int odd[] = {0, 1, 16, 32, -24, 48, 4, 7, INT_MIN, INT_MAX};
    // 0 to 8 gives 24, 9 to 17 gives 8, and 18 or 19 takes an entry from the list, so 24 and 8
    // each get at least 45 cases in 100.
    const uint32_t d = m_rng.Below(20);
    c->depth = d < 9 ? 24 : d < 18 ? 8 : odd[m_rng.Below(sizeof(odd) / sizeof(odd[0]))];
    // One draw governs both coordinates: either both lie in -2000 to 1999 or both are extremes.
    const bool smallAnchor = !m_rng.OneIn(8);
    c->x = smallAnchor ? static_cast<int>(m_rng.Below(4000)) - 2000 : Extreme();
    c->y = smallAnchor ? static_cast<int>(m_rng.Below(4000)) - 2000 : Extreme();
    c->engineValue = m_rng.OneIn(2) ? 0 : static_cast<int>(m_rng.Next());

    c->plain =
        printable && knownFace && ordinarySize && smallX && smallY && smallAnchor && (c->depth == 24 || c->depth == 8);
    // The inner Format's temporary string lives until the whole statement ends, so its c_str() is
    // still valid while the outer call reads it.
    c->summary = Format(
        "text %s, face %s, size %ld, colour 0x%08lx, shadow %ld%% (%ld, %ld), anchor (%d, %d), depth %d",
        c->textNull ? "null" : Format("%u chars", static_cast<unsigned>(c->text.size())).c_str(),
        faceFull    ? "32 chars unterminated"
        : knownFace ? "known"
                    : "odd",
        static_cast<long>(s.nFontSize), static_cast<unsigned long>(s.crTextColor), static_cast<long>(s.nShadowPercent),
        static_cast<long>(s.nShadowX), static_cast<long>(s.nShadowY), c->x, c->y, c->depth);
}
