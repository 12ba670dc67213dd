// Generated settings records for the robustness run: reproducible from a
// seed (xorshift32), they mix the odd values a host may hand over: empty,
// null, long and very long texts, lone surrogates, control characters and
// line break mixes; face names that fill all 32 characters with no
// terminator; zero, negative and huge sizes; colours with byte 3 set;
// shadow offsets at the integer extremes; random option values and depths.
#pragma once

#include <stdint.h>

#include <string>

#include "platform/VelAddText.h"

class XorShift32 {
public:
    explicit XorShift32(uint32_t seed) : m_state(seed ? seed : 0x9E3779B9u) {}
    uint32_t Next() {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 17;
        m_state ^= m_state << 5;
        return m_state;
    }
    // 0 .. n-1
    uint32_t Below(uint32_t n) { return n ? Next() % n : 0; }
    bool OneIn(uint32_t n) { return Below(n) == 0; }

private:
    uint32_t m_state;
};

struct FuzzCase {
    TextSettings settings;  // pszText is set by the caller, from `text`
    bool textNull = false;
    std::wstring text;
    int x = 0;
    int y = 0;
    int engineValue = 0;
    int depth = 24;
    // A record any engine renders: a known face, a size of 1 to 120, a short
    // printable text, a small shadow and a depth of 24 or 8.
    bool plain = false;
    std::string summary;  // one line, for reports
};

// The longest text a case holds, in characters.
const size_t kLongestFuzzText = 100000;

class RecordGenerator {
public:
    explicit RecordGenerator(uint32_t seed) : m_rng(seed) {}
    void Next(FuzzCase* out);

private:
    void MakeText(FuzzCase* c, bool hugeSize, bool* printable);
    void MakeFace(FuzzCase* c, bool* known);
    int32_t MakeSize(bool* ordinary, bool* huge);
    int32_t MakeShadow(bool* small);
    int32_t Extreme();
    wchar_t OddCharacter();

    XorShift32 m_rng;
};
