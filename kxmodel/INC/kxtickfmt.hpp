// Tick counts as text in ticks, seconds, milliseconds or microseconds for a
// given counter frequency.
#pragma once

#include <cstdint>
#include <string>

#include "kxclock.hpp"

class kxTickCountFormat {
public:
    enum FormatTypes : uint8_t { NONE = 0, TICKS = 1, SECONDS = 2, MICROSECONDS = 3, MILLISECONDS = 4 };

    // Ticks alone, without labels.  The frequency (ticks per second) must be
    // positive.
    explicit kxTickCountFormat(TTickCount frequency);

    kxTickCountFormat& setUnits(FormatTypes units);
    kxTickCountFormat& setParenthesizedUnits(FormatTypes units);
    kxTickCountFormat& setAppendLabels(bool appendLabels);

    static kxTickCountFormat getInstance(TTickCount frequency);
    // Milliseconds alone.
    static kxTickCountFormat getInstanceForTableRows(TTickCount frequency);
    // Ticks with labels, then milliseconds in parentheses.
    static kxTickCountFormat getInstanceForDumps(TTickCount frequency);

    std::string format(TTickCount ticks) const;
    // theString, then the value; thePosition has no effect.
    std::string format(TTickCount ticks, const std::string& theString, int32_t thePosition) const;

    // Rounded to the nearest microsecond; the full 64-bit range without
    // overflow (results beyond it saturate).
    TTickCount tickCountToMicroseconds(TTickCount ticks) const;
    double tickCountToMilliseconds(TTickCount ticks) const;
    // Whole milliseconds in seconds.
    double tickCountToSeconds(TTickCount ticks) const;

    TTickCount frequency() const { return _frequency; }
    FormatTypes units() const { return _units; }
    FormatTypes parenthesizedUnits() const { return _parenthesizedUnits; }
    bool appendLabels() const { return _appendLabels; }

private:
    void appendUnit(std::string& text, TTickCount ticks, FormatTypes units) const;

    TTickCount _frequency;
    FormatTypes _units = TICKS;
    FormatTypes _parenthesizedUnits = NONE;
    bool _appendLabels = false;
};
