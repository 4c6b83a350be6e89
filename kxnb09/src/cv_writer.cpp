/*
 * Serialises CodeView debug data into byte vectors. CvSymbols appends 4-aligned symbol records and
 * links nested scopes by patching parent, end and next offsets as they open and close.
 * cvSourceModule writes line tables, CvTypes type records, and cvGlobalPublics and cvGlobalSection
 * the global tables. nb09Subsections orders the module records, per-unit subsections and globals,
 * and nb09Block lays them out behind a header, followed by their directory and a trailer.
 */
#include "kxnb09/cv_writer.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <stdexcept>

namespace kxnb09 {

// The length prefix is one byte, so a longer name is cut: a 300-byte name is written as prefix 255
// and its first 255 bytes.
void putLpName(Bytes& b, const std::string& name) {
    size_t n = std::min<size_t>(name.size(), 255);
    put8(b, static_cast<uint8_t>(n));
    b.insert(b.end(), name.begin(), name.begin() + static_cast<std::ptrdiff_t>(n));
}

namespace {

// LF_PAD bytes (0xF0 and the distance to the boundary) up to a multiple of 4.
void padWithLfPad(Bytes& b) {
    while (b.size() % 4) put8(b, static_cast<uint8_t>(0xF0 | (4 - b.size() % 4)));
}

// "NB" and the two characters of the version.
void putSignature(Bytes& b, const std::string& version) {
    // The version is forced to two characters, padded with '0' or cut: "09" and "11" stay as they
    // are, while "9" becomes "90".
    std::string v = version;
    v.resize(2, '0');
    putChars(b, "NB" + v);
}

}  // namespace

// ---- symbols ----

CvSymbols::CvSymbols(bool signature) {
    // The signature word 1 is written only on request; cvGlobalPublics asks for none because
    // cvGlobalSection puts its own header in front.
    if (signature) put32(_b, 1);
}

// The 4-byte header (length, type) and the fields are rounded up to a multiple of 4 and
// zero-filled. The length counts the bytes after itself: 10 field bytes give total 16, length 14
// and 2 zero bytes. It returns the record's offset in the stream.
size_t CvSymbols::record(uint16_t type, const Bytes& fields) {
    size_t at = _b.size();
    size_t total = (4 + fields.size() + 3) / 4 * 4;
    put16(_b, static_cast<uint16_t>(total - 2));
    put16(_b, type);
    _b.insert(_b.end(), fields.begin(), fields.end());
    _b.resize(at + total, 0);
    return at;
}

// At record offset +4 lies pParent, which is set to the innermost open scope. For a procedure, the
// pNext field (+12) of the previous procedure at the same depth is patched to point here, so
// siblings form a chain.
size_t CvSymbols::open(uint16_t type, const Bytes& fields, bool isProc) {
    size_t at = record(type, fields);
    if (!_open.empty()) patch32(_b, at + 4, static_cast<uint32_t>(_open.back().at));
    if (isProc) {
        size_t depth = _open.size();
        // The depth index must exist before it is read; SIZE_MAX marks that no sibling came
        // before.
        if (_lastProc.size() <= depth) _lastProc.resize(depth + 1, SIZE_MAX);
        if (_lastProc[depth] != SIZE_MAX) patch32(_b, _lastProc[depth] + 12, static_cast<uint32_t>(at));
        _lastProc[depth] = at;
    }
    _open.push_back({at, isProc});
    _lastProc.resize(_open.size(), SIZE_MAX);  // procedures inside a new scope are siblings of none before
    return at;
}

size_t CvSymbols::proc(const CvProc& p) {
    Bytes f;
    // These three offsets stay zero here and are patched by open, end and a later sibling.
    put32(f, 0);  // pParent
    put32(f, 0);  // pEnd
    put32(f, 0);  // pNext
    put32(f, p.length);
    put32(f, p.debugStart);
    // A debugEnd of zero means the debug range runs to the procedure's end.
    put32(f, p.debugEnd ? p.debugEnd : p.length);
    put32(f, p.type);
    put32(f, p.offset);
    put16(f, p.segment);
    put8(f, p.flags);
    putLpName(f, p.name);
    return open(p.global ? kCvGProc32 : kCvLProc32, f, true);
}

// Patches pEnd (+8) of the innermost open scope to this end record and closes that scope; with no
// scope open, only the record is written.
size_t CvSymbols::end() {
    size_t at = record(kCvEnd, {});
    if (!_open.empty()) {
        patch32(_b, _open.back().at + 8, static_cast<uint32_t>(at));
        _open.pop_back();
    }
    return at;
}

size_t CvSymbols::data(bool global, uint32_t type, uint32_t offset, uint16_t segment, const std::string& name) {
    Bytes f;
    put32(f, type);
    put32(f, offset);
    put16(f, segment);
    putLpName(f, name);
    return record(global ? kCvGData32 : kCvLData32, f);
}

// ---- globals and publics ----

Bytes cvGlobalSection(const Bytes& records) {
    // After two zero hash indices come the byte count of the records and two zero hash-table
    // sizes, so the records follow with no hash tables.
    Bytes b;
    b.reserve(16 + records.size());
    put16(b, 0);  // symhash
    put16(b, 0);  // addrhash
    put32(b, static_cast<uint32_t>(records.size()));
    put32(b, 0);
    put32(b, 0);
    b.insert(b.end(), records.begin(), records.end());
    return b;
}

Bytes cvGlobalPublics(const std::vector<CvPublic>& publics, const std::string& version) {
    CvSymbols records(false);
    for (const CvPublic& p : publics) {
        Bytes f;
        // Version "11" writes the 32-bit type first. Any other version uses the older layout with
        // the type cut to 16 bits after the segment.
        if (version == "11") {
            put32(f, p.type);
            put32(f, p.offset);
            put16(f, p.segment);
        } else {
            put32(f, p.offset);
            put16(f, p.segment);
            put16(f, static_cast<uint16_t>(p.type));
        }
        putLpName(f, p.name);
        records.record(version == "11" ? kCvPub32 : kCvPub32Old, f);
    }
    return cvGlobalSection(records.bytes());
}

// ---- source module ----

namespace {

struct Range {
    // An empty range starts at UINT32_MAX; first() then reports 0, and end stays 0.
    uint32_t start = UINT32_MAX, end = 0;
    void add(uint32_t v) {
        start = std::min(start, v);
        end = std::max(end, v);
    }
    uint32_t first() const { return start == UINT32_MAX ? 0 : start; }
};

constexpr size_t kMaxCount = 0xFFFF;  // the counts of a source module have 16 bits

// Throws length_error instead of letting a count above 65,535 wrap.
uint16_t count16(size_t n, const char* what) {
    if (n > kMaxCount)
        throw std::length_error(std::string("a source module holds at most 65535 ") + what + ", not " +
                                std::to_string(n));
    return static_cast<uint16_t>(n);
}

// A line block as written: at most kMaxCount pairs of a longer block.
struct Piece {
    uint16_t segment;
    const std::pair<uint32_t, uint16_t>* pairs;
    size_t count;
};

// Splits each block into pieces of at most 65,535 pairs: 70,000 lines give 65,535 and 4,465. The
// do-while still yields one piece with count 0 for an empty block.
std::vector<Piece> piecesOf(const CvSourceFile& f) {
    std::vector<Piece> pieces;
    for (const CvLineBlock& blk : f.blocks) {
        size_t at = 0;
        do {
            const size_t n = std::min(blk.lines.size() - at, kMaxCount);
            pieces.push_back({blk.segment, blk.lines.data() + at, n});
            at += n;
        } while (at < blk.lines.size());
    }
    return pieces;
}

}  // namespace

// The layout is the file and segment counts, a table of file offsets filled in later, one
// start/end pair per segment and the segment numbers. Each file's own table follows, with all
// offsets counted from the start of the subsection.
Bytes cvSourceModule(const std::vector<CvSourceFile>& files) {
    // Module-wide ranges per segment, in order of first appearance.
    std::vector<uint16_t> segments;
    std::map<uint16_t, Range> moduleRanges;
    for (const CvSourceFile& f : files)
        for (const CvLineBlock& blk : f.blocks) {
            // The vector keeps the segments in order of first appearance, while the map collects
            // their ranges.
            if (!moduleRanges.count(blk.segment)) segments.push_back(blk.segment);
            Range& r = moduleRanges[blk.segment];
            for (const auto& l : blk.lines) r.add(l.first);
        }
    Bytes b;
    put16(b, count16(files.size(), "files"));
    put16(b, count16(segments.size(), "segments"));
    size_t fileOffsets = b.size();
    for (size_t i = 0; i < files.size(); ++i) put32(b, 0);
    for (uint16_t s : segments) {
        put32(b, moduleRanges[s].first());
        put32(b, moduleRanges[s].end);
    }
    for (uint16_t s : segments) put16(b, s);
    // Pads after the 16-bit segment numbers so that the file tables start 4-aligned.
    padTo(b, 4);
    for (size_t i = 0; i < files.size(); ++i) {
        const CvSourceFile& f = files[i];
        const std::vector<Piece> pieces = piecesOf(f);
        patch32(b, fileOffsets + 4 * i, static_cast<uint32_t>(b.size()));
        put16(b, count16(pieces.size(), "line blocks in a file"));
        put16(b, 0);
        size_t blockOffsets = b.size();
        for (size_t j = 0; j < pieces.size(); ++j) put32(b, 0);
        for (const Piece& piece : pieces) {
            Range r;
            for (size_t k = 0; k < piece.count; ++k) r.add(piece.pairs[k].first);
            put32(b, r.first());
            put32(b, r.end);
        }
        putLpName(b, f.name);
        padTo(b, 4);
        for (size_t j = 0; j < pieces.size(); ++j) {
            const Piece& piece = pieces[j];
            // Each piece holds its segment, its count, all its offsets, then all its 16-bit line
            // numbers, padded to 4.
            patch32(b, blockOffsets + 4 * j, static_cast<uint32_t>(b.size()));
            put16(b, piece.segment);
            put16(b, static_cast<uint16_t>(piece.count));
            for (size_t k = 0; k < piece.count; ++k) put32(b, piece.pairs[k].first);
            for (size_t k = 0; k < piece.count; ++k) put16(b, piece.pairs[k].second);
            padTo(b, 4);
        }
    }
    return b;
}

// ---- types ----

uint32_t CvTypes::add(uint16_t leaf, const Bytes& fields) {
    // The length is written as a placeholder and patched after the LF_PAD padding, because it
    // includes that padding but not the length field itself; the result is one below next().
    Bytes r;
    put16(r, 0);
    put16(r, leaf);
    r.insert(r.end(), fields.begin(), fields.end());
    padWithLfPad(r);
    patch16(r, 0, static_cast<uint16_t>(r.size() - 2));
    _records.push_back(std::move(r));
    return next() - 1;
}

// The header holds flags, the record count and one offset per record, each counted from the first
// record, and the records follow.
Bytes CvTypes::build() const {
    Bytes b;
    put32(b, 1);  // flags: signature byte 1
    put32(b, static_cast<uint32_t>(_records.size()));
    uint32_t at = 0;
    for (const Bytes& r : _records) {
        put32(b, at);
        at += static_cast<uint32_t>(r.size());
    }
    for (const Bytes& r : _records) b.insert(b.end(), r.begin(), r.end());
    return b;
}

// Writes the return type, the calling convention, a zero byte, the parameter count and the
// argument-list type index.
Bytes cvProcedure(uint32_t returnType, uint8_t call, uint16_t parameters, uint32_t argList) {
    Bytes b;
    put32(b, returnType);
    put8(b, call);
    put8(b, 0);
    put16(b, parameters);
    put32(b, argList);
    return b;
}

Bytes cvArgList(const std::vector<uint32_t>& types) {
    Bytes b;
    put32(b, static_cast<uint32_t>(types.size()));
    for (uint32_t t : types) put32(b, t);
    return b;
}

// ---- the debug block ----

Bytes moduleRecord(const std::string& name, const std::vector<Segment>& segments) {
    Bytes b;
    put16(b, 0);  // overlay
    put16(b, 0);  // library
    put16(b, static_cast<uint16_t>(segments.size()));
    put16(b, kCodeViewStyle);
    for (const Segment& s : segments) {
        // Each segment entry holds its number, a zero word, its offset and its size.
        put16(b, s.segment);
        put16(b, 0);
        put32(b, s.offset);
        put32(b, s.size);
    }
    putLpName(b, name);
    return b;
}

// All module records come first, numbered from 1 in unit order; then each unit's symbols and
// source module under that number; then the globals under 0xFFFF. Absent parts are skipped.
std::vector<Subsection> nb09Subsections(const std::vector<Nb09Unit>& units, const Nb09Globals& globals) {
    std::vector<Subsection> out;
    for (size_t i = 0; i < units.size(); ++i)
        out.push_back({kSstModule9, static_cast<uint16_t>(i + 1), moduleRecord(units[i].name, units[i].segments)});
    for (size_t i = 0; i < units.size(); ++i) {
        auto module = static_cast<uint16_t>(i + 1);
        if (units[i].symbols) out.push_back({kSstAlignSym, module, *units[i].symbols});
        if (units[i].sourceModule) out.push_back({kSstSrcModule, module, *units[i].sourceModule});
    }
    if (globals.publics) out.push_back({kSstGlobalPub, 0xFFFF, *globals.publics});
    if (globals.symbols) out.push_back({kSstGlobalSym, 0xFFFF, *globals.symbols});
    if (globals.types) out.push_back({kSstGlobalTypes, 0xFFFF, *globals.types});
    return out;
}

void appendNbTrailer(Bytes& data, const std::string& version) {
    padTo(data, 4);
    putSignature(data, version);
    // The last word counts the whole block including itself, so a reader at the end can step back
    // to its start: 100 bytes give 104.
    put32(data, static_cast<uint32_t>(data.size() + 4));
}

Bytes nb09Block(const std::vector<Subsection>& subsections, const std::string& version) {
    Bytes b;
    putSignature(b, version);
    put32(b, 0);  // directory offset, patched below
    std::vector<uint32_t> at;
    for (const Subsection& s : subsections) {
        padTo(b, 4);
        at.push_back(static_cast<uint32_t>(b.size()));
        b.insert(b.end(), s.bytes.begin(), s.bytes.end());
    }
    padTo(b, 4);
    // The directory starts after the last subsection, so its offset is only known now.
    patch32(b, 4, static_cast<uint32_t>(b.size()));
    // The directory header is 16 bytes; each 12-byte entry holds type, module, offset from the
    // block start and size.
    put16(b, 16);  // header size
    put16(b, 12);  // entry size
    put32(b, static_cast<uint32_t>(subsections.size()));
    put32(b, 0);  // next directory
    put32(b, 0);  // flags
    for (size_t i = 0; i < subsections.size(); ++i) {
        put16(b, subsections[i].type);
        put16(b, subsections[i].module);
        put32(b, at[i]);
        put32(b, static_cast<uint32_t>(subsections[i].bytes.size()));
    }
    appendNbTrailer(b, version);
    return b;
}

}  // namespace kxnb09
