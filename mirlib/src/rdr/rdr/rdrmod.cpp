// Modules: positioned reads through a process-wide cache of parked files,
// names, and the separate debug file that extends a module.
#include <cstdlib>
#include <cstring>

#include "mirlib/cul_file_system.hpp"
#include "mirlib/cul_product.hpp"
#include "mirlib/rdr_executable_module_reader.hpp"
#include "mirlib/rdr_module.hpp"
#include "platform/read_only_file.hpp"

namespace {

// Files of closed modules that stay open, oldest first; the two arrays run
// in parallel.  Allocated on first use and never freed.
int32_t cache_size = 5;
// The number of used slots; entries 0 to cache_count - 1 are filled, with the oldest at 0.
int32_t cache_count = 0;
const RDR_Module** cache_module = nullptr;
platform::ReadOnlyFile** cache_file_descriptor = nullptr;

// Shifts the later entries down to keep oldest-first order and clears the freed last slot. It does
// not delete the file.
void remove_cache_entry(int index) {
    for (int i = index; i + 1 < cache_count; ++i) {
        cache_module[i] = cache_module[i + 1];
        cache_file_descriptor[i] = cache_file_descriptor[i + 1];
    }
    --cache_count;
    cache_module[cache_count] = nullptr;
    cache_file_descriptor[cache_count] = nullptr;
}

// Linear search; -1 when the module has no parked file.
int find_cache_entry(const RDR_Module* module) {
    for (int i = 0; i < cache_count; ++i)
        if (cache_module[i] == module) return i;
    return -1;
}

// Reads below this length are not measured against the file first.
constexpr int kUnmeasuredRead = 64 * 1024;

}  // namespace

// The file name and module name both start as name.
RDR_Module::RDR_Module(const std::string& name, const std::string& search_path, const CUL_File_System& file_system,
                       const List<const CUL_Demangler*>* demanglers)
    : _file_name(name),
      _module_name(name),
      _search_path(search_path),
      _file_system(file_system),
      _demanglers(demanglers) {}

// An open file is deleted. Otherwise a parked file is deleted and its entry removed, so the cache
// keeps no entry for a destroyed module.
RDR_Module::~RDR_Module() {
    if (_file_descriptor) {
        delete _file_descriptor;
        _file_descriptor = nullptr;
    } else {
        int i = find_cache_entry(this);
        if (i >= 0) {
            delete cache_file_descriptor[i];
            remove_cache_entry(i);
        }
    }
    delete _default_emr;
    delete _extension_file;
}

// Computed through the file system on first use and cached. An empty result is computed again on
// each call.
const std::string& RDR_Module::base_name() const {
    if (_base_name.empty()) _file_system.base_name(_base_name, _module_name);
    return _base_name;
}

std::string& RDR_Module::base_name(std::string& out) const { return out = base_name(); }
const std::string& RDR_Module::name() const { return _module_name; }
std::string& RDR_Module::name(std::string& out) const { return out = _module_name; }
const std::string& RDR_Module::file_name() const { return _file_name; }
const std::string& RDR_Module::search_path() const { return _search_path; }
const CUL_File_System& RDR_Module::file_system() const { return _file_system; }
const CUL_Time_Date_Stamp* RDR_Module::time_date_stamp() const { return nullptr; }
RDR_Executable_Module_Reader* RDR_Module::executable_module_reader() const { return _default_emr; }
bool RDR_Module::is_kernel_module() const { return false; }
bool RDR_Module::is_nostep_module() const { return false; }

// Opens nest: each successful open must be matched by a close. The file is released only when the
// count returns to 0.
bool RDR_Module::open() const {
    if (!_file_descriptor && !open_file()) return false;
    ++_open_count;
    return true;
}

// Extra closes clamp the count at 0. The last close parks the file in the cache instead of closing
// it.
void RDR_Module::close() const {
    if (!_file_descriptor) return;
    if (--_open_count <= 0) {
        _open_count = 0;
        close_file();
    }
}

// A parked file is reclaimed first. Removing its entry gives ownership back to the module.
bool RDR_Module::open_file() const {
    if (_file_descriptor) return true;
    int i = find_cache_entry(this);
    if (i >= 0) {
        _file_descriptor = cache_file_descriptor[i];
        remove_cache_entry(i);
        return true;
    }
    _file_descriptor = platform::openReadOnlyFile(_file_name).release();
    return _file_descriptor != nullptr;
}

