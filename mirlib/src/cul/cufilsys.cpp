// The parts of the file system that every platform shares.
#include <climits>
#include <memory>

#include "mirlib/cul_file_system.hpp"
#include "platform/read_only_file.hpp"

CUL_File_System::CUL_File_System() = default;

CUL_File_System::~CUL_File_System() {
    for (unsigned i = 0; i < _source_search_paths.num_items(); ++i) delete _source_search_paths[i];
}

std::string& CUL_File_System::user_attach_path(std::string& out, const std::string& name,
                                               const std::string& path) const {
    return find_file(out, name, path);
}

bool CUL_File_System::is_DBCS_active() const { return false; }

bool CUL_File_System::is_DBCS_char(char) const { return false; }

void CUL_File_System::append_executable_path(const std::string&) {}

void CUL_File_System::set_last_source_path(const std::string& path) { _last_source_path = path; }

const std::string& CUL_File_System::get_last_source_path() const { return _last_source_path; }

int CUL_File_System::read_source_file(const std::string& name, char*& text, int& length, int& lines) const {
    std::unique_ptr<platform::ReadOnlyFile> file = platform::openReadOnlyFile(name);
    uint64_t size = 0;
    // The length is reported as an int, with room for the added line feed
    // and the terminating NUL.
    if (!file || !file->length(size) || size > INT_MAX - 2) return 1;

    std::unique_ptr<char[]> buffer(new char[static_cast<size_t>(size) + 2]);
    // A read error fails the whole read: what arrived before it is not the file.
    const platform::FileRead read = file->read(0, buffer.get(), static_cast<uint32_t>(size));
    if (read.failed) return 1;
    const size_t got = read.count;

    // Line ends as a text-mode read gives them on Windows: CR LF becomes LF.
    // Done here on the bytes, so every host reads the same lines.
    size_t kept = 0;
    for (size_t i = 0; i < got; ++i) {
        if (buffer[i] == '\r' && i + 1 < got && buffer[i + 1] == '\n') continue;
        buffer[kept++] = buffer[i];
    }
    // An empty file stays empty: no line feed is made up for it.
    if (kept != 0 && buffer[kept - 1] != '\n') buffer[kept++] = '\n';
    buffer[kept] = '\0';

    bool dbcs = is_DBCS_active();
    int count = 0;
    for (size_t i = 0; i < kept; ++i) {
        if (buffer[i] == '\n' && !(dbcs && is_DBCS_char(buffer[i]))) ++count;
    }
    text = buffer.release();
    length = static_cast<int>(kept);
    lines = count;
    return 0;
}

bool CUL_File_System::extract_base_and_mask(const std::string& entry, std::string& base, std::string& mask) const {
    size_t plus = entry.find('+');
    if (plus == std::string::npos) {
        base = entry;
        mask.clear();
        return false;
    }
    base = entry.substr(0, plus);
    mask = entry.substr(plus + 1);
    return true;
}

std::string& CUL_File_System::find_relative_file(std::string& out, const std::string& name) const {
    size_t start = !_tree_path.empty() && _tree_path[0] == ':' ? 1 : 0;
    while (start <= _tree_path.size()) {
        size_t end = _tree_path.find(';', start);
        if (end == std::string::npos) end = _tree_path.size();
        std::string base, mask;
        bool hasMask = extract_base_and_mask(_tree_path.substr(start, end - start), base, mask);
        size_t from = hasMask && !mask.empty() ? name.find(mask) : std::string::npos;
        std::string candidate = base + (from == std::string::npos ? name : name.substr(from));
        std::string found;
        if (!find_file(found, candidate, std::string()).empty()) {
            out = candidate;
            return out;
        }
        start = end + 1;
    }
    return out;
}
