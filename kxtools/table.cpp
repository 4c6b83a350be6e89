// Tables of text, aligned or for scripts.
#include "table.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

#include "kxcodepage.hpp"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace kxtools {

namespace {

// The traced programs' names are bytes of Windows-1252, a character each.
size_t charactersOf(const std::string& text) { return text.size(); }

// The bytes of Windows-1252 as UTF-8.
std::string utf8Of(const std::string& text) {
    std::string out;
    for (const char c : text) kxCodePage::appendUtf8(out, kxCodePage::codePointOf(static_cast<uint8_t>(c)));
    return out;
}

void padded(std::string& out, const std::string& text, size_t width, bool right) {
    const size_t length = charactersOf(text);
    const std::string blanks(length < width ? width - length : 0, ' ');
    out += right ? blanks + text : text + blanks;
}

// Whether a byte of Windows-1252 is a control character: the C0 controls,
// DEL, and the bytes the code page leaves unassigned (C1 controls).
bool isControl(char c) {
    const uint32_t code = kxCodePage::codePointOf(static_cast<uint8_t>(c));
    return code < 0x20 || (code >= 0x7F && code < 0xA0);
}

// The text with its control characters written out ("\n", "\x1b"), so that
// a name from a traced program's debug information neither commands the
// terminal nor breaks a row.
std::string escapedControls(const std::string& text) {
    if (std::none_of(text.begin(), text.end(), isControl)) return text;
    std::string out;
    for (const char c : text) {
        if (!isControl(c)) {
            out += c;
        } else if (c == '\n' || c == '\r' || c == '\t') {
            out += c == '\n' ? "\\n" : c == '\r' ? "\\r" : "\\t";
        } else {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02x", static_cast<unsigned>(static_cast<uint8_t>(c)));
            out += code;
        }
    }
    return out;
}

// A cell of CSV (the bytes of Windows-1252, written as UTF-8): quoted when
// it holds a separator, a quote or a control character (a reader takes a
// quoted cell's bytes as they are).
std::string csvCell(const std::string& text) {
    std::string utf8 = utf8Of(text);
    if (text.find_first_of(",\"") == std::string::npos && std::none_of(text.begin(), text.end(), isControl))
        return utf8;
    std::string quoted = "\"";
    for (char c : utf8) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

// A cell as a JSON number ("+12.5" reads 12.5); empty when it is none.
std::string jsonNumber(const std::string& cell) {
    std::string digits = !cell.empty() && cell[0] == '+' ? cell.substr(1) : cell;
    const size_t first = !digits.empty() && digits[0] == '-' ? 1 : 0;
    if (digits.size() <= first || digits.find_first_not_of("0123456789.", first) != std::string::npos ||
        digits[first] == '.' || digits.back() == '.' || std::count(digits.begin(), digits.end(), '.') > 1) {
        return "";
    }
    return digits;
}

}  // namespace

std::string shortenedInMiddle(const std::string& text, size_t width) {
    const size_t length = charactersOf(text);
    if (length <= width) return text;
    if (width <= 3) return text.substr(0, width);
    const size_t keep = width - 3, head = (keep + 1) / 2, tail = keep - head;
    return text.substr(0, head) + "..." + text.substr(length - tail);
}

std::string wrappedText(const std::string& text, size_t width) {
    std::string out, line;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = std::min(text.find(' ', at), text.size());
        const std::string word = text.substr(at, end - at);
        at = end + 1;
        if (word.empty()) continue;
        if (!line.empty() && width != 0 && line.size() + 1 + word.size() > width) {
            out += line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    return out + line + "\n";
}

std::string jsonQuoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (isControl(c)) {
            char code[8];
            std::snprintf(code, sizeof code, "\\u%04x", kxCodePage::codePointOf(static_cast<uint8_t>(c)));
            out += code;
        } else {
            kxCodePage::appendUtf8(out, kxCodePage::codePointOf(static_cast<uint8_t>(c)));
        }
    }
    return out + "\"";
}

size_t terminalWidth() {
#if defined(_WIN32)
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) {
        // The console moves to the next line as soon as a line's last column
        // is written, so a line as wide as the window would be followed by
        // an empty one: one column less.
        const int columns = info.srWindow.Right - info.srWindow.Left + 1;
        return columns > 1 ? static_cast<size_t>(columns - 1) : 0;
    }
#else
    winsize size{};
    if (isatty(STDOUT_FILENO) && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
    return 0;
}

