// The objects linked into a PE32 image as its COFF symbol table shows
// them (each object's contributions to the sections, its symbols placed by
// address) and the hooks found among them: the part of the description that
// the image's facts and their diagnosis need (kxnb09/diagnosis.hpp), and
// that the description of the image's code builds on (traceable.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kxnb09/cv_writer.hpp"
#include "kxnb09/diagnosis.hpp"
#include "kxnb09/pe_image.hpp"

namespace kxnb09 {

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

class ObjectMap {
public:
    // Reads the objects, their symbols and the hooks (nothing without a
    // symbol table); an ImageError (NotPe32) for anything that is no PE32
    // image.
    explicit ObjectMap(const Bytes& image);

    HookFacts hookFacts() const {
        return {.symbolTable = _facts.hasSymbolTable,
                .hookRoutines = _hookDefined,
                .hookCalls = _hookCalled,
                .debugEntry = _facts.debugEntryOffset != 0};
    }

protected:
    // The object and contribution that hold an address (code only: in code).
    const Object::Contribution* owner(uint32_t address, bool codeOnly, size_t& object) const;
    bool inHookCode(uint32_t address) const {
        size_t o;
        return owner(address, true, o) && _objects[o].hookRoutines;
    }

    const Bytes& _image;
    const PeImageFacts _facts;
    std::vector<Object> _objects;
    std::vector<Span> _spans;
    std::vector<Placed> _placed;
    bool _hookDefined = false, _hookCalled = false;

private:
    void readObjects();
    void placeSymbols();
    void findHooks();
};

}  // namespace kxnb09
