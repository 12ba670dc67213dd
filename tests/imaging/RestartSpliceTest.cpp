// A photo with a restart interval spliced: the intervals the text does not
// touch are the photo's bytes as they are, the touched ones decode to the
// blocks the coefficient way composes, every other block is the photo's
// own, the file keeps the interval and numbers its markers RST0 to RST7 in
// turn, and decodes with no warning. A damaged marker sequence is not
// spliced at all.
#include <stdint.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/jpeg/JpegLossless.h"
#include "imaging/jpeg/JpegSplice.h"
#include "imaging/photo/PhotoImage.h"
#include "tests/imaging/TestPhotos.h"

namespace {

// A JPEG's scan cut at its restart markers: the restart interval its DRI
// segment gives (0 for none), the bytes of each interval (stuffed, as in
// the file) and the number of each marker.
struct Scan {
    int interval = 0;
    std::vector<std::string> intervals;
    std::vector<int> markers;
};

bool CutScan(const std::string& jpeg, Scan* scan) {
    size_t i = 2;
    while (i + 4 <= jpeg.size()) {
        if (uint8_t(jpeg[i]) != 0xFF) {
            return false;
        }
        int m = uint8_t(jpeg[i + 1]);
        size_t len = size_t(uint8_t(jpeg[i + 2])) << 8 | uint8_t(jpeg[i + 3]);
        if (m == 0xDD && len == 4) {
            scan->interval = uint8_t(jpeg[i + 4]) << 8 | uint8_t(jpeg[i + 5]);
        }
        i += 2 + len;
        if (m == 0xDA) {
            break;
        }
    }
    std::string current;
    for (; i + 1 < jpeg.size(); ++i) {
        uint8_t b = uint8_t(jpeg[i]);
        uint8_t next = uint8_t(jpeg[i + 1]);
        if (b != 0xFF || next == 0x00) {
            current += char(b);
            if (b == 0xFF) {
                current += char(next);
                ++i;
            }
            continue;
        }
        scan->intervals.push_back(current);
        current.clear();
        if (next == 0xD9) {
            return true;
        }
        if (next < 0xD0 || next > 0xD7) {
            return false;
        }
        scan->markers.push_back(next - 0xD0);
        ++i;
    }
    return false;
}

struct Kind {
    const char* name;
    int h, v;  // luma's sampling over chroma's
    bool grey;
    int restartMcus;  // or, when 0, restartRows
    int restartRows;
};

// Sides that are no whole number of MCUs, so the intervals do not fall on
// rows and the last one is short.
const int kWidth = 203;
const int kHeight = 141;

const Kind kKinds[] = {
    {"4:2:0, every MCU", 2, 2, false, 1, 0},
    {"4:2:0, every MCU row", 2, 2, false, 0, 1},
    {"4:2:0, every 7 MCUs", 2, 2, false, 7, 0},
    {"4:2:2, every 5 MCUs", 2, 1, false, 5, 0},
    {"4:4:4, every 7 MCUs", 1, 1, false, 7, 0},
    {"4:4:4, every MCU", 1, 1, false, 1, 0},
    {"4:4:4, every 2 MCU rows", 1, 1, false, 0, 2},
    {"grey, every 7 MCUs", 1, 1, true, 7, 0},
    {"grey, every MCU row", 1, 1, true, 0, 1},
};

// A text of 26x10 visible pixels centred on the anchor.
TextOverlay CentredText() { return MakeOverlay(30, 14, PhotoRect{-15, -7, 15, 7}); }

struct Place {
    const char* name;
    int x, y;  // the anchor; INT32_MIN for where an interval starts mid-picture
};
const Place kPlaces[] = {
    {"the top-left corner", 8, 4},
    {"the centre", kWidth / 2, kHeight / 2},
    {"across an interval's start", INT32_MIN, INT32_MIN},
    {"on the last MCU", kWidth - 6, kHeight - 4},
};

TEST(RestartSplice, OnlyTheTouchedIntervalsAreWrittenAgainAndTheMarkersKeepTheirTurn) {
    const TextOverlay overlay = CentredText();
    RgbPhoto picture = MakeSamplePhoto(kWidth, kHeight);
    for (const Kind& kind : kKinds) {
        std::string photo =
            LibjpegRestartFile(picture, 88, kind.restartMcus, kind.restartRows, kind.h, kind.v, kind.grey);
        ASSERT_FALSE(photo.empty()) << kind.name;
        Scan before;
        ASSERT_TRUE(CutScan(photo, &before)) << kind.name;
        ASSERT_GT(before.interval, 0) << kind.name;
        std::vector<PlaneBlocks> photoBlocks;
        int maxH = 1, maxV = 1;
        ASSERT_TRUE(ReadBlocks(photo, &photoBlocks, &maxH, &maxV)) << kind.name;
        const int mcuW = kind.grey ? 8 : 8 * kind.h;
        const int mcuH = kind.grey ? 8 : 8 * kind.v;
        const int64_t across = (kWidth + mcuW - 1) / mcuW;
        const int64_t mcus = across * ((kHeight + mcuH - 1) / mcuH);
        const int64_t interval = before.interval;
        ASSERT_EQ(int64_t(before.intervals.size()), (mcus + interval - 1) / interval) << kind.name;

        for (const Place& place : kPlaces) {
            SCOPED_TRACE(std::string(kind.name) + ", " + place.name);
            int ax = place.x, ay = place.y;
            if (ax == INT32_MIN) {
                // The first MCU of an interval in the middle of the picture,
                // the text over its top-left corner.
                int64_t mcu = (mcus / 2 + interval - 1) / interval * interval;
                ax = int(mcu % across) * mcuW;
                ay = int(mcu / across) * mcuH;
            }
            const uint8_t* data = reinterpret_cast<const uint8_t*>(photo.data());
            JpegBlockComposer splicer;
            ASSERT_TRUE(splicer.Open(data, photo.size()).Ok());
            Status prepared = splicer.PrepareSplice();
            ASSERT_TRUE(prepared.Ok()) << prepared.Message();
            Placement placement;
            SpliceResult spliced;
            Status done = splicer.Splice(overlay, ax, ay, &placement, &spliced);
            ASSERT_TRUE(done.Ok()) << done.Message();
            ASSERT_GT(spliced.blocksChanged, 0);

            // The coefficient way composes the same blocks.
            JpegBlockComposer composer;
            ASSERT_TRUE(composer.Open(data, photo.size()).Ok());
            ASSERT_TRUE(composer.ReadCoefficients().Ok());
            ASSERT_TRUE(composer.Compose(overlay, ax, ay, &placement).Ok());
            std::string reference;
            ASSERT_TRUE(composer.Write(2, &reference).Ok());

            std::string why;
            EXPECT_TRUE(DecodesCleanly(spliced.file, &why)) << why;
            std::vector<PlaneBlocks> got, want;
            int h = 1, v = 1;
            ASSERT_TRUE(ReadBlocks(spliced.file, &got, &h, &v));
            ASSERT_TRUE(ReadBlocks(reference, &want, &h, &v));
            ASSERT_EQ(got.size(), photoBlocks.size());

            // The MCUs under the text's visible pixels.
            int64_t x0, y0, x1, y1;
            ASSERT_TRUE(VisibleTextBounds(overlay, int64_t(ax) + overlay.rect.left, int64_t(ay) + overlay.rect.top,
                                          kWidth, kHeight, &x0, &y0, &x1, &y1));
            auto touched = [&](int64_t mx, int64_t my) {
                return mx >= x0 / mcuW && mx < (x1 + mcuW - 1) / mcuW && my >= y0 / mcuH &&
                       my < (y1 + mcuH - 1) / mcuH;
            };
            std::set<int64_t> touchedIntervals;
            int outside = 0, wrong = 0, changedInside = 0;
            for (size_t c = 0; c < got.size(); ++c) {
                const PlaneBlocks& p = photoBlocks[c];
                int perX = kind.grey ? 1 : p.h, perY = kind.grey ? 1 : p.v;  // the plane's blocks in an MCU
                for (int by = 0; by < p.heightInBlocks; ++by) {
                    for (int bx = 0; bx < p.widthInBlocks; ++bx) {
                        int64_t mx = bx / perX, my = by / perY;
                        size_t at = (size_t(by) * p.widthInBlocks + bx) * 64;
                        bool same = memcmp(&got[c].coef[at], &p.coef[at], 64 * sizeof(int16_t)) == 0;
                        wrong += memcmp(&got[c].coef[at], &want[c].coef[at], 64 * sizeof(int16_t)) != 0;
                        if (mx >= across || !touched(mx, my)) {
                            outside += !same;
                        } else {
                            changedInside += !same;
                            touchedIntervals.insert((my * across + mx) / interval);
                        }
                    }
                }
            }
            EXPECT_EQ(outside, 0) << "blocks away from the text changed";
            EXPECT_EQ(wrong, 0) << "blocks other than the coefficient way's";
            EXPECT_GT(changedInside, 0);

            // The interval kept, its markers in turn, the untouched
            // intervals byte for byte.
            Scan after;
            ASSERT_TRUE(CutScan(spliced.file, &after));
            EXPECT_EQ(after.interval, before.interval);
            ASSERT_EQ(after.intervals.size(), before.intervals.size());
            ASSERT_EQ(after.markers.size(), before.intervals.size() - 1);
            for (size_t k = 0; k < after.markers.size(); ++k) {
                ASSERT_EQ(after.markers[k], int(k % 8)) << "marker " << k;
            }
            int copied = 0;
            for (size_t j = 0; j < before.intervals.size(); ++j) {
                bool textIn = touchedIntervals.count(int64_t(j)) != 0;
                if (!textIn) {
                    EXPECT_EQ(after.intervals[j], before.intervals[j]) << "interval " << j << " not the photo's";
                    ++copied;
                } else {
                    EXPECT_NE(after.intervals[j], before.intervals[j]) << "interval " << j << " under the text";
                }
            }
            EXPECT_EQ(copied + touchedIntervals.size(), before.intervals.size());
            // Only the touched intervals' MCUs from the first touched one on
            // are coded again.
            int64_t recodable = 0;
            for (int64_t j : touchedIntervals) {
                recodable += std::min(interval, mcus - j * interval);
            }
            EXPECT_LE(spliced.mcusRecoded, recodable);
        }
    }
}

// A small text at every MCU of small photos: wherever a run of coded
// MCUs ends, and whatever bit the copy after it starts on, the file decodes
// cleanly, keeps every block away from the text and numbers its markers in
// turn.
TEST(RestartSplice, TheTextAtEveryMCU) {
    const TextOverlay overlay = MakeOverlay(9, 7, PhotoRect{-4, -3, 5, 4});
    RgbPhoto picture = MakeSamplePhoto(96, 64);
    const Kind kinds[] = {
        {"4:4:4, every 7 MCUs", 1, 1, false, 7, 0},
        {"4:2:0, every 3 MCUs", 2, 2, false, 3, 0},
        {"grey, every 5 MCUs", 1, 1, true, 5, 0},
    };
    for (const Kind& kind : kinds) {
        for (int quality : {60, 97}) {
            std::string photo = LibjpegRestartFile(picture, quality, kind.restartMcus, 0, kind.h, kind.v, kind.grey);
            Scan before;
            ASSERT_TRUE(CutScan(photo, &before));
            const int mcuW = kind.grey ? 8 : 8 * kind.h, mcuH = kind.grey ? 8 : 8 * kind.v;
            int failures = 0;
            for (int y = mcuH / 2; y < picture.height && failures < 3; y += mcuH) {
                for (int x = mcuW / 2; x < picture.width && failures < 3; x += mcuW) {
                    SCOPED_TRACE(std::string(kind.name) + " at quality " + std::to_string(quality) + ", the text at " +
                                 std::to_string(x) + "," + std::to_string(y));
                    JpegBlockComposer composer;
                    ASSERT_TRUE(composer.Open(reinterpret_cast<const uint8_t*>(photo.data()), photo.size()).Ok());
                    ASSERT_TRUE(composer.PrepareSplice().Ok());
                    Placement placement;
                    SpliceResult spliced;
                    ASSERT_TRUE(composer.Splice(overlay, x, y, &placement, &spliced).Ok());
                    std::string wrong = KeptBlocksDiffer(photo, spliced.file, overlay, x, y);
                    Scan after;
                    bool cut = CutScan(spliced.file, &after);
                    bool inTurn = cut && after.markers.size() == before.markers.size();
                    for (size_t k = 0; inTurn && k < after.markers.size(); ++k) {
                        inTurn = after.markers[k] == int(k % 8);
                    }
                    EXPECT_EQ(wrong, "");
                    EXPECT_TRUE(inTurn) << "markers " << after.markers.size() << " of " << before.markers.size();
                    failures += !wrong.empty() || !inTurn;
                }
            }
        }
    }
}

// The photo's scan with its markers changed: each is spliced by no way
// but the full one (NotSuited), never into a file.
TEST(RestartSplice, ADamagedMarkerSequenceIsNotSpliced) {
    RgbPhoto picture = MakeSamplePhoto(kWidth, kHeight);
    const std::string photo = LibjpegRestartFile(picture, 88, 7, 0, 2, 2, false);
    size_t sos = photo.find("\xFF\xDA");
    ASSERT_NE(sos, std::string::npos);
    // The n-th restart marker's offset in the file.
    auto marker = [&](int n) {
        for (size_t i = sos + 2; i + 1 < photo.size(); ++i) {
            if (uint8_t(photo[i]) == 0xFF && uint8_t(photo[i + 1]) >= 0xD0 && uint8_t(photo[i + 1]) <= 0xD7 &&
                n-- == 0) {
                return i;
            }
        }
        return std::string::npos;
    };
    size_t dri = photo.find("\xFF\xDD");
    ASSERT_NE(dri, std::string::npos);
    ASSERT_NE(marker(5), std::string::npos);
    const struct {
        const char* name;
        std::string file;
    } cases[] = {
        {"a marker out of turn", [&] { std::string f = photo; f[marker(3) + 1] = char(0xD5); return f; }()},
        {"two markers swapped", [&] {
             std::string f = photo;
             std::swap(f[marker(2) + 1], f[marker(3) + 1]);
             return f;
         }()},
        {"a marker left out", [&] { std::string f = photo; f.erase(marker(4), 2); return f; }()},
        {"a marker twice", [&] { std::string f = photo; f.insert(marker(4), f.substr(marker(4), 2)); return f; }()},
        {"the last marker left out", [&] {
             std::string f = photo;
             size_t last = 0;
             for (int n = 0; marker(n) != std::string::npos; ++n) {
                 last = marker(n);
             }
             f.erase(last, 2);
             return f;
         }()},
        {"a marker before the end of the picture", [&] {
             std::string f = photo;
             int n = 0;
             while (marker(n) != std::string::npos) {
                 ++n;
             }
             f.insert(f.size() - 2, std::string("\xFF") + char(0xD0 + n % 8));
             return f;
         }()},
        {"a byte more before a marker", [&] { std::string f = photo; f.insert(marker(2), 1, '\x5A'); return f; }()},
        {"a byte less before a marker", [&] { std::string f = photo; f.erase(marker(2) - 1, 1); return f; }()},
        {"markers without a restart interval", [&] { std::string f = photo; f.erase(dri, 6); return f; }()},
    };
    const TextOverlay overlay = CentredText();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.file, photo);
        JpegBlockComposer composer;
        ASSERT_TRUE(composer.Open(reinterpret_cast<const uint8_t*>(c.file.data()), c.file.size()).Ok());
        Status prepared = composer.PrepareSplice();
        EXPECT_EQ(prepared.Kind(), StatusKind::NotSuited) << prepared.Message();
        if (prepared.Ok()) {
            Placement placement;
            SpliceResult result;
            composer.Splice(overlay, 100, 70, &placement, &result);
            EXPECT_TRUE(result.file.empty());
        }
    }
}

}  // namespace