void TextTable::add(std::vector<std::string> cells) {
    cells.resize(_columns.size());
    _rows.push_back(std::move(cells));
}

TextTable TextTable::columnsPart(size_t from, size_t to) const {
    std::vector<Column> columns = {_columns[0]};
    columns.insert(columns.end(), _columns.begin() + static_cast<std::ptrdiff_t>(from),
                   _columns.begin() + static_cast<std::ptrdiff_t>(to));
    TextTable part(std::move(columns));
    for (const std::vector<std::string>& row : _rows) {
        std::vector<std::string> cells = {row[0]};
        cells.insert(cells.end(), row.begin() + static_cast<std::ptrdiff_t>(from),
                     row.begin() + static_cast<std::ptrdiff_t>(to));
        part.add(std::move(cells));
    }
    return part;
}

namespace {

// Where the blocks of the columns after the first start, when each holds as
// many as fit beside a first column `nameWidth` wide (one at least).
std::vector<size_t> blockStarts(const std::vector<size_t>& widths, size_t nameWidth, size_t lineWidth) {
    std::vector<size_t> starts = {1};
    size_t used = nameWidth;
    for (size_t k = 1; k < widths.size(); ++k) {
        if (k > starts.back() && used + widths[k] > lineWidth) {
            starts.push_back(k);
            used = nameWidth;
        }
        used += widths[k];
    }
    return starts;
}

// The first column's texts within `width` characters: the longer ones
// shortened in the middle, and two different texts never shortened alike
// (the cut moves along the text until it reads apart from every other, a
// number at its end as the last resort).
std::vector<std::string> shownNames(const std::vector<std::vector<std::string>>& rows, size_t width) {
    std::set<std::string> taken;
    for (const std::vector<std::string>& row : rows) {
        if (charactersOf(row[0]) <= width) taken.insert(row[0]);
    }
    std::map<std::string, std::string> shortened;  // a long text -> its shortened form
    std::vector<std::string> shown;
    shown.reserve(rows.size());
    for (const std::vector<std::string>& row : rows) {
        const std::string& name = row[0];
        if (charactersOf(name) <= width || width <= 3) {
            shown.push_back(shortenedInMiddle(name, width));
            continue;
        }
        auto [it, added] = shortened.emplace(name, std::string());
        if (added) {
            const size_t keep = width - 3, middle = (keep + 1) / 2, length = charactersOf(name);
            std::string text = shortenedInMiddle(name, width);
            // The heads of `middle`, middle - 1, middle + 1, middle - 2 ...
            for (size_t step = 1; taken.count(text) > 0 && step <= 2 * keep; ++step) {
                const size_t head = step % 2 == 1 ? middle - std::min(middle, (step + 1) / 2) : middle + step / 2;
                if (head == 0 || head >= keep) continue;
                text = name.substr(0, head) + "..." + name.substr(length - (keep - head));
            }
            for (size_t n = 2; taken.count(text) > 0; ++n) {
                // Built by appending: g++ 12 at -O3 takes a prefix's insert
                // for an overlapping copy.
                std::string number = "~";
                number += std::to_string(n);
                text = shortenedInMiddle(name, width > number.size() + 3 ? width - number.size() : 4) + number;
            }
            taken.insert(text);
            it->second = text;
        }
        shown.push_back(it->second);
    }
    return shown;
}

}  // namespace

// The table as blocks of the columns after the first, each as many as fit
// beside the first (one at least); empty when all fit.  The first column is
// as wide in every block: as wide as its texts want, within the layout's
// bounds, while that takes no more blocks than its least width does.
std::string TextTable::blocksText(const TableLayout& layout, const std::vector<size_t>& widths,
                                  size_t wantedNameWidth) const {
    const std::vector<size_t> starts = blockStarts(widths, layout.nameMinWidth, layout.lineWidth);
    if (starts.size() < 2) return {};
    size_t nameWidth = wantedNameWidth;
    while (nameWidth > layout.nameMinWidth && blockStarts(widths, nameWidth, layout.lineWidth).size() > starts.size())
        --nameWidth;
    const std::vector<size_t> blocks = blockStarts(widths, nameWidth, layout.lineWidth);
    std::string out;
    TableLayout part = layout;
    part.splitColumns = false;
    part.nameMinWidth = part.nameMaxWidth = nameWidth;
    for (size_t b = 0; b < blocks.size(); ++b) {
        if (b > 0) out += "\n";
        out += columnsPart(blocks[b], b + 1 < blocks.size() ? blocks[b + 1] : widths.size()).text(part);
    }
    return out;
}

