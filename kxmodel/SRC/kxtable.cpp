/*
 * Formats plain-text tables and writes them line by line through kxDebug::write. kxColumnFormat
 * turns option bits into a column's justification, data format, truncation and totalling, and
 * builds its heading and underline once in the constructor. kxTableFormat keeps the columns in
 * order, with a fixed gap between neighbours. kxTableWriter writes a table: writeHeading resets
 * the totals and row count, each row is filled cell by cell with setNextColumn or tabToColumn and
 * then sent with writeRow, and writeFooting writes the sums of the columns marked kTotalByColumn.
 */
#include "kxtable.hpp"

#include <algorithm>

#include "kxdebug.hpp"
#include "kxintmath.hpp"
#include "platform/exception.hpp"

namespace {

// Empty text passes, because nothing in it falls outside the set.
bool consistsOf(const std::string& text, const char* characters) {
    return text.find_first_not_of(characters) == std::string::npos;
}

// Only plain digits pass: no sign, decimal point or separator, so "1,000" fails.
bool isDecimalDigits(const std::string& text) { return !text.empty() && consistsOf(text, "0123456789"); }

// The digits of a decimal number of any length in upper-case hexadecimal.
std::string decimalToHex(const std::string& digits) {
    // Converts by repeated long division of the decimal string by 16, each remainder giving the
    // next hex digit from the right, so numbers longer than 64 bits work too. "255" gives 15
    // remainder 15 ("F"), then 0 remainder 15 ("FF"), then stops.
    static const char kHexDigits[] = "0123456789ABCDEF";
    std::string number = digits;
    std::string hex;
    while (true) {
        // Leading zeros, including those left by the quotient, are stripped each round; all zeros
        // ends the loop, and an empty result becomes "0".
        size_t first = number.find_first_not_of('0');
        if (first == std::string::npos) break;
        number.erase(0, first);
        // One long division by 16.
        std::string quotient;
        unsigned remainder = 0;
        for (char c : number) {
            unsigned value = remainder * 10 + static_cast<unsigned>(c - '0');
            quotient += static_cast<char>('0' + value / 16);
            remainder = value % 16;
        }
        hex.insert(hex.begin(), kHexDigits[remainder]);
        number = quotient;
    }
    return hex.empty() ? "0" : hex;
}

// Blanks around text to width characters; an odd blank goes to the right.
std::string centered(const std::string& text, size_t width) {
    // Text at least as wide as the column comes back unchanged. "ab" at width 5 gets 1 blank on
    // the left and 2 on the right.
    if (text.size() >= width) return text;
    size_t left = (width - text.size()) / 2;
    return std::string(left, ' ') + text + std::string(width - text.size() - left, ' ');
}

}  // namespace

// ---------------------------------------------------------------------------
// kxColumnFormat

kxColumnFormat::kxColumnFormat(const std::string& theHeading, uint32_t theWidth, Options theOptions)
    : _heading(theHeading), _width(theWidth) {
    KX_ASSERT_PARAMETER(theWidth > 0);
    // The first of left, right and center that is set wins; none of them leaves the choice to each
    // cell's data.
    if (theOptions & kJustLeft)
        _justification = kLeft;
    else if (theOptions & kJustRight)
        _justification = kRight;
    else if (theOptions & kJustCenter)
        _justification = kCenter;
    else
        _justification = kDetermineByData;

    // Characters unless decimal or hexadecimal is asked for alone
    // (characters win).
    _format = kCharacter;
    if (!(theOptions & kFmtChar)) {
        if (theOptions & kFmtDec)
            _format = kDecimal;
        else if (theOptions & kFmtHex)
            _format = kHexadecimal;
    }

    // Without kTruncNone, data is cut to the column width; with it, a long cell widens its own row
    // instead.
    _truncation = (theOptions & kTruncNone) ? kNone : kColumnWidth;
    _totalByColumn = theOptions & kTotalByColumn;

    // A heading longer than the column is cut; otherwise it is centered, so "Calls" at width 9
    // becomes "  Calls  ".
    _formattedHeading = _heading.size() > _width ? _heading.substr(0, _width) : centered(_heading, _width);
    _line = std::string(_width, '-');
}

std::string kxColumnFormat::formattedData(const std::string& theData) const {
    TJustification justification = _justification;
    // Cells of only digits, points and commas, or empty cells, go right; all others go left.
    if (justification == kDetermineByData) justification = consistsOf(theData, "0123456789.,") ? kRight : kLeft;

    std::string data = theData;
    // The hex field leaves room for "0x" and holds at most 8 digits, and a longer number keeps its
    // low digits. At width 6, "255" becomes "0x00FF"; at width 4, "4096" (hex 1000) becomes
    // "0x00".
    if (_format == kHexadecimal && isDecimalDigits(data)) {
        const size_t digits = _width < 2 ? 8 : std::min<size_t>(8, _width - 2);
        std::string hex = decimalToHex(data);
        if (hex.size() < digits)
            hex.insert(0, digits - hex.size(), '0');
        else
            hex.erase(0, hex.size() - digits);
        data = "0x" + hex;
    }

    // The length is kept from before truncation so that a cut can be detected below.
    const size_t dataLength = data.size();
    size_t target = _width;
    if (_truncation == kColumnWidth) {
        if (data.size() > _width) data.resize(_width);
    } else if (dataLength > target) {
        target = dataLength;
    }

    const size_t padding = target - data.size();
    switch (justification) {
        case kLeft: data.append(padding, ' '); break;
        case kRight: data.insert(0, padding, ' '); break;
        case kCenter: data = centered(data, target); break;
        // Only reachable if the justification holds a value outside the four set by the
        // constructor, since kDetermineByData was resolved above.
        default:
            KX_THROW(IException("'justification' has an unexpected value: " +
                                    kxIntegerMath::asDecimalString(static_cast<uint32_t>(justification)),
                                0, IException::unrecoverable));
    }

    // A cut cell ends in up to three dots: "abcdefg" at width 5 becomes "ab...".
    if (dataLength > data.size()) {
        const size_t marker = std::min<size_t>(3, data.size());
        data.replace(data.size() - marker, marker, std::string("...", marker));
    }
    return data;
}

