// The faces installed on the system, each with its names and the characters
// it covers, so that fallback can take the face that has a word and a face
// can be asked for by any of the names a font list shows.
//
// Made once per process: each outline face GDI enumerates is opened at a
// small size and its 'cmap' is read by HarfBuzz (hb_face_collect_unicodes),
// its 'name' table gives the typographic family (name ID 16) and the full
// name (ID 4). The result is kept in a cache file under the user's local
// application data folder, with the names, sizes and write times of the
// font files the system lists (the registry's Fonts keys and the Fonts
// folder) as its key: a later process reads the file instead of the fonts,
// and any added, removed or changed font file (or another build of the
// engine) makes it read the fonts again. Single-threaded, like the text
// objects that use it.
#pragma once

#include <windows.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kytext {

// Sorted, disjoint, inclusive ranges of code points.
using CodepointRanges = std::vector<std::pair<uint32_t, uint32_t>>;

bool RangesHave(const CodepointRanges& ranges, uint32_t codepoint);

// The characters the font selected into `dc` maps to a glyph, read from its
// 'cmap' by HarfBuzz; empty when it has no readable map.
CodepointRanges ReadCoverage(HDC dc);

struct CatalogueFace {
    std::wstring family;       // GDI's family name: what CreateFontW takes
    std::wstring typographic;  // the typographic family (name ID 16); empty when the font has none
    std::wstring full;         // the full name of its regular style (name ID 4)
    bool serif = false;        // a serif design (by name, or GDI's roman family)
    std::shared_ptr<const CodepointRanges> coverage;
};

class FaceCatalogue {
public:
    // The catalogue, made on first use. Shared: a holder keeps the one it
    // got when Reload makes another. Never null.
    static std::shared_ptr<const FaceCatalogue> Current();
    // Makes the catalogue again: from the cache file when the font files
    // are those it was written for, else from the fonts.
    static std::shared_ptr<const FaceCatalogue> Reload();

    const std::vector<CatalogueFace>& Faces() const { return m_faces; }
    // The face whose family, typographic family or full name is `name`
    // (case ignored); a full name of another style ("... Bold Italic") sets
    // `style`'s bold (1) and italic (2) bits. -1 when none is.
    int Find(const std::wstring& name, int* style) const;
    // The face of GDI family `family`, -1 when none.
    int FindFamily(const std::wstring& family) const;

    bool FromCache() const { return m_fromCache; }
    double Milliseconds() const { return m_milliseconds; }
    double KeyMilliseconds() const { return m_keyMilliseconds; }  // the part spent on the files' key
    size_t FontFiles() const { return m_fontFiles; }
    const std::wstring& CachePath() const { return m_cachePath; }

private:
    void Make();
    bool ReadCache(const std::wstring& key);
    void WriteCache(const std::wstring& key) const;
    void ReadFonts();

    std::vector<CatalogueFace> m_faces;
    bool m_fromCache = false;
    double m_milliseconds = 0;
    double m_keyMilliseconds = 0;
    size_t m_fontFiles = 0;
    std::wstring m_cachePath;
};

}  // namespace kytext
