// Debug sections read through a sliding window, the sparse type table, and
// the identity name converters.
#include <algorithm>
#include <cstring>

#include "mirlib/rdr_debug_section.hpp"
#include "mirlib/rdr_module.hpp"

namespace {
// Reads of at least kWindow bytes are buffered exactly as asked. Shorter reads are widened: a
// window that starts at the read takes at least kMinimumWindow bytes, and a read near the
// section's end gets the section's last kWindow bytes.
constexpr uint32_t kWindow = 8192;
constexpr uint32_t kMinimumWindow = 4096;
}  // namespace

// Offset and size are narrowed to 32 bits; the buffer starts empty and fills on the first read.
File_Debug_Section::File_Debug_Section(const RDR_Module& module, unsigned long offset, unsigned long size)
    : _module(module), _section_offset(static_cast<uint32_t>(offset)), _section_size(static_cast<uint32_t>(size)) {}

File_Debug_Section::~File_Debug_Section() { free_section_buffer(); }

// Resets every part of the window, including _whole_read, so that the next get_section_buffer or
// fill_buffer reads from the module again.
void File_Debug_Section::free_section_buffer() {
    if (_buffer) _module.delete_buffer(_buffer);
    _buffer = nullptr;
    _buffer_offset = 0;
    _buffer_size = 0;
    _whole_read = false;
}

// True only for a buffer that starts at offset 0 and holds the full section length; a short read
// of the whole section leaves it false.
bool File_Debug_Section::section_buffer_exists() const {
    return _buffer && _buffer_offset == 0 && _buffer_size == _section_size;
}

const char* File_Debug_Section::get_section_buffer(unsigned long& size) {
    // A section cut short by the end of the file is read once: the short
    // buffer holds all there is, and reading it again would free the buffer
    // that its readers still hold.
    if (!section_buffer_exists() && !_whole_read) {
        // Drops any partial window that fill_buffer left before the whole section is read.
        free_section_buffer();
        int got = 0;
        _buffer = _module.create_buffer(static_cast<int>(_section_offset), static_cast<int>(_section_size), got);
        _buffer_offset = 0;
        _buffer_size = static_cast<uint32_t>(got < 0 ? 0 : got);
        // Set whenever a buffer was allocated, even if fewer than _section_size bytes arrived, so
        // the short buffer is kept rather than read again.
        _whole_read = _buffer != nullptr;
    }
    size = _buffer_size;
    return _buffer;
}

// Null unless every byte of the section arrived. A short buffer stays held and the sized overload
// still returns it.
const char* File_Debug_Section::get_section_buffer() {
    unsigned long size = 0;
    const char* b = get_section_buffer(size);
    return size == _section_size ? b : nullptr;
}

// Const, but it moves the window: the previous buffer is freed, so pointers into it from earlier
// calls no longer point at held memory. Offsets at or past the section's end leave the window as
// it is.
void File_Debug_Section::fill_buffer(unsigned long offset, unsigned long length) const {
    if (offset >= _section_size) return;
    // The whole section is buffered, or all of it that the file holds.
    if (_whole_read) return;
    uint32_t off = static_cast<uint32_t>(offset);
    uint32_t len = static_cast<uint32_t>(std::min<unsigned long>(length, _section_size - off));
    // The sums are taken in 64 bits, so a window ending near 4 GiB does not wrap and look as if it
    // held the request.
    if (_buffer && off >= _buffer_offset && static_cast<uint64_t>(off) + len <= uint64_t{_buffer_offset} + _buffer_size)
        return;
    uint32_t start, size;
    // Worked example for a 20000-byte section. A read at 1000 of 100 bytes gives a window of 4096
    // bytes at 1000. A read at 18000 of 100 bytes fails 18000 + 8192 <= 20000, so it gets the last
    // 8192 bytes, starting at 11808. A section of 6000 bytes is always read whole.
    if (len >= kWindow) {
        start = off;
        size = len;
    } else if (_section_size <= kWindow) {
        start = 0;
        size = _section_size;
    } else if (uint64_t{off} + kWindow <= _section_size) {
        start = off;
        size = std::max(len, kMinimumWindow);
    } else {
        start = _section_size - kWindow;
        size = kWindow;
    }
    if (_buffer) _module.delete_buffer(_buffer);
    int got = 0;
    _buffer = _module.create_buffer(static_cast<int>(_section_offset + start), static_cast<int>(size), got);
    // Only a window that covers the whole section stops later refills, whatever count actually
    // arrived.
    _whole_read = _buffer && start == 0 && size == _section_size;
    _buffer_offset = start;
    _buffer_size = static_cast<uint32_t>(got < 0 ? 0 : got);
}

// Returns the number of bytes copied. This can be fewer than length when the window is short, and
// is 0 when the offset lies outside the section or the read failed.
unsigned long File_Debug_Section::read(unsigned long offset, unsigned long length, void* destination) const {
    fill_buffer(offset, length);
    if (!_buffer || offset < _buffer_offset || offset >= uint64_t{_buffer_offset} + _buffer_size) return 0;
    unsigned long from = offset - _buffer_offset;
    unsigned long n = std::min<unsigned long>(length, _buffer_size - from);
    if (n) std::memcpy(destination, _buffer + from, n);
    return n;
}

