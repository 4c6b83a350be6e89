#include "kxnb09/traceable.hpp"

#include <algorithm>
#include <iterator>
#include <sstream>

#include "kxhookflags.h"
#include "kxnb09/advice.hpp"
#include "kxnb09/names.hpp"

namespace kxnb09 {

namespace {

constexpr uint32_t kProcedureType = 0x1001;  // the one procedure type of the global types
constexpr uint32_t kInt4 = 0x0074;           // the primitive type of global data words
constexpr uint8_t kCallRel32 = 0xE8;
const char kHookName[] = KX_HOOK_ENTRY_SYMBOL_TEXT;  // the entry call's target, as the COFF table names it
constexpr uint32_t kMaxLine = 0xFFFF;                // the highest line number of a line block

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

// A symbol of the hook routines' objects, as the COFF table names it.
bool isHookSymbol(const std::string& name) {
    return name.rfind("__Profile", 0) == 0 || name.rfind("_tgHook", 0) == 0 || name == "_PERF" ||
           name == "_PerfStart" || name == "_PerfStop";
}

bool isCodeOrData(const std::string& section) {
    for (const char* p : {".text", ".data", ".rdata", ".bss"})
        if (section.rfind(p, 0) == 0) return true;
    return false;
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

// One object linked into the image: a .file symbol of the COFF table and
// the section symbols after it.
struct Object {
    std::string source;
    struct Contribution {
        uint32_t address = 0;  // of the segment's start
        Segment segment;
        bool code = false;
    };
    std::vector<Contribution> contributions;
    bool hookRoutines = false, hookCalls = false;
    std::vector<size_t> placed, rows;  // its symbols (in address order) and line rows (in table order)
};

struct Placed {
    uint32_t address;
    const PeImageFacts::Symbol* symbol;
    size_t object = SIZE_MAX;  // the object that holds it, SIZE_MAX none
    const Object::Contribution* contribution = nullptr;
};

// The contributions of all objects by address (they do not overlap).
struct Span {
    const Object::Contribution* contribution;
    size_t object;
};

class Describer {
public:
    // Reads the objects, their symbols and the hooks (nothing without a
    // symbol table).
    Describer(const Bytes& image, const Options& options)
        : _image(image), _options(options), _facts(readPeImageFacts(image)) {
        readObjects();
        placeSymbols();
        findHooks();
    }

    HookFacts hookFacts() const {
        return {_facts.hasSymbolTable, _hookDefined, _hookCalled, _facts.debugEntryOffset != 0};
    }
    // Throws checkImage's reasons, in their order.
    void check() const;
    Description run();

private:
    void readObjects();
    void placeSymbols();
    // The object and contribution that hold an address (code only: in code).
    const Object::Contribution* owner(uint32_t address, bool codeOnly, size_t& object) const;
    bool inHookCode(uint32_t address) const {
        size_t o;
        return owner(address, true, o) && _objects[o].hookRoutines;
    }
    void findHooks();
    void assignLines();
    // The rows of the object's lines that a line block can hold; the others
    // are counted in _rowsAboveMaxLine by file.
    std::vector<size_t> rowsToWrite(const std::vector<size_t>& rows);
    std::vector<std::vector<size_t>> chooseUnits();
    Unit describeUnit(const std::vector<size_t>& objects, CvSymbols& globalSymbols);
    std::string fitted(const std::string& coffName) { return _names.fit(readableName(coffName)); }

    const Bytes& _image;
    const Options& _options;
    const PeImageFacts _facts;
    std::vector<Object> _objects;
    std::vector<Span> _spans;
    std::vector<Placed> _placed;
    std::vector<LineRow> _rows;
    std::vector<CvPublic> _publics;
    NameFitter _names;
    bool _hookDefined = false, _hookCalled = false;
    std::vector<std::pair<std::string, size_t>> _rowsAboveMaxLine;  // file, rows left out
};

// Objects follow each other in the table: an object's .file symbol, its
// symbols, then its section symbols.  An object without a .file symbol
// (libraries built so, such as the static C++ runtime) starts with the first
// symbol after a section symbol, unless that symbol is the one a COMDAT
// section symbol leads (same section and offset): such objects are unnamed.
// A COMDAT section symbol may also stand last among an object's symbols with
// the symbol it leads defined elsewhere (the type information of a class of
// the runtime, `.rdata$_ZTISt13runtime_error`): the object goes on after
// it, so that a C++ object is never cut in two.  An object without a .file
// symbol after such a section joins the object before it, which costs
// nothing: it has no hooked functions and no lines of its own.
void Describer::readObjects() {
    const PeImageFacts::Symbol* lastSection = nullptr;  // when the symbol before was a section symbol
    for (const PeImageFacts::Symbol& s : _facts.symbols) {
        const bool sectionSymbol = s.storageClass == kCoffStatic && !s.name.empty() && s.name[0] == '.';
        if (s.storageClass == kCoffFile) {
            _objects.emplace_back().source = s.fileName.empty() ? s.name : s.fileName;
        } else if (!sectionSymbol && lastSection &&
                   !(s.section == lastSection->section && s.value == lastSection->value)) {
            _objects.emplace_back();
        }
        lastSection = sectionSymbol && s.comdatSelection == 0 ? &s : nullptr;
        if (_objects.empty() || !sectionSymbol || s.auxCount == 0 || s.auxLength == 0 || s.section <= 0 ||
            static_cast<size_t>(s.section) > _facts.sections.size() || !isCodeOrData(s.name))
            continue;
        const auto section = static_cast<uint16_t>(s.section);
        Object::Contribution c;
        c.address = _facts.address(section, s.value);
        c.segment = {section, s.value, s.auxLength};
        c.code = s.name.rfind(".text", 0) == 0;
        _objects.back().contributions.push_back(c);
    }
    for (size_t o = 0; o < _objects.size(); ++o)
        for (const Object::Contribution& c : _objects[o].contributions) _spans.push_back({&c, o});
    std::sort(_spans.begin(), _spans.end(),
              [](const Span& a, const Span& b) { return a.contribution->address < b.contribution->address; });
}

void Describer::placeSymbols() {
    for (const auto& s : _facts.symbols) {
        if (s.section <= 0 || static_cast<size_t>(s.section) > _facts.sections.size() || s.name.empty() ||
            s.name[0] == '.')
            continue;
        if (s.storageClass != kCoffExternal && s.storageClass != kCoffStatic && s.storageClass != kCoffLabel) continue;
        Placed p{_facts.address(static_cast<uint16_t>(s.section), s.value), &s};
        p.contribution = owner(p.address, false, p.object);
        _placed.push_back(p);
    }
    std::stable_sort(_placed.begin(), _placed.end(),
                     [](const Placed& a, const Placed& b) { return a.address < b.address; });
    for (size_t i = 0; i < _placed.size(); ++i)
        if (_placed[i].contribution) _objects[_placed[i].object].placed.push_back(i);
}

const Object::Contribution* Describer::owner(uint32_t address, bool codeOnly, size_t& object) const {
    auto after = std::upper_bound(_spans.begin(), _spans.end(), address,
                                  [](uint32_t a, const Span& s) { return a < s.contribution->address; });
    if (after == _spans.begin()) return nullptr;
    const Span& s = *std::prev(after);
    if (address - s.contribution->address >= s.contribution->segment.size || (codeOnly && !s.contribution->code))
        return nullptr;
    object = s.object;
    return s.contribution;
}

// The hook routines' objects, and the objects with a function whose entry
// calls into their code.
void Describer::findHooks() {
    for (const Placed& p : _placed) {
        if (!p.contribution || !isHookSymbol(p.symbol->name)) continue;
        _objects[p.object].hookRoutines = true;
        _hookDefined |= p.symbol->name == kHookName;
    }
    if (!_hookDefined) return;
    const platform::bytes::ByteReader in(_image);
    for (const Placed& p : _placed) {
        uint64_t at;
        if (!p.symbol->isFunction() || !p.contribution || !p.contribution->code || _objects[p.object].hookRoutines ||
            !_facts.fileOffset(p.address, 5, at) || in.u8At(at) != kCallRel32)
            continue;
        if (inHookCode(p.address + 5 + in.u32At(at + 1))) _objects[p.object].hookCalls = _hookCalled = true;
    }
}

void Describer::check() const {
    if (!_facts.hasSymbolTable)
        throw ImageError(Problem::Stripped,
                         "the image has no symbol table (linked with -s, or stripped): link it without -s and do not "
                         "strip it");
    if (!_options.unhooked && !_hookDefined)
        throw ImageError(Problem::NoHookRoutines,
                         "the image holds no hook routines (no symbol _ProfileHook32): " + hookRoutinesAdvice());
    if (!_options.unhooked && !_hookCalled)
        throw ImageError(Problem::NoHookCalls,
                         "no function of the image calls the hook routines: " + hookCallsAdvice());
    if (!_facts.debugEntryOffset) noDebugEntry();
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
    if (hookRoutines) return unit;

    // Lines: the rows in the unit's code, by file and segment; the last row at an address holds.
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
    return unit;
}

Description Describer::run() {
    check();
    assignLines();
    const std::vector<std::vector<size_t>> chosen = chooseUnits();

    Description d;
    CvSymbols globalSymbols(false);
    for (const std::vector<size_t>& objects : chosen)
        d.units.push_back(describeUnit(objects, globalSymbols));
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

HookFacts examineHooks(const Bytes& image) { return Describer(image, Options()).hookFacts(); }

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