// With cache_size at 0 or below, the file is simply closed. When the cache is full, the oldest
// parked file is closed to make room: with 5 parked, the sixth close deletes the file at index 0.
void RDR_Module::close_file() const {
    if (!_file_descriptor) return;
    if (cache_size <= 0) {
        delete _file_descriptor;
    } else {
        if (!cache_module) {
            cache_module = new const RDR_Module*[cache_size]();
            cache_file_descriptor = new platform::ReadOnlyFile*[cache_size]();
        }
        if (cache_count == cache_size) {
            delete cache_file_descriptor[0];
            remove_cache_entry(0);
        }
        cache_module[cache_count] = this;
        cache_file_descriptor[cache_count] = _file_descriptor;
        ++cache_count;
    }
    _file_descriptor = nullptr;
}

int RDR_Module::file_cache_count() { return cache_count; }

// Closes every parked file; a module opens its file again on its next open.
void RDR_Module::empty_file_cache() {
    while (cache_count > 0) {
        delete cache_file_descriptor[0];
        remove_cache_entry(0);
    }
}

// Offsets in the extension file's range are forwarded after normalisation. A negative offset reads
// nothing but still opens and closes the file.
int RDR_Module::read(void* buffer, int offset, int length) const {
    if (length <= 0) return 0;
    if (is_module_offset_associated_with_extension_file(offset))
        return _extension_file->read(buffer, normalize_module_offset(offset), length);
    if (!open()) return 0;
    // What arrived counts, even when a read error stopped the read: the
    // readers check every length against what they got.
    uint32_t got = 0;
    if (offset >= 0)
        got = _file_descriptor->read(static_cast<uint32_t>(offset), buffer, static_cast<uint32_t>(length)).count;
    close();
    return static_cast<int>(got);
}

// Clamped to 0x7FFFFFFF; 0 when the file cannot be opened or measured.
int RDR_Module::size() const {
    if (!open()) return 0;
    uint64_t end = 0;
    bool measured = _file_descriptor->length(end);
    close();
    if (!measured) return 0;
    return end > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(end);
}

// Bytes from offset to the end of the file; 0 at or past the end.
int RDR_Module::bytes_available(int offset) const {
    if (is_module_offset_associated_with_extension_file(offset))
        return _extension_file->bytes_available(normalize_module_offset(offset));
    if (offset < 0) return 0;
    int s = size();
    return offset < s ? s - offset : 0;
}

// Reads up to 64 KiB are allocated at the requested length without measuring the file. Longer
// reads are cut to what remains: 100000 bytes asked where 30000 remain gives a 30000-byte buffer.
// The buffer is returned even when fewer bytes arrived; bytes_read tells how many. It must be
// released through delete_buffer.
const char* RDR_Module::create_buffer(int offset, int length, int& bytes_read) const {
    bytes_read = 0;
    if (length <= 0) return nullptr;
    // Lengths come from the image: never allocate more than the file holds.
    if (length > kUnmeasuredRead) {
        int available = bytes_available(offset);
        if (available < length) length = available;
        if (length <= 0) return nullptr;
    }
    char* buffer = static_cast<char*>(std::malloc(static_cast<size_t>(length)));
    if (!buffer) return nullptr;
    bytes_read = read(buffer, offset, length);
    return buffer;
}

// Matches the malloc in create_buffer.
bool RDR_Module::delete_buffer(const char* buffer) const {
    std::free(const_cast<char*>(buffer));
    return true;
}

// Finds the library through the file system using the module's search path, then looks up the
// procedure in it.
void* RDR_Module::load(const std::string& library, const std::string& procedure) const {
    void* handle = _file_system.get_mirl_module(library, _search_path);
    return _file_system.get_procedure_entry(handle, procedure);
}

// Replaces any earlier extension module. The new one shares this module's file system and
// demanglers.
void RDR_Module::set_extension_file(const std::string& name, const std::string& search_path) {
    delete _extension_file;
    _extension_file = new RDR_Module(name, search_path, _file_system, _demanglers);
}

RDR_Module_Reader::RDR_Module_Reader(const std::string& search_path, const CUL_File_System& file_system)
    : _search_path(search_path), _file_system(file_system) {}

RDR_Module_Reader::~RDR_Module_Reader() = default;

// Fetched from the product on first call. A null answer is not cached, so it is fetched again next
// time.
const List<const CUL_Demangler*>* RDR_Module_Reader::demanglers() const {
    if (!_demanglers) {
        CUL_Product* product = _file_system.product_object();
        if (product) _demanglers = product->demanglers();
    }
    return _demanglers;
}