// The subsection is clipped to its parent: with a parent of 100 bytes, offset 80 and size 50 give
// 20 bytes. The caller owns the new object.
File_Debug_Section* File_Debug_Section::create_subsection(unsigned long offset, unsigned long size) const {
    if (offset >= _section_size) return nullptr;
    unsigned long cut = std::min<unsigned long>(size, _section_size - offset);
    return new File_Debug_Section(_module, _section_offset + offset, cut);
}

// There are two sentinels. _removed_type marks indices emptied by remove_type. _invalid_type marks
// indices that build_type could not make. Neither is ever returned to callers.
RDR_Debug_Type_Table::RDR_Debug_Type_Table()
    : _removed_type(new Dummy_Debug_Type), _invalid_type(new Dummy_Debug_Type) {}

// Each sentinel can fill many slots, so the sentinels are skipped in the walk and deleted once at
// the end.
RDR_Debug_Type_Table::~RDR_Debug_Type_Table() {
    while (_type_bin_list) {
        TYPE_BIN_LIST* block = _type_bin_list;
        _type_bin_list = block->_next;
        for (TYPE_BIN* bin : block->_type_bin) {
            if (!bin) continue;
            for (RDR_Debug_Type* t : bin->_type_entry)
                if (t != _removed_type && t != _invalid_type) delete t;
            delete bin;
        }
        delete block;
    }
    delete _removed_type;
    delete _invalid_type;
}

// Indices live in blocks of 250, each split into 5 bins of 50, and both are made on demand. For
// index 1234: the block starts at 1000, rel is 234, the bin is 4 and the slot is 34. Blocks are
// searched linearly and new ones are put at the front. Even a plain lookup allocates its block and
// bin.
RDR_Debug_Type** RDR_Debug_Type_Table::type_table_entry(unsigned long index) const {
    uint32_t i = static_cast<uint32_t>(index);
    TYPE_BIN_LIST* block = _type_bin_list;
    while (block && !(i >= block->_start_index && i - block->_start_index < 250)) block = block->_next;
    if (!block) {
        block = new TYPE_BIN_LIST{};
        block->_start_index = 250 * (i / 250);
        block->_next = _type_bin_list;
        _type_bin_list = block;
    }
    uint32_t rel = i - block->_start_index;
    TYPE_BIN*& bin = block->_type_bin[rel / 50];
    if (!bin) bin = new TYPE_BIN{};
    return &bin->_type_entry[rel % 50];
}

int RDR_Debug_Type_Table::block_count() const {
    int n = 0;
    for (TYPE_BIN_LIST* b = _type_bin_list; b; b = b->_next) ++n;
    return n;
}

// Refuses a null type and an occupied slot. A slot marked removed can be filled again.
bool RDR_Debug_Type_Table::add_type(RDR_Debug_Type* type, unsigned long index) {
    RDR_Debug_Type** entry = type_table_entry(index);
    if ((*entry && *entry != _removed_type) || !type) return false;
    *entry = type;
    return true;
}

// On a miss, build_type may store the type itself, so the slot is read again. A failed build marks
// the slot invalid, and later calls then skip the build. A removed slot is not empty, so it is
// never rebuilt and returns null.
const RDR_Debug_Type* RDR_Debug_Type_Table::get_type(unsigned long index) const {
    RDR_Debug_Type** entry = type_table_entry(index);
    if (!*entry && !build_type(index)) {
        entry = type_table_entry(index);
        if (!*entry) *entry = _invalid_type;
    }
    entry = type_table_entry(index);
    return (*entry == _removed_type || *entry == _invalid_type) ? nullptr : *entry;
}

// Never builds a type; an index that was never filled returns null.
const RDR_Debug_Type* RDR_Debug_Type_Table::lookup_type(unsigned long index) const {
    RDR_Debug_Type** entry = type_table_entry(index);
    return (*entry == _removed_type || *entry == _invalid_type) ? nullptr : *entry;
}

// Deletes the type the table holds and leaves the removed marker, so add_type may refill the slot
// but get_type will not rebuild it.
void RDR_Debug_Type_Table::remove_type(unsigned long index) {
    RDR_Debug_Type** entry = type_table_entry(index);
    if (*entry && *entry != _removed_type && *entry != _invalid_type) delete *entry;
    *entry = _removed_type;
}

// Identity conversions: every output is the input name unchanged.
std::string& RDR_Demangler::demangle_name(const std::string& name, std::string& out) const { return out = name; }

void RDR_Demangler::demangle_name(const std::string& name, std::string& out1, std::string& out2) const {
    out1 = name;
    out2 = name;
}

std::string& RDR_Remangler::remangle_name(const std::string& name, std::string& out) { return out = name; }
