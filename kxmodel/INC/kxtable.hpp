// Fixed-width text tables for the diagnostic dumps: columns with their own
// justification, number format and truncation, written to the log.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The options of a column: a pair of 32-bit flag words; the second is 0 for
// every option here.
class kxColumnFormatOptions {
public:
    constexpr explicit kxColumnFormatOptions(uint32_t first = 0, uint32_t second = 0)
        : _first(first), _second(second) {}
    constexpr kxColumnFormatOptions operator|(const kxColumnFormatOptions& other) const {
        return kxColumnFormatOptions(_first | other._first, _second | other._second);
    }
    // Whether the two share a bit in either word.
    constexpr bool operator&(const kxColumnFormatOptions& other) const {
        return (_first & other._first) != 0 || (_second & other._second) != 0;
    }

private:
    uint32_t _first;
    uint32_t _second;
};

class kxColumnFormat {
public:
    using Options = kxColumnFormatOptions;

    static constexpr Options kJustLeft{0x1};
    static constexpr Options kJustRight{0x2};
    static constexpr Options kJustCenter{0x4};
    static constexpr Options kJustDetermineByData{0x8};  // right for numbers, else left
    static constexpr Options kFmtChar{0x10};
    static constexpr Options kFmtDec{0x20};
    static constexpr Options kFmtHex{0x40};             // decimal digits shown as hexadecimal
    static constexpr Options kTruncNone{0x80};          // long data widens the column
    static constexpr Options kTruncColumnWidth{0x100};  // long data is cut, with "..."
    static constexpr Options kTotalByColumn{0x200};
    static constexpr Options kDefaultOptions{0x8 | 0x10 | 0x100};

    enum TJustification : uint8_t { kLeft = 0, kRight = 1, kCenter = 2, kDetermineByData = 3 };
    enum TFormat : uint8_t { kCharacter = 0, kDecimal = 1, kHexadecimal = 2 };
    enum TTruncation : uint8_t { kNone = 0, kColumnWidth = 1 };

    // theWidth must be greater than 0.
    kxColumnFormat(const std::string& theHeading, uint32_t theWidth, Options theOptions = kDefaultOptions);

    const std::string& heading() const { return _heading; }
    const std::string& formattedHeading() const { return _formattedHeading; }
    const std::string& line() const { return _line; }
    uint32_t width() const { return _width; }
    bool totalByColumn() const { return _totalByColumn; }
    TJustification justification() const { return _justification; }
    TFormat format() const { return _format; }
    TTruncation truncation() const { return _truncation; }

    // The data fitted to the column.
    std::string formattedData(const std::string& theData) const;

private:
    std::string _heading;
    std::string _formattedHeading;
    std::string _line;
    uint32_t _width;
    TJustification _justification;
    TFormat _format;
    TTruncation _truncation;
    bool _totalByColumn;
};

// The columns of a table (numbered from 1 in the order added) and the gap
// between them.
class kxTableFormat {
public:
    explicit kxTableFormat(uint32_t theColumnGapWidth);

    void add(const kxColumnFormat& column) { _columns.push_back(column); }
    uint32_t numberOfElements() const { return static_cast<uint32_t>(_columns.size()); }
    // Column 1 ... numberOfElements().
    const kxColumnFormat& elementAtPosition(uint32_t position) const;

    // The gap after the column; the last column has none.
    std::string columnGap(uint32_t column) const;
    // The sum of the widths and the gaps.
    uint32_t width() const;

private:
    uint32_t _columnGapWidth;
    std::string _columnGap;
    std::vector<kxColumnFormat> _columns;
};

// Writes a table to the log: a heading, rows filled column by column,
// optional totals with a footing, and separator lines.  The format must
// outlive the writer; the columns it has at construction can be totalled.
class kxTableWriter {
public:
    static const char* const kTextTotals;

    explicit kxTableWriter(const kxTableFormat& theTableFormat);

    // Starts a new table (row number and totals 0): the headings and their
    // underlines.
    void writeHeading();
    // The next column's text of the current row.
    kxTableWriter& setNextColumn(const std::string& theText);
    // Empty texts until the next setNextColumn fills column n.
    kxTableWriter& tabToColumn(uint32_t n);
    void writeRow();
    // The underlines, then a row of the totals.
    void writeFooting();
    void writeThinSeparatorLine() const;
    void writeMediumSeparatorLine() const;
    void writeThickSeparatorLine() const;

    uint32_t currentUserRowNumber() const { return _currentUserRowNumber; }

private:
    void writeLine(bool underline) const;
    void writeSeparator(char c) const;

    const kxTableFormat& _tableFormat;
    uint32_t _currentUserRowNumber = 0;
    std::vector<std::string> _columnData;
    std::vector<uint32_t> _columnTotals;
};
