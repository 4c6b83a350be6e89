#include "kxnb09/traceable.hpp"

#include <algorithm>
#include <iterator>
#include <sstream>

#include "kxnb09/names.hpp"
#include "object_map.hpp"

namespace kxnb09 {

namespace {

constexpr uint32_t kProcedureType = 0x1001;  // the one procedure type of the global types
constexpr uint32_t kInt4 = 0x0074;           // the primitive type of global data words
constexpr uint32_t kMaxLine = 0xFFFF;        // the highest line number of a line block

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

bool hexWord(const std::string& w, uint32_t& v) {
    if (w.size() < 3 || w.size() > 10 || w[0] != '0' || (w[1] != 'x' && w[1] != 'X') ||
        w.find_first_not_of("0123456789abcdefABCDEF", 2) != std::string::npos)
        return false;
    v = static_cast<uint32_t>(std::stoul(w.substr(2), nullptr, 16));
    return true;
}

bool decimalWord(const std::string& w, uint32_t& v) {
    if (w.empty() || w.size() > 9 || w.find_first_not_of("0123456789") != std::string::npos) return false;
    v = static_cast<uint32_t>(std::stoul(w));
    return true;
}

// "dir/sample.c" -> "sample.obj"; an object without a .file symbol: "unnamed.obj".
std::string unitName(const std::string& source) {
    if (source.empty()) return "unnamed.obj";
    std::string name = source.substr(source.find_last_of("/\\") + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name + ".obj";
}

// The GNU assembler keeps a .file name of 15 to 18 characters in its one
// auxiliary record cut to 14 (longer names go to the string table whole):
// "compress_engine.c" arrives as "compress_engin".  A name of that length
// whose object has lines of a file that begins with it (the folder aside)
// takes that file's name.
constexpr size_t kCutFileNameLength = 14;

std::string completedSource(const std::string& source, const std::vector<std::string>& lineFiles) {
    if (source.size() != kCutFileNameLength) return source;
    const size_t folder = source.find_last_of("/\\") + 1;
    const std::string cut = source.substr(folder);
    for (const std::string& file : lineFiles)
        if (file.size() > cut.size() && file.compare(0, cut.size(), cut) == 0) return source.substr(0, folder) + file;
    return source;
}

// The description of the image's code, on the objects that the map found.
class Describer : private ObjectMap {
public:
    Describer(const Bytes& image, const Options& options) : ObjectMap(image), _options(options) {}

    // Throws checkImage's reasons, in their order.
    void check() const;
    Description run();

private:
    void assignLines();
    // The rows of the object's lines that a line block can hold; the others
    // are counted in _rowsAboveMaxLine by file.
    std::vector<size_t> rowsToWrite(const std::vector<size_t>& rows);
    std::vector<std::vector<size_t>> chooseUnits();
    Unit describeUnit(const std::vector<size_t>& objects, CvSymbols& globalSymbols);
    // The unit's procedures, the publics and global data of its symbols (by index in _placed).
    void describeSymbols(const std::vector<size_t>& placed, Unit& unit, CvSymbols& globalSymbols);
    // The unit's line blocks from its rows (by index in _rows).
    void describeLines(const std::vector<size_t>& rows, Unit& unit);
    std::string fitted(const std::string& coffName) { return _names.fit(readableName(coffName)); }

    const Options& _options;
    std::vector<LineRow> _rows;
    std::vector<CvPublic> _publics;
    NameFitter _names;
    std::vector<std::pair<std::string, size_t>> _rowsAboveMaxLine;  // file, rows left out
};

void Describer::check() const {
    if (std::optional<ImageError> problem = diagnose(hookFacts(), _options.unhooked)) throw *problem;
}

void Describer::assignLines() {
    _rows = readDecodedLines(_options.decodedLineText);
    for (size_t r = 0; r < _rows.size(); ++r) {
        size_t o;
        if (owner(_rows[r].address, true, o)) _objects[o].rows.push_back(r);
    }
    for (Object& object : _objects) {
        std::vector<std::string> files;
        for (size_t r : object.rows) files.push_back(_rows[r].file);
        object.source = completedSource(object.source, files);
    }
}

std::vector<size_t> Describer::rowsToWrite(const std::vector<size_t>& rows) {
    std::vector<size_t> kept;
    for (size_t r : rows) {
        if (_rows[r].line <= kMaxLine) {
            kept.push_back(r);
            continue;
        }
        auto file = std::find_if(_rowsAboveMaxLine.begin(), _rowsAboveMaxLine.end(),
                                 [&](const auto& f) { return f.first == _rows[r].file; });
        if (file == _rowsAboveMaxLine.end())
            _rowsAboveMaxLine.emplace_back(_rows[r].file, 1);
        else
            ++file->second;
    }
    return kept;
}

// The objects of each unit: the program's units in link order, then the hook unit.
std::vector<std::vector<size_t>> Describer::chooseUnits() {
    std::vector<std::vector<size_t>> units;
    std::vector<size_t> hooks;
    std::string withoutLines;
    for (size_t o = 0; o < _objects.size(); ++o) {
        const Object& object = _objects[o];
        if (object.hookRoutines) {
            hooks.push_back(o);
        } else if (_options.unhooked ? !object.rows.empty() : object.hookCalls) {
            units.push_back({o});
            // An object without a .file symbol is named as its unit.
            if (object.rows.empty())
                withoutLines += (withoutLines.empty() ? "" : ", ") +
                                (object.source.empty() ? unitName(object.source) : object.source);
        }
    }
    if (!withoutLines.empty())
        throw ImageError(Problem::NoLineInformation, "compiled without -g: the line table has no line of " +
                                                         withoutLines + "; compile the code to trace with -g");
    if (!hooks.empty()) units.push_back(hooks);
    return units;
}

Unit Describer::describeUnit(const std::vector<size_t>& objects, CvSymbols& globalSymbols) {
    const bool hookRoutines = _objects[objects[0]].hookRoutines;
    Unit unit;
    unit.name = hookRoutines ? "tghooki.obj" : unitName(_objects[objects[0]].source);
    for (size_t o : objects) {
        unit.sources.push_back(_objects[o].source);
        for (const auto& c : _objects[o].contributions) unit.segments.push_back(c.segment);
    }
    // The unit's symbols in address order, and its rows in table order.
    std::vector<size_t> placed, rows;
    for (size_t o : objects) {
        placed.insert(placed.end(), _objects[o].placed.begin(), _objects[o].placed.end());
        rows.insert(rows.end(), _objects[o].rows.begin(), _objects[o].rows.end());
    }
    std::sort(placed.begin(), placed.end());
    std::sort(rows.begin(), rows.end());
    describeSymbols(placed, unit, globalSymbols);
    if (!hookRoutines) describeLines(rows, unit);
    return unit;
}

void Describer::describeSymbols(const std::vector<size_t>& placed, Unit& unit, CvSymbols& globalSymbols) {
    for (size_t i : placed) {
        const Placed& p = _placed[i];
        if (i > 0 && _placed[i - 1].address == p.address &&
            _placed[i - 1].symbol->isFunction() == p.symbol->isFunction())
            continue;  // an alias of the previous symbol
        const Object::Contribution* c = p.contribution;
        const bool external = p.symbol->storageClass == kCoffExternal;
        const bool procedure = p.symbol->isFunction() && c->code;
        if (!external && !procedure) continue;
        const std::string name = fitted(p.symbol->name);
        const uint32_t offset = c->segment.offset + (p.address - c->address);
        // A public keeps the underscore of the COFF name, which the readers strip.
        if (external) _publics.push_back({p.symbol->name[0] == '_' ? "_" + name : name, c->segment.segment, offset, 0});
        if (procedure) {
            uint32_t end = c->address + c->segment.size;
            for (size_t k = i + 1; k < _placed.size(); ++k)
                if (_placed[k].address > p.address) {
                    end = std::min(end, _placed[k].address);
                    break;
                }
            unit.procedures.push_back({p.symbol->name, name, c->segment.segment, offset, end - p.address, external});
        } else if (!p.symbol->isFunction() && external && !c->code) {
            globalSymbols.data(true, kInt4, offset, c->segment.segment, name);
        }
    }
}

// Lines: the rows in the unit's code, by file and segment; the last row at an address holds.
void Describer::describeLines(const std::vector<size_t>& rows, Unit& unit) {
    for (size_t r : rowsToWrite(rows)) {
        uint16_t segment;
        uint32_t offset;
        _facts.locate(_rows[r].address, segment, offset);
        auto file = std::find_if(unit.files.begin(), unit.files.end(),
                                 [&](const CvSourceFile& f) { return f.name == _rows[r].file; });
        if (file == unit.files.end()) file = unit.files.insert(unit.files.end(), CvSourceFile{_rows[r].file, {}});
        auto block = std::find_if(file->blocks.begin(), file->blocks.end(),
                                  [&](const CvLineBlock& b) { return b.segment == segment; });
        if (block == file->blocks.end()) block = file->blocks.insert(file->blocks.end(), CvLineBlock{segment, {}});
        const auto line = static_cast<uint16_t>(_rows[r].line);
        if (!block->lines.empty() && block->lines.back().first == offset)
            block->lines.back().second = line;
        else
            block->lines.emplace_back(offset, line);
    }
}

Description Describer::run() {
    check();
    assignLines();
    const std::vector<std::vector<size_t>> chosen = chooseUnits();

    Description d;
    CvSymbols globalSymbols(false);
    for (const std::vector<size_t>& objects : chosen) d.units.push_back(describeUnit(objects, globalSymbols));
    d.publics = _publics;

    CvTypes types;
    const uint32_t arguments = types.add(kLfArgList, cvArgList({}));
    types.add(kLfProcedure, cvProcedure(kInt4, 0, 0, arguments));

    std::vector<Nb09Unit> units;
    for (const Unit& u : d.units) {
        Nb09Unit nu{u.name, u.segments, std::nullopt, std::nullopt};
        CvSymbols symbols;
        for (const Procedure& p : u.procedures) {
            CvProc cp;
            cp.name = p.name;
            cp.offset = p.offset;
            cp.segment = p.segment;
            cp.length = p.length;
            cp.type = kProcedureType;
            cp.global = p.external;
            symbols.proc(cp);
            symbols.end();
        }
        nu.symbols = symbols.bytes();
        if (!u.files.empty()) nu.sourceModule = cvSourceModule(u.files);
        units.push_back(std::move(nu));
    }
    Nb09Globals globals;
    globals.publics = cvGlobalPublics(d.publics, "09");
    globals.symbols = cvGlobalSection(globalSymbols.bytes());
    globals.types = types.build();
    d.block = nb09Block(nb09Subsections(units, globals), "09");
    for (const auto& [file, count] : _rowsAboveMaxLine)
        d.warnings.push_back("the line table of " + file + " has " + std::to_string(count) + " row" +
                             (count == 1 ? "" : "s") + " for lines above " + std::to_string(kMaxLine) +
                             ", which the debug information cannot hold: they are left out");
    return d;
}

}  // namespace

std::vector<LineRow> readDecodedLines(const std::string& text) {
    // Rows: file name (which may hold blanks), line, address, then the view
    // and statement columns; the end of a sequence has "-" for its line.
    std::vector<LineRow> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const std::vector<std::string> w = words(line);
        for (size_t i = w.size() >= 3 ? w.size() - 1 : 1; i-- > 1;) {
            uint32_t number, address;
            if (!decimalWord(w[i], number) || !hexWord(w[i + 1], address)) continue;
            std::string file = w[0];
            for (size_t k = 1; k < i; ++k) file += " " + w[k];
            out.push_back({file, number, address});
            break;
        }
    }
    return out;
}

void checkImage(const Bytes& image, bool unhooked) {
    Options options;
    options.unhooked = unhooked;
    Describer(image, options).check();
}

Description describeImage(const Bytes& image, const Options& options) { return Describer(image, options).run(); }

Bytes makeTraceable(const Bytes& image, const Options& options, Description* description) {
    Description d = describeImage(image, options);
    Bytes out = injectDebugData(image, d.block);
    if (description) *description = std::move(d);
    return out;
}

}  // namespace kxnb09
