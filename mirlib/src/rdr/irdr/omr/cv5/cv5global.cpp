// The CodeView data a module's units share: the global subsections' bytes,
// the global type count and the new type indices handed out beyond it.
#include "mirlib/pe_executable_module_reader.hpp"
#include "rdr/irdr/omr/cv5/cv5data.hpp"

namespace {

// The bytes of a section, read in pieces so that a damaged size never
// sizes an allocation beyond what the file holds.
void read_whole(const File_Debug_Section* section, std::vector<uint8_t>& out) {
    out.clear();
    if (!section) return;
    const unsigned long size = section->section_size();
    const unsigned long piece = 65536;
    for (unsigned long at = 0; at < size;) {
        unsigned long want = size - at < piece ? size - at : piece;
        size_t old = out.size();
        out.resize(old + want);
        unsigned long got = section->read(at, want, out.data() + old);
        out.resize(old + got);
        if (got < want) break;
        at += got;
    }
}

}  // namespace

const std::vector<uint8_t>& CodeView_Global_Info::global_publics_bytes() const {
    if (!_read[0]) {
        read_whole(_publics, _bytes[0]);
        _read[0] = true;
    }
    return _bytes[0];
}

const std::vector<uint8_t>& CodeView_Global_Info::global_symbols_bytes() const {
    if (!_read[1]) {
        read_whole(_symbols, _bytes[1]);
        _read[1] = true;
    }
    return _bytes[1];
}

const std::vector<uint8_t>& CodeView_Global_Info::global_types_bytes() const {
    if (!_read[2]) {
        read_whole(_types, _bytes[2]);
        _read[2] = true;
    }
    return _bytes[2];
}

uint32_t CodeView_Global_Info::type_count() const {
    if (!_types_initialized) {
        _types_initialized = true;
        _actual_count = cv5::Global_Types(global_types_bytes()).count();
    }
    return _actual_count;
}

uint32_t CodeView_Global_Info::next_type_index() {
    if (_max_count == 0) _max_count = type_count() + 4096;
    return ++_max_count;
}