TextTable TextTable::withControlsEscaped() const {
    TextTable escaped(_columns);
    for (const std::vector<std::string>& row : _rows) {
        std::vector<std::string> cells;
        cells.reserve(row.size());
        for (const std::string& cell : row) cells.push_back(escapedControls(cell));
        escaped.add(std::move(cells));
    }
    return escaped;
}

std::string TextTable::text(const TableLayout& layout) const {
    for (const std::vector<std::string>& row : _rows) {
        for (const std::string& cell : row) {
            if (std::any_of(cell.begin(), cell.end(), isControl)) return withControlsEscaped().text(layout);
        }
    }
    std::vector<size_t> widths(_columns.size());
    size_t longestName = charactersOf(_columns.empty() ? std::string() : _columns[0].title);
    for (size_t k = 1; k < _columns.size(); ++k)
        widths[k] = std::max(_columns[k].minWidth, _columns[k].title.size() + 2);
    for (const std::vector<std::string>& row : _rows) {
        longestName = std::max(longestName, charactersOf(row[0]));
        for (size_t k = 1; k < row.size(); ++k) widths[k] = std::max(widths[k], charactersOf(row[k]) + 2);
    }
    size_t nameWidth =
        std::clamp(longestName + 2, layout.nameMinWidth, std::max(layout.nameMinWidth, layout.nameMaxWidth));
    if (layout.splitColumns && layout.lineWidth > 0) {
        std::string blocks = blocksText(layout, widths, nameWidth);
        if (!blocks.empty()) return blocks;
    }
    if (layout.lineWidth > 0) {
        size_t others = 0;
        for (size_t k = 1; k < widths.size(); ++k) others += widths[k];
        const size_t room = layout.lineWidth > others ? layout.lineWidth - others : 0;
        nameWidth = std::max(layout.nameMinWidth, std::min(nameWidth, room));
    }
    const std::vector<std::string> names = layout.longNames == LongNames::kShortened && nameWidth >= 2
                                               ? shownNames(_rows, nameWidth - 2)
                                               : std::vector<std::string>();
    std::string out;
    const auto line = [&](const std::vector<std::string>& row, const std::vector<Column>* titles, size_t r) {
        const std::string& name = titles ? (*titles)[0].title : row[0];
        if (charactersOf(name) + 2 <= nameWidth) {
            padded(out, name, nameWidth, false);
        } else if (layout.longNames == LongNames::kOwnLine) {
            out += name + "\n";
            padded(out, "", nameWidth, false);
        } else {
            padded(out, titles || names.empty() ? shortenedInMiddle(name, nameWidth - 2) : names[r], nameWidth, false);
        }
        for (size_t k = 1; k < _columns.size(); ++k) {
            const std::string& cell = titles ? (*titles)[k].title : row[k];
            // A text column keeps the two blanks before it that numbers have.
            padded(out, _columns[k].number ? cell : "  " + cell, widths[k], _columns[k].number);
        }
        out.erase(out.find_last_not_of(' ') + 1);
        out += "\n";
    };
    line({}, &_columns, 0);
    for (size_t r = 0; r < _rows.size(); ++r) line(_rows[r], nullptr, r);
    return out;
}

std::string TextTable::csv() const {
    std::string out;
    const auto line = [&out](const std::vector<std::string>& cells) {
        for (size_t k = 0; k < cells.size(); ++k) {
            if (k > 0) out += ',';
            out += csvCell(cells[k]);
        }
        out += "\r\n";
    };
    std::vector<std::string> titles;
    for (const Column& c : _columns) titles.push_back(c.title);
    line(titles);
    for (const std::vector<std::string>& row : _rows) line(row);
    return out;
}

std::string TextTable::json(const std::string& indent) const {
    std::string out = "[";
    for (size_t r = 0; r < _rows.size(); ++r) {
        out += r > 0 ? ",\n" : "\n";
        out += indent + "  {";
        for (size_t k = 0; k < _columns.size(); ++k) {
            const std::string& cell = _rows[r][k];
            const std::string number = jsonNumber(cell);
            if (k > 0) out += ", ";
            out += jsonQuoted(_columns[k].title) + ": ";
            // A number column holds numbers: null where a cell has none.
            out += _columns[k].number ? (number.empty() ? "null" : number) : jsonQuoted(cell);
        }
        out += "}";
    }
    return out + (_rows.empty() ? "]" : "\n" + indent + "]");
}

}  // namespace kxtools
