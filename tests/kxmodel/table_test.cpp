/*
 * Checks kxColumnFormat, which fits one datum or heading into its column width using
 * justification, hexadecimal formatting and a cut marker. Also checks kxTableFormat and
 * kxTableWriter, which join columns with a fixed gap and write headings, rows, separator lines and
 * column totals. The Tables fixture captures the writer's output in a RecordingTrace, and those
 * tests compare trace.written with the expected text. The writer is driven in the order heading,
 * then setNextColumn or tabToColumn and writeRow for each row, then writeFooting.
 */
#include <gtest/gtest.h>

#include "kxtable.hpp"
#include "platform/exception.hpp"
#include "testsupport/platform_doubles.hpp"

using namespace testsupport;
using Col = kxColumnFormat;

namespace {

// Each case formats one datum in a column headed "h". In hexadecimal, width 6 leaves min(8, 6 - 2)
// = 4 digits, so 255 becomes 0x00FF and 65536 (0x10000) keeps only 0000. Data that is not all
// decimal digits, such as "12a", stays text. Centring puts the odd space on the right: width 7
// minus 2 leaves 5, split 2 and 3. With both the left and right bits set, left wins.
TEST(ColumnFormat, FitsDataToTheColumn) {
    struct Case {
        uint32_t width;
        Col::Options options;
        const char* data;
        const char* expected;
    } cases[] = {
        // Default options: numbers right, text left, long data cut with a marker.
        {5, Col::kDefaultOptions, "1234567", "12..."},
        {5, Col::kDefaultOptions, "abcdefgh", "ab..."},
        {5, Col::kDefaultOptions, "42", "   42"},
        {5, Col::kDefaultOptions, "", "     "},
        {5, Col::kDefaultOptions, "abcde", "abcde"},
        {2, Col::kDefaultOptions, "abcd", ".."},
        {1, Col::kDefaultOptions, "ab", "."},
        {4, Col::kTruncNone, "abcdefg", "abcdefg"},
        {4, Col::kTruncNone | Col::kJustRight, "ab", "  ab"},
        // Hexadecimal: decimal digits only, min(8, width - 2) digits.
        {10, Col::kFmtHex, "255", "0x000000FF"},
        {6, Col::kFmtHex, "255", "0x00FF"},
        {6, Col::kFmtHex, "65536", "0x0000"},  // leading digits dropped
        {10, Col::kFmtHex, "12a", "12a       "},
        {12, Col::kFmtHex | Col::kJustLeft, "18446744073709551616", "0x00000000  "},
        {10, Col::kFmtHex, "4294967295", "0xFFFFFFFF"},
        // Justification by the data.
        {8, Col::kDefaultOptions, "1,234.5", " 1,234.5"},
        {8, Col::kDefaultOptions, "-5", "-5      "},
        {6, Col::kJustCenter, "ab", "  ab  "},
        {7, Col::kJustCenter, "ab", "  ab   "},
        {6, Col::kJustLeft | Col::kJustRight, "1", "1     "},
    };
    for (const Case& c : cases) EXPECT_EQ(Col("h", c.width, c.options).formattedData(c.data), c.expected) << c.data;
}

// Headings are cut without the "..." marker that data gets, and they are centred the way data is.
TEST(ColumnFormat, OptionsAndHeading) {
    Col column("Heading", 4);
    EXPECT_EQ(column.formattedHeading(), "Head");  // cut, no marker
    EXPECT_EQ(column.line(), "----");
    EXPECT_EQ(column.justification(), Col::kDetermineByData);
    EXPECT_EQ(column.format(), Col::kCharacter);
    EXPECT_EQ(column.truncation(), Col::kColumnWidth);
    EXPECT_FALSE(column.totalByColumn());
    EXPECT_EQ(Col("ab", 7).formattedHeading(), "  ab   ");

    // An empty Options value falls back to the same justification and truncation as
    // kDefaultOptions.
    Col none("x", 3, Col::Options());
    EXPECT_EQ(none.justification(), Col::kDetermineByData);
    EXPECT_EQ(none.truncation(), Col::kColumnWidth);
    // When conflicting bits are set, kFmtDec wins over kFmtHex and kTruncNone wins over
    // kTruncColumnWidth.
    Col chosen("x", 3, Col::kFmtDec | Col::kFmtHex | Col::kTruncNone | Col::kTruncColumnWidth | Col::kTotalByColumn);
    EXPECT_EQ(chosen.format(), Col::kDecimal);
    EXPECT_EQ(chosen.truncation(), Col::kNone);
    EXPECT_TRUE(chosen.totalByColumn());
    EXPECT_TRUE(Col::kFmtDec & (Col::kFmtDec | Col::kJustLeft));
    EXPECT_FALSE(Col::kFmtDec & Col::kJustLeft);

    // A zero width is refused at construction.
    EXPECT_THROW(Col("zero", 0), IInvalidParameter);
}

// trace is declared before scoped, so it is constructed first and outlives it. ScopedTrace is
// handed trace so that the writer's output lands in trace.written.
class Tables : public ::testing::Test {
protected:
    RecordingTrace trace;
    ScopedTrace scoped{trace};
};

// The width is the sum of the columns plus the gaps between them: 4 + 6 + 8 + 2 * 2 = 22. The last
// column has no gap after it, and each separator line spans the full width.
TEST_F(Tables, WidthAndSeparators) {
    kxTableFormat format(2);
    EXPECT_EQ(format.width(), 0u);
    format.add(Col("a", 4));
    format.add(Col("b", 6));
    format.add(Col("c", 8));
    EXPECT_EQ(format.width(), 22u);
    EXPECT_EQ(format.columnGap(1), "  ");
    EXPECT_EQ(format.columnGap(3), "");
    kxTableWriter writer(format);
    writer.writeThinSeparatorLine();
    writer.writeMediumSeparatorLine();
    writer.writeThickSeparatorLine();
    EXPECT_EQ(trace.written, std::string(22, '-') + "\n" + std::string(22, '=') + "\n" + std::string(22, '*') + "\n");
}

// With a one-character gap the table is 6 + 7 + 6 + 2 = 21 wide. tabToColumn(3) leaves the first
// two columns blank. A row that sets only its first column ends after that column's gap. Calls
// totals 12 and Id totals 255 + 1 + 16 = 272, shown as 0x0110.
TEST_F(Tables, HeadingRowsAndTotals) {
    kxTableFormat format(1);
    format.add(Col("Name", 6));
    format.add(Col("Calls", 7, Col::kDefaultOptions | Col::kTotalByColumn));
    format.add(Col("Id", 6, Col::kFmtHex | Col::kTotalByColumn));
    kxTableWriter writer(format);
    writer.writeHeading();
    writer.setNextColumn("main").setNextColumn("12").setNextColumn("255");
    writer.writeRow();
    writer.setNextColumn("sub").setNextColumn("1,000").setNextColumn("1");  // a separator adds nothing
    writer.writeRow();
    writer.tabToColumn(3).setNextColumn("16");
    writer.writeRow();
    writer.setNextColumn("short");
    writer.writeRow();
    EXPECT_EQ(writer.currentUserRowNumber(), 4u);
    writer.writeFooting();
    EXPECT_EQ(trace.written,
              " Name   Calls    Id  \n"
              "------ ------- ------\n"
              "main        12 0x00FF\n"
              "sub      1,000 0x0001\n"
              "               0x0010\n"
              "short  \n"
              "------ ------- ------\n"
              // Totals pass through setNextColumn and so are counted once more.
              "Totals      12 0x0110\n");

    // The next heading starts fresh totals.
    trace.written.clear();
    writer.writeHeading();
    // writeHeading resets the user row count as well as the totals.
    EXPECT_EQ(writer.currentUserRowNumber(), 0u);
    writer.setNextColumn("x").setNextColumn("3");
    writer.writeRow();
    writer.writeFooting();
    EXPECT_NE(trace.written.find("Totals       3 0x0000\n"), std::string::npos) << trace.written;
}

// A one-column table takes one text per row. The refusal carries the failed precondition as its
// text.
TEST_F(Tables, MoreTextsThanColumnsIsRefused) {
    kxTableFormat format(1);
    format.add(Col("a", 2));
    kxTableWriter writer(format);
    writer.setNextColumn("1");
    try {
        writer.setNextColumn("2");
        ADD_FAILURE() << "a second column was accepted";
    } catch (const IInvalidParameter& e) {
        EXPECT_EQ(std::string(e.text()),
                  "The following expression must be true, but evaluated to false: "
                  "columnNumber <= _tableFormat.numberOfElements()");
    }
    EXPECT_THROW(writer.tabToColumn(5), IInvalidParameter);
}

}  // namespace
