// Windows modules: PE recognition, file time, system-module classes and the
// module reader that hands modules out.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <vector>

#include "mirlib/nt_file_system.hpp"
#include "mirlib/nt_module.hpp"
#include "mirlib/nt_time_date_stamp.hpp"
#include "mirlib/pe_executable_module_reader.hpp"
#include "peformat/pe_headers.hpp"
#include "platform/local_time.hpp"
#include "platform/read_only_file.hpp"

namespace {

// Returns an upper-cased copy so the module-name tests below ignore case; each char goes through
// unsigned char because std::toupper is undefined for negative values other than EOF.
std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

// The broken-down local time is allocated only when platform::localTime succeeds; otherwise _tm is
// left as it is and every field accessor below reports 0.
NT_Time_Date_Stamp::NT_Time_Date_Stamp(const time_t& time) : _time(time) {
    struct tm broken {};
    if (platform::localTime(static_cast<int64_t>(_time), broken)) _tm = new struct tm(broken);
}

// The stamp owns the struct tm made by its constructor.
NT_Time_Date_Stamp::~NT_Time_Date_Stamp() { delete _tm; }

// tm_mon counts from 0, so January gives 1 here; 0 means no local time could be made.
int NT_Time_Date_Stamp::month() const { return _tm ? _tm->tm_mon + 1 : 0; }
int NT_Time_Date_Stamp::day() const { return _tm ? _tm->tm_mday : 0; }
// tm_year counts years from 1900, so the calendar year is tm_year + 1900.
int NT_Time_Date_Stamp::year() const { return _tm ? _tm->tm_year + 1900 : 0; }
int NT_Time_Date_Stamp::hour() const { return _tm ? _tm->tm_hour : 0; }
int NT_Time_Date_Stamp::minutes() const { return _tm ? _tm->tm_min : 0; }
int NT_Time_Date_Stamp::seconds() const { return _tm ? _tm->tm_sec : 0; }

// Compares all seven fields, sub_seconds included, through the other stamp's accessors, so any
// CUL_Time_Date_Stamp can be compared with this one.
bool NT_Time_Date_Stamp::operator==(const CUL_Time_Date_Stamp& o) const {
    return sub_seconds() == o.sub_seconds() && seconds() == o.seconds() && minutes() == o.minutes() &&
           hour() == o.hour() && day() == o.day() && month() == o.month() && year() == o.year();
}
bool NT_Time_Date_Stamp::operator!=(const CUL_Time_Date_Stamp& o) const { return !(*this == o); }
// Compares field by field from year down to sub_seconds, and the first field that differs decides.
// For example, two stamps equal through the day with hours 3 and 5 make the first one smaller.
bool NT_Time_Date_Stamp::operator<(const CUL_Time_Date_Stamp& o) const {
    const int mine[] = {year(), month(), day(), hour(), minutes(), seconds(), sub_seconds()};
    const int theirs[] = {o.year(), o.month(), o.day(), o.hour(), o.minutes(), o.seconds(), o.sub_seconds()};
    for (int i = 0; i < 7; ++i)
        if (mine[i] != theirs[i]) return mine[i] < theirs[i];
    return false;
}
// The remaining comparisons are built from < and ==, so they stay consistent with them.
bool NT_Time_Date_Stamp::operator<=(const CUL_Time_Date_Stamp& o) const { return *this < o || *this == o; }
bool NT_Time_Date_Stamp::operator>(const CUL_Time_Date_Stamp& o) const { return !(*this <= o); }
bool NT_Time_Date_Stamp::operator>=(const CUL_Time_Date_Stamp& o) const { return !(*this < o); }

// A FILE* that is passed in is taken over by a read-only file wrapper, and _open_count 1 marks the
// module as already open; with no file nothing is opened here.
NT_Module::NT_Module(const std::string& name, FILE* file, const std::string& search_path,
                     const CUL_File_System& file_system, const List<const CUL_Demangler*>* demanglers)
    : RDR_Module(name, search_path, file_system, demanglers) {
    if (file) {
        _file_descriptor = platform::adoptReadOnlyFile(file).release();
        _open_count = 1;
    }
}

// Deletes the executable module reader and the time stamp that this module created lazily.
NT_Module::~NT_Module() {
    delete _emr;
    _emr = nullptr;
    delete _time_stamp;
}

// Built on the first call that can open the module, from the file's modification time, and the
// file is closed again. If the open or the time query fails, null is returned and the next call
// tries again.
const CUL_Time_Date_Stamp* NT_Module::time_date_stamp() const {
    if (!_time_stamp && open()) {
        int64_t seconds = 0;
        if (_file_descriptor->modificationTime(seconds))
            _time_stamp = new NT_Time_Date_Stamp(static_cast<time_t>(seconds));
        close();
    }
    return _time_stamp;
}

// The PE reader takes a non-const module, hence the const_cast.
RDR_Executable_Module_Reader* NT_Module::create_executable_module_reader() const {
    return new PE_Executable_Module_Reader(const_cast<NT_Module&>(*this), _demanglers);
}

// The reader is built at most once and then cached. The stamp is read while the file is open
// anyway, and if the header walk fails, null is returned and a later call walks again.
RDR_Executable_Module_Reader* NT_Module::executable_module_reader() const {
    if (_emr) return _emr;
    if (!open()) return nullptr;
    if (!_time_stamp) time_date_stamp();
    // "MZ", the MS-DOS header whole with a pointer that is not 0, and the
    // letters "PE" where it points.
    peformat::HeaderRules rules;
    // Only the two signature bytes are checked, and the walk is asked to stop at the signature.
    rules.signatureSize = 2;
    rules.until = peformat::HeaderRules::Until::kSignature;
    peformat::ImageHeaders headers;
    // The module read takes int offsets and lengths, so a request whose end passes 0x7FFFFFFF
    // yields an empty buffer; for example, offset 0x7FFFFFF0 with length 0x20. The buffer is then
    // cut to the bytes actually read, and a negative count counts as 0.
    const peformat::ReadAt read = [this](uint64_t offset, uint32_t length, std::vector<uint8_t>& out) {
        out.assign(offset + length <= 0x7FFFFFFFu ? length : 0, 0);
        const int count = out.empty() ? 0 : this->read(out.data(), static_cast<int>(offset), static_cast<int>(length));
        out.resize(static_cast<size_t>(std::max(count, 0)));
    };
    // The file header's offset is a module offset: below 2 GiB.
    if (peformat::walkHeaders(read, rules, headers) == peformat::HeaderFault::kNone &&
        headers.fileHeaderOffset() <= 0x7FFFFFFFu) {
        // The check above makes the offset fit in int32_t.
        _pe_header_offset = static_cast<int32_t>(headers.fileHeaderOffset());
        _emr = create_executable_module_reader();
    }
    // Closes the file on the success path and on the failure path alike, which balances the open
    // above.
    close();
    return _emr;
}

// An exact, case-insensitive match against four base names.
bool NT_Module::is_kernel_module() const {
    std::string b = upper(base_name());
    return b == "KERNEL32.DLL" || b == "NTDLL.DLL" || b == "XOM.DLL" || b == "USER32.DLL";
}

// True for WEX.DLL, or for a name of at least five characters ending in ".DLL" whose first three
// letters are one of the listed prefixes; "ZUKA.DLL" matches, while "ZUK.EXE" and "XOM" do not.
bool NT_Module::is_nostep_module() const {
    std::string b = upper(base_name());
    if (b == "WEX.DLL") return true;
    if (b.size() < 5 || b.compare(b.size() - 4, 4, ".DLL") != 0) return false;
    std::string prefix = b.substr(0, 3);
    return prefix == "QRZ" || prefix == "ZUK" || prefix == "XOM" || prefix == "VMQ" || prefix == "YOT";
}

// Delegates to the PE reader's static helper.
void NT_Module::get_module_name(void* file_handle, std::string& name) {
    PE_Executable_Module_Reader::get_module_name(file_handle, name);
}

// Uses the caller's file system, which this reader does not delete.
NT_Module_Reader::NT_Module_Reader(const std::string& search_path, const CUL_File_System& file_system)
    : RDR_Module_Reader(search_path, file_system) {}

// Makes its own NT_File_System and records it in _cul_file_system, so that the destructor deletes
// it.
NT_Module_Reader::NT_Module_Reader(const std::string& search_path)
    : RDR_Module_Reader(search_path, *new NT_File_System()) {
    _cul_file_system = const_cast<CUL_File_System*>(&_file_system);
}

NT_Module_Reader::~NT_Module_Reader() { delete _cul_file_system; }

// The name is already resolved, so the module gets an empty search path and no open file.
RDR_Module* NT_Module_Reader::qualified_module(const std::string& name, FILE* file) const {
    return new NT_Module(name, file, std::string(), _file_system, demanglers());
}

// Looks the name up on the search path; when nothing is found, the name as given is used, so a
// module is always returned.
RDR_Module* NT_Module_Reader::module(const std::string& name) const {
    std::string full;
    _file_system.find_file(full, name, _search_path);
    if (full.empty()) full = name;
    return qualified_module(full, nullptr);
}
