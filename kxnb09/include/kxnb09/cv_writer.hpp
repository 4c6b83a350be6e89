// Writes CodeView debug data of the NB09/NB11 kind (32-bit type indices)
// for kxnb09 and the tests' image builders: a unit's
// symbol records with back-patched scope links, source modules with line
// blocks, global publics, global symbols and global types, and the whole
// debug block with its module records.
//
// Symbol and type records are padded inside their length to a multiple of
// 4 bytes (type records with LF_PAD bytes), as real files have them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kxnb09/bytes_out.hpp"

namespace kxnb09 {

// A one-byte length and the characters (cut to 255).
void putLpName(Bytes& b, const std::string& name);

// Symbol record types written here.
constexpr uint16_t kCvEnd = 0x0006, kCvLData32 = 0x1007, kCvGData32 = 0x1008, kCvPub32 = 0x1009, kCvLProc32 = 0x100A,
                   kCvGProc32 = 0x100B, kCvPub32Old = 0x0203;

struct CvProc {
    std::string name;
    uint32_t offset = 0;
    uint16_t segment = 1;
    uint32_t length = 0;
    uint32_t debugStart = 0, debugEnd = 0;  // default debug end: the length
    uint32_t type = 0;                      // procedure type index
    uint8_t flags = 0;
    bool global = true;  // S_GPROC32, else S_LPROC32
};

// The symbol records of one unit (or of the global symbols, without the
// signature word).  Offsets are from the start of the bytes.
class CvSymbols {
public:
    // signature: lead with the 4-byte signature word 1, as a unit's symbols do.
    explicit CvSymbols(bool signature = true);

    // One record of any type with the given fields; returns its offset.
    size_t record(uint16_t type, const Bytes& fields);
    // S_GPROC32/S_LPROC32, a scope closed by end().  Its pParent, pEnd and
    // pNext (the next procedure among its siblings) are back-patched.
    size_t proc(const CvProc& proc);
    size_t end();
    size_t data(bool global, uint32_t type, uint32_t offset, uint16_t segment, const std::string& name);

    Bytes& bytes() { return _b; }
    const Bytes& bytes() const { return _b; }

protected:
    // Writes the record of a scope that end() closes: pParent (at 4) and
    // pEnd (at 8) are back-patched, and a procedure's pNext (at 12) too.
    size_t open(uint16_t type, const Bytes& fields, bool isProc);

private:
    Bytes _b;
    struct Scope {
        size_t at;
        bool isProc;
    };
    std::vector<Scope> _open;
    std::vector<size_t> _lastProc;  // per depth: the last procedure opened there (SIZE_MAX none)
};

// Global symbols or global publics: the 16-byte header and the records.
Bytes cvGlobalSection(const Bytes& records);

struct CvPublic {
    std::string name;
    uint16_t segment = 1;
    uint32_t offset = 0;
    uint32_t type = 0;
};
// Global publics: version "11" writes S_PUB32 (0x1009) records, "09" the
// older 0x0203 layout.
Bytes cvGlobalPublics(const std::vector<CvPublic>& publics, const std::string& version = "09");

// Source module: files with line blocks of (offset, line) pairs.
struct CvLineBlock {
    uint16_t segment = 1;
    std::vector<std::pair<uint32_t, uint16_t>> lines;
};
struct CvSourceFile {
    std::string name;
    std::vector<CvLineBlock> blocks;
};
// A block of more than 65,535 pairs (the most that one block counts) is
// written as several blocks of the same segment, one after the other.
// std::length_error when a count of the format cannot hold what is given
// (more than 65,535 files, segments, or blocks of one file as written).
Bytes cvSourceModule(const std::vector<CvSourceFile>& files);

// Global types; add() returns the record's type index (0x1000 + number).
class CvTypes {
public:
    uint32_t add(uint16_t leaf, const Bytes& fields);
    uint32_t next() const { return 0x1000u + static_cast<uint32_t>(_records.size()); }
    Bytes build() const;

private:
    std::vector<Bytes> _records;
};

// The fields of the type leaves that the writer makes (after the leaf
// code), for CvTypes::add.
constexpr uint16_t kLfProcedure = 0x1008, kLfArgList = 0x1201;
Bytes cvProcedure(uint32_t returnType, uint8_t call, uint16_t parameters, uint32_t argList);
Bytes cvArgList(const std::vector<uint32_t>& types);

// The parts of NB09/NB11 debug data.
struct Segment {
    uint16_t segment = 1;  // section number (1-based)
    uint32_t offset = 0;   // in the section
    uint32_t size = 0;
};
struct Nb09Unit {
    std::string name;                   // module name, e.g. "tghooki.obj"
    std::vector<Segment> segments;      // code and data contributions
    std::optional<Bytes> symbols;       // sstAlignSym
    std::optional<Bytes> sourceModule;  // sstSrcModule
};
struct Nb09Globals {
    std::optional<Bytes> publics, symbols, types;
};

// Subsection types of NB09/NB11 data, and the style word of a module record.
constexpr uint16_t kSstModule9 = 0x120, kSstAlignSym = 0x125, kSstSrcModule = 0x127, kSstGlobalSym = 0x129,
                   kSstGlobalPub = 0x12A, kSstGlobalTypes = 0x12B;
constexpr uint16_t kCodeViewStyle = 0x5643;  // "CV"

struct Subsection {
    uint16_t type = 0;
    uint16_t module = 0;  // 1-based unit number, 0xFFFF for the globals
    Bytes bytes;
};
// A unit's module record (sstModule).
Bytes moduleRecord(const std::string& name, const std::vector<Segment>& segments);
// Module records first, then each unit's subsections, then the globals.
std::vector<Subsection> nb09Subsections(const std::vector<Nb09Unit>& units, const Nb09Globals& globals);
// The debug block as it stands in a file: "NB09", the subsections, the
// directory, then the trailing signature and the block's size (so that tools
// can find it from the end).
Bytes nb09Block(const std::vector<Subsection>& subsections, const std::string& version = "09");
// The trailer alone, after data that holds the rest.
void appendNbTrailer(Bytes& data, const std::string& version);

}  // namespace kxnb09
