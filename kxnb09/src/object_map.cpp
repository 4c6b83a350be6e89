#include "object_map.hpp"

#include <algorithm>
#include <iterator>

#include "kxhookflags.h"

namespace kxnb09 {

namespace {

constexpr uint8_t kCallRel32 = 0xE8;
const char kHookName[] = KX_HOOK_ENTRY_SYMBOL_TEXT;  // the entry call's target, as the COFF table names it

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

}  // namespace

ObjectMap::ObjectMap(const Bytes& image) : _image(image), _facts(readPeImageFacts(image)) {
    readObjects();
    placeSymbols();
    findHooks();
}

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
void ObjectMap::readObjects() {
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

void ObjectMap::placeSymbols() {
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

const Object::Contribution* ObjectMap::owner(uint32_t address, bool codeOnly, size_t& object) const {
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
void ObjectMap::findHooks() {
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

HookFacts examineHooks(const Bytes& image) { return ObjectMap(image).hookFacts(); }

}  // namespace kxnb09
