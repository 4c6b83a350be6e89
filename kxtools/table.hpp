// Tables of text as the tools print them: kxtrace's summary after a run,
// kxreport's tables.  Aligned for people (the first column left, the others
// right, two blanks between), and the same rows as CSV or JSON for scripts.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kxtools {

struct Column {
    std::string title;
    // The least width, blanks before the text included.
    size_t minWidth = 0;
    // Its cells are numbers: right-aligned, and unquoted in JSON (null where
    // a cell holds none).
    bool number = true;
};

// What a first-column text too long for its column does.
enum class LongNames {
    kOwnLine,    // stands whole on a line of its own, the row's other cells on the next
    kShortened,  // is shortened in the middle ("std::map<...>::fi...ed(int) const")
};

struct TableLayout {
    // The first column's width: its longest text and two blanks, within these.
    size_t nameMinWidth = 0;
    size_t nameMaxWidth = static_cast<size_t>(-1);
    LongNames longNames = LongNames::kShortened;
    // The width of a line, at most (the terminal's); 0: no limit.  The first
    // column gives up room for it, down to nameMinWidth.
    size_t lineWidth = 0;
    // Columns that do not fit the line even with the first column at its
    // least are written as several tables one under the other, each with
    // the first column and as many of the others as fit.
    bool splitColumns = false;
};

class TextTable {
public:
    explicit TextTable(std::vector<Column> theColumns) : _columns(std::move(theColumns)) {}

    // A row: a cell per column (fewer: the rest empty).
    void add(std::vector<std::string> cells);
    size_t rows() const { return _rows.size(); }
    const std::vector<Column>& columns() const { return _columns; }

    // The heading and the rows, aligned; control characters written out
    // ("\n", "\x1b"), long first-column texts shortened apart from each other.
    std::string text(const TableLayout& layout) const;
    // The titles and the rows as comma-separated values (RFC 4180 quoting, UTF-8).
    std::string csv() const;
    // An array of objects, one per row, keyed by the titles.
    std::string json(const std::string& indent = "") const;

private:
    // The columns from..to of the others, after the first column.
    TextTable columnsPart(size_t from, size_t to) const;
    std::string blocksText(const TableLayout& layout, const std::vector<size_t>& widths, size_t wantedNameWidth) const;
    TextTable withControlsEscaped() const;
    std::vector<Column> _columns;
    std::vector<std::vector<std::string>> _rows;
};

// The text (Windows-1252, as the trace holds names) at most `width`
// characters long: its start and end with "..." between them.
std::string shortenedInMiddle(const std::string& text, size_t width);
// The text as lines at most `width` characters long (0: one line), broken
// at blanks (a word longer than a line stands alone on its line), each line
// ending in a newline.
std::string wrappedText(const std::string& text, size_t width);
// A JSON string of the bytes of Windows-1252 (CSV and JSON are UTF-8).
std::string jsonQuoted(const std::string& text);
// The columns a line may fill on the terminal of standard output (on a
// Windows console one less than its width); 0 when it is none.
size_t terminalWidth();

}  // namespace kxtools
