/*
 * Assembles trace files byte by byte for tests. Little-endian writers feed everything else. Events
 * encodes calls, returns, user events and thread records in timed or untimed form with deltas of 1
 * to 8 bytes. Builders turn a TraceSpec into TINFO, TPROCS, TCUNIT and TSUM bytes. buildTrace then
 * writes a 30-byte header, a directory of 16-byte entries and the sections in order, with any
 * override replacing a section's bytes by name.
 */
#include "trace_builder.hpp"

namespace qvtest {

// Little-endian; bits above 16 are dropped.
void put16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
// Low half first, so the 4 bytes come out little-endian.
void put32(Bytes& b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
void put64(Bytes& b, uint64_t v) {
    put32(b, static_cast<uint32_t>(v));
    put32(b, static_cast<uint32_t>(v >> 32));
}
void putText(Bytes& b, const std::string& s, bool withNul) {
    b.insert(b.end(), s.begin(), s.end());
    if (withNul) b.push_back(0);
}

namespace {
// Smallest byte count from 1 to 8 that holds the delta; zero still takes one byte. For example,
// 0x10000 needs 3 and 1<<40 needs 6.
int deltaSize(uint64_t delta) {
    int s = 1;
    while (s < 8 && (delta >> (8 * s)) != 0) ++s;
    return s;
}
// Prefix when needed; returns the size code.
int begin(Bytes& b, uint64_t delta, int& size) {
    size = deltaSize(delta);
    if (size > 4) b.push_back(0xFF);
    return size > 4 ? size - 5 : size - 1;
}
// Writes the low size bytes of the delta, least significant first.
void putDelta(Bytes& b, uint64_t delta, int size) {
    for (int i = 0; i < size; ++i) b.push_back(static_cast<uint8_t>(delta >> (8 * i)));
}
}  // namespace

// Untimed: the id is written big-endian in two bytes, and ids above 0x7FFF take the long form.
// Timed: the size code goes in bits 5 and 6 of the first byte and the id's top 5 bits below it, so
// ids above 0x1FFF take the long form. For example, call(2, 8) gives 00 02 08. With corvel set, a
// 4-byte pattern sits between the id and the delta.
Events& Events::call(uint16_t id, uint64_t delta) {
    if (!timed) {
        if (id > 0x7FFF) return longCall(id, delta);
        bytes.push_back(static_cast<uint8_t>(id >> 8));
        bytes.push_back(static_cast<uint8_t>(id));
        if (corvel) put32(bytes, 0xC0C0C0C0);
        return *this;
    }
    if (id > 0x1FFF) return longCall(id, delta);
    int size;
    int code = begin(bytes, delta, size);
    bytes.push_back(static_cast<uint8_t>((code << 5) | (id >> 8)));
    bytes.push_back(static_cast<uint8_t>(id));
    if (corvel) put32(bytes, 0xC0C0C0C0);
    putDelta(bytes, delta, size);
    return *this;
}

// The id follows as little-endian, unlike the big-endian short form. Untimed, the code is 0 and no
// delta bytes follow.
Events& Events::longCall(uint16_t id, uint64_t delta) {
    int size = 0, code = 0;
    if (timed) code = begin(bytes, delta, size);
    bytes.push_back(static_cast<uint8_t>(0xF4 | code));
    put16(bytes, id);
    if (corvel) put32(bytes, 0xC0C0C0C0);
    putDelta(bytes, delta, size);
    return *this;
}

// Untimed, a return is the single byte 0xF0.
Events& Events::ret(uint64_t delta) {
    int size = 0, code = 0;
    if (timed) code = begin(bytes, delta, size);
    bytes.push_back(static_cast<uint8_t>(0xF0 | code));
    putDelta(bytes, delta, size);
    return *this;
}

// Untimed short form: 0x80 plus the id's top 6 bits, so ids up to 0x3FFF; larger ids use 0xF8 and
// a 16-bit id. Timed short form puts the size code in bits 4 and 5, which leaves room for ids up
// to 0xFFF only.
Events& Events::user(uint16_t id, uint64_t delta) {
    if (!timed) {
        if (id > 0x3FFF) {
            bytes.push_back(0xF8);
            put16(bytes, id);
        } else {
            bytes.push_back(static_cast<uint8_t>(0x80 | (id >> 8)));
            bytes.push_back(static_cast<uint8_t>(id));
        }
        return *this;
    }
    int size;
    int code = begin(bytes, delta, size);
    if (id > 0xFFF) {
        bytes.push_back(static_cast<uint8_t>(0xF8 | code));
        put16(bytes, id);
    } else {
        bytes.push_back(static_cast<uint8_t>(0x80 | (code << 4) | (id >> 8)));
        bytes.push_back(static_cast<uint8_t>(id));
    }
    putDelta(bytes, delta, size);
    return *this;
}

// A marker is user event 0.
Events& Events::marker(uint64_t delta) { return user(0, delta); }

// The thread number is written as given, in one byte.
Events& Events::threadSwitch(uint8_t thread0) {
    bytes.push_back(0xE0);
    bytes.push_back(thread0);
    return *this;
}

// Two fixed 32-bit values follow the thread number.
Events& Events::threadCreate(uint8_t thread0) {
    bytes.push_back(0xE8);
    bytes.push_back(thread0);
    put32(bytes, 0x0012FF00);
    put32(bytes, 0x00100000);
    return *this;
}

Events& Events::raw(const Bytes& b) {
    bytes.insert(bytes.end(), b.begin(), b.end());
    return *this;
}

// One module with three functions in two units. Function 2 is called twice on thread 0 and once on
// thread 1, and function 3 is never called.
TraceSpec sampleTrace() {
    TraceSpec spec;
    spec.modules = {{1, "app.exe", {{1, "main"}, {2, "work"}, {3, "a&b"}}}};
    spec.unitGroups = {{1, {{1, "src\\main.c", {1, 2}}, {2, "lib.c", {3}}}}};
    spec.summaries = {{{1, {1}}, {2, {2, 1}}, {3, {0}}}};
    return spec;
}

Bytes infoSection(const TraceSpec& s) {
    Bytes b;
    // Date and time take 8 bytes each when given in full.
    putText(b, s.date.substr(0, 8), false);
    putText(b, s.time.substr(0, 8), false);
    // The module count is written twice.
    put16(b, static_cast<uint32_t>(s.modules.size()));
    put16(b, static_cast<uint32_t>(s.modules.size()));
    uint32_t functions = 0;
    for (const auto& m : s.modules) functions += static_cast<uint32_t>(m.functions.size());
    put16(b, functions);
    put16(b, 0);  // classes
    put16(b, 0);  // units
    put16(b, 0);  // user strings
    put16(b, 0);
    put16(b, s.maxThreadNumber);
    put16(b, s.maxThreadNumber);
    put16(b, s.timed ? 0xFFFF : 0);
    put32(b, 0);  // events
    put32(b, 0);
    put32(b, 0);
    put32(b, 0);
    put32(b, 0);
    put32(b, 0);  // ticks at first event
    put64(b, static_cast<uint64_t>(s.ticksAtLastEvent));
    put64(b, static_cast<uint64_t>(s.ticksAtLastEvent));
    put32(b, s.loggingOverhead);
    put32(b, s.monitorCallOverhead);
    put32(b, 0);
    put32(b, 0);
    put16(b, s.callOverhead);
    put16(b, s.returnOverhead);
    put16(b, s.callOverhead);
    put16(b, s.returnOverhead);
    put16(b, 0);
    put16(b, s.userOverhead);
    put16(b, 0);
    // Pads from 110 written bytes up to offset 206, where the 8-byte clock frequency starts. The
    // byte after it sits at 214.
    b.resize(206, 0);  // comment and reserved bytes
    put64(b, static_cast<uint64_t>(s.clockFrequency));
    b.push_back(0x33);
    b.resize(230, 0);
    // From offset 230, one 16-bit value per thread, so the section is 230 + 2 * maxThreadNumber
    // bytes long.
    for (uint16_t t = 0; t < s.maxThreadNumber; ++t) put16(b, 3);
    return b;
}

Bytes procsSection(const TraceSpec& s) {
    Bytes out;
    for (const auto& m : s.modules) {
        Bytes r;
        // The record length isn't known until the names and functions are written.
        put32(r, 0);  // length, set below
        put16(r, m.id);
        put16(r, static_cast<uint32_t>(m.functions.size()));
        putText(r, "01022024", false);
        putText(r, "10:11:12", false);
        r.push_back(0xE0);
        put16(r, static_cast<uint32_t>(m.name.size()));
        putText(r, m.name);
        for (const auto& f : m.functions) {
            put16(r, f.id);
            // A function with a segment gets flag 0x801 and two more 32-bit values after its name.
            put32(r, f.segment ? 0x801u : 0x1u);
            put32(r, 16);
            put32(r, 0x401000);
            put16(r, 0);
            put16(r, 0);
            put32(r, 10);
            put32(r, 0);
            put16(r, static_cast<uint32_t>(f.name.size()));
            putText(r, f.name);
            if (f.segment) {
                put32(r, 1);
                put32(r, 0x1000);
            }
        }
        uint32_t length = static_cast<uint32_t>(r.size());
        // The stored length includes its own 4 bytes.
        for (int i = 0; i < 4; ++i) r[i] = static_cast<uint8_t>(length >> (8 * i));
        out.insert(out.end(), r.begin(), r.end());
    }
    return out;
}

// Per group: the module id and unit count. Per unit: the id, the function count, the name and the
// function ids. An empty name is still written.
Bytes unitSection(const TraceSpec& s) {
    Bytes b;
    for (const auto& g : s.unitGroups) {
        put16(b, g.moduleId);
        put16(b, static_cast<uint32_t>(g.units.size()));
        for (const auto& u : g.units) {
            put16(b, u.id);
            put16(b, static_cast<uint32_t>(u.functions.size()));
            putText(b, u.name);
            for (uint16_t f : u.functions) put16(b, f);
        }
    }
    return b;
}

Bytes summarySection(const TraceSpec& s) {
    Bytes b;
    // Every module gets a block, and one without summaries has a function count of 0.
    for (size_t m = 0; m < s.modules.size(); ++m) {
        const std::vector<SummarySpec> none;
        const auto& functions = m < s.summaries.size() ? s.summaries[m] : none;
        put32(b, s.modules[m].id);
        put32(b, static_cast<uint32_t>(functions.size()));
        for (const auto& f : functions) {
            put32(b, f.functionId);
            put32(b, static_cast<uint32_t>(f.callsPerThread.size()));
            // The thread number is the index into callsPerThread, starting at 0. Each thread
            // record is 52 bytes.
            for (size_t t = 0; t < f.callsPerThread.size(); ++t) {
                put32(b, static_cast<uint32_t>(t));
                put64(b, 100);
                put64(b, 200);
                put32(b, f.callsPerThread[t]);
                put32(b, 1);
                put32(b, 9);
                put32(b, 1);  // one called function
                put32(b, 1);  // one user event
                put32(b, 2);
                put32(b, 5);
                put32(b, 1);
                put32(b, 1);
            }
        }
    }
    // A closing count of zero file-access summaries ends the section.
    put32(b, 0);  // file-access summaries
    return b;
}

Bytes buildTrace(const TraceSpec& s) {
    // Five sections always appear in this order. TSUM is empty rather than missing when
    // withSummary is off.
    std::vector<std::pair<std::string, Bytes>> sections = {
        {"TINFO", infoSection(s)},       {"TRACE", s.events},          {"TPROCS", procsSection(s)},
        {"TCUNIT", unitSection(s)},      {"TSUM", s.withSummary ? summarySection(s) : Bytes()},
    };
    // Overrides are applied in order, so a later override of the same name wins.
    for (const auto& o : s.overrides)
        for (auto& section : sections)
            if (section.first == o.first) section.second = o.second;
    Bytes file;
    put32(file, 0x5019EB1F);
    put16(file, static_cast<uint16_t>(s.version));
    put16(file, 0);
    put16(file, 0);
    put16(file, 0);
    put16(file, static_cast<uint32_t>(sections.size()));
    put16(file, s.flags);
    // Zero-pads the header to 30 bytes before the directory.
    file.resize(30, 0);
    // The first section starts after the 30-byte header and a 16-byte entry per section: 30 + 16 *
    // 5 = 110.
    uint32_t offset = static_cast<uint32_t>(30 + 16 * sections.size());
    for (const auto& section : sections) {
        Bytes name(8, 0);
        // The name is copied into 8 bytes, zero-padded.
        for (size_t i = 0; i < section.first.size(); ++i) name[i] = static_cast<uint8_t>(section.first[i]);
        file.insert(file.end(), name.begin(), name.end());
        put32(file, offset);
        put32(file, static_cast<uint32_t>(section.second.size()));
        offset += static_cast<uint32_t>(section.second.size());
    }
    // The data is written in directory order, so each section begins exactly at its recorded
    // offset.
    for (const auto& section : sections) file.insert(file.end(), section.second.begin(), section.second.end());
    return file;
}

}  // namespace qvtest