// ---------------------------------------------------------------------------
// kxTableFormat

kxTableFormat::kxTableFormat(uint32_t theColumnGapWidth)
    : _columnGapWidth(theColumnGapWidth), _columnGap(theColumnGapWidth, ' ') {
    _columns.reserve(100);
}

// Positions count from 1; 0 or a position past the last column fails the assertion.
const kxColumnFormat& kxTableFormat::elementAtPosition(uint32_t position) const {
    KX_ASSERT_PARAMETER(position >= 1 && position <= _columns.size());
    return _columns[position - 1];
}

// Every column but the last is followed by the gap, so lines do not end in blanks.
std::string kxTableFormat::columnGap(uint32_t column) const {
    return column < numberOfElements() ? _columnGap : std::string();
}

// The empty case returns early because numberOfElements() - 1 would wrap. Columns of 10, 8 and 6
// with a gap of 2 give 28.
uint32_t kxTableFormat::width() const {
    if (_columns.empty()) return 0;
    uint32_t total = _columnGapWidth * (numberOfElements() - 1);
    for (const kxColumnFormat& column : _columns) total += column.width();
    return total;
}

// ---------------------------------------------------------------------------
// kxTableWriter

const char* const kxTableWriter::kTextTotals = "Totals";

kxTableWriter::kxTableWriter(const kxTableFormat& theTableFormat)
    : _tableFormat(theTableFormat), _columnTotals(theTableFormat.numberOfElements(), 0) {}

void kxTableWriter::writeLine(bool underline) const {
    std::string text;
    for (uint32_t i = 1; i <= _tableFormat.numberOfElements(); ++i) {
        const kxColumnFormat& column = _tableFormat.elementAtPosition(i);
        text += (underline ? column.line() : column.formattedHeading()) + _tableFormat.columnGap(i);
    }
    kxDebug::write(text + "\n");
}

// Clears the totals and the row count, so each table written after a heading sums only its own
// rows.
void kxTableWriter::writeHeading() {
    _currentUserRowNumber = 0;
    for (uint32_t& total : _columnTotals) total = 0;
    writeLine(false);
    writeLine(true);
}

// Fills the next unfilled cell. In a totalled column, plain decimal text is parsed and added:
// cells "12" and "30" give a total of 42.
kxTableWriter& kxTableWriter::setNextColumn(const std::string& theText) {
    const uint32_t columnNumber = static_cast<uint32_t>(_columnData.size()) + 1;
    KX_ASSERT_PARAMETER(columnNumber <= _tableFormat.numberOfElements());
    if (columnNumber <= _columnTotals.size() && _tableFormat.elementAtPosition(columnNumber).totalByColumn() &&
        isDecimalDigits(theText)) {
        uint32_t value = 0;
        for (char c : theText) value = value * 10 + static_cast<uint32_t>(c - '0');  // wraps like the total
        _columnTotals[columnNumber - 1] += value;
    }
    _columnData.push_back(theText);
    return *this;
}

// Pads with empty cells up to column n - 1 so that the next setNextColumn fills column n; if that
// column is already reached or passed, nothing changes.
kxTableWriter& kxTableWriter::tabToColumn(uint32_t n) {
    while (_columnData.size() + 1 < n) setNextColumn(std::string());
    return *this;
}

// Only the cells that were set are formatted, so a row with fewer cells prints shorter. Clearing
// the cells afterwards makes the next setNextColumn start again at column 1.
void kxTableWriter::writeRow() {
    if (_columnData.size() > _tableFormat.numberOfElements())
        KX_THROW(IInvalidRequest(
            IException::assertionText("_columnData.numberOfElements() <= _tableFormat.numberOfElements()"), 0,
            IException::recoverable));
    ++_currentUserRowNumber;
    std::string text;
    for (uint32_t i = 1; i <= _columnData.size(); ++i)
        text += _tableFormat.elementAtPosition(i).formattedData(_columnData[i - 1]) + _tableFormat.columnGap(i);
    kxDebug::write(text + "\n");
    _columnData.clear();
}

// Cells must not be pending, because the totals row is appended to them. "Totals" goes in column 1
// unless that column is itself totalled.
void kxTableWriter::writeFooting() {
    writeLine(true);
    for (uint32_t i = 1; i <= _tableFormat.numberOfElements(); ++i) {
        if (i <= _columnTotals.size() && _tableFormat.elementAtPosition(i).totalByColumn())
            setNextColumn(kxIntegerMath::asDecimalString(_columnTotals[i - 1]));
        else
            setNextColumn(i == 1 ? kTextTotals : "");
    }
    writeRow();
}

// Each separator spans the whole table width, gaps included: 28 characters for the example table
// above.
void kxTableWriter::writeSeparator(char c) const { kxDebug::write(std::string(_tableFormat.width(), c) + "\n"); }
void kxTableWriter::writeThinSeparatorLine() const { writeSeparator('-'); }
void kxTableWriter::writeMediumSeparatorLine() const { writeSeparator('='); }
void kxTableWriter::writeThickSeparatorLine() const { writeSeparator('*'); }
