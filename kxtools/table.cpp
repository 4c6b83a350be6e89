// Tables of text, aligned or for scripts.
#include "table.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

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

std::string csvCell(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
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

std::string jsonQuoted(const std::string& text) {
    const std::string utf8 = utf8Of(text);
    std::string out = "\"";
    for (const char c : utf8) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char code[8];
            std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned>(c));
            out += code;
        } else {
            out += c;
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

// The table as blocks of the columns after the first, each as many as fit
// beside the first at its least (one at least); empty when all fit.
std::string TextTable::blocksText(const TableLayout& layout, const std::vector<size_t>& widths) const {
    std::vector<size_t> starts = {1};
    size_t used = layout.nameMinWidth;
    for (size_t k = 1; k < widths.size(); ++k) {
        if (k > starts.back() && used + widths[k] > layout.lineWidth) {
            starts.push_back(k);
            used = layout.nameMinWidth;
        }
        used += widths[k];
    }
    if (starts.size() < 2) return {};
    std::string out;
    TableLayout part = layout;
    part.splitColumns = false;
    for (size_t b = 0; b < starts.size(); ++b) {
        if (b > 0) out += "\n";
        out += columnsPart(starts[b], b + 1 < starts.size() ? starts[b + 1] : widths.size()).text(part);
    }
    return out;
}

std::string TextTable::text(const TableLayout& layout) const {
    std::vector<size_t> widths(_columns.size());
    size_t longestName = charactersOf(_columns.empty() ? std::string() : _columns[0].title);
    for (size_t k = 1; k < _columns.size(); ++k)
        widths[k] = std::max(_columns[k].minWidth, _columns[k].title.size() + 2);
    for (const std::vector<std::string>& row : _rows) {
        longestName = std::max(longestName, charactersOf(row[0]));
        for (size_t k = 1; k < row.size(); ++k) widths[k] = std::max(widths[k], charactersOf(row[k]) + 2);
    }
    if (layout.splitColumns && layout.lineWidth > 0) {
        std::string blocks = blocksText(layout, widths);
        if (!blocks.empty()) return blocks;
    }
    size_t nameWidth =
        std::clamp(longestName + 2, layout.nameMinWidth, std::max(layout.nameMinWidth, layout.nameMaxWidth));
    if (layout.lineWidth > 0) {
        size_t others = 0;
        for (size_t k = 1; k < widths.size(); ++k) others += widths[k];
        const size_t room = layout.lineWidth > others ? layout.lineWidth - others : 0;
        nameWidth = std::max(layout.nameMinWidth, std::min(nameWidth, room));
    }
    std::string out;
    const auto line = [&](const std::vector<std::string>& row, const std::vector<Column>* titles) {
        const std::string& name = titles ? (*titles)[0].title : row[0];
        if (charactersOf(name) + 2 <= nameWidth) {
            padded(out, name, nameWidth, false);
        } else if (layout.longNames == LongNames::kOwnLine) {
            out += name + "\n";
            padded(out, "", nameWidth, false);
        } else {
            padded(out, shortenedInMiddle(name, nameWidth - 2), nameWidth, false);
        }
        for (size_t k = 1; k < _columns.size(); ++k) {
            const std::string& cell = titles ? (*titles)[k].title : row[k];
            // A text column keeps the two blanks before it that numbers have.
            padded(out, _columns[k].number ? cell : "  " + cell, widths[k], _columns[k].number);
        }
        out.erase(out.find_last_not_of(' ') + 1);
        out += "\n";
    };
    line({}, &_columns);
    for (const std::vector<std::string>& row : _rows) line(row, nullptr);
    return out;
}

std::string TextTable::csv() const {
    std::string out;
    const auto line = [&out](const std::vector<std::string>& cells) {
        for (size_t k = 0; k < cells.size(); ++k) {
            if (k > 0) out += ',';
            out += csvCell(utf8Of(cells[k]));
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
            const bool bare = _columns[k].number && !number.empty();
            if (k > 0) out += ", ";
            out += jsonQuoted(_columns[k].title) + ": " + (bare ? number : jsonQuoted(cell));
        }
        out += "}";
    }
    return out + (_rows.empty() ? "]" : "\n" + indent + "]");
}

}  // namespace kxtools
