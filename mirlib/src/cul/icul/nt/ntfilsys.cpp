// The file system with the Windows rules for names.  Searching, loading and
// message texts go through the platform layer.
#include <optional>
#include <vector>

#include "mirlib/cul_product.hpp"
#include "mirlib/nt_file_system.hpp"
#include "platform/dbcs.hpp"
#include "platform/dynlib.hpp"
#include "platform/filesearch.hpp"
#include "platform/msgmodule.hpp"

namespace {

// Initial capacity of the module and name lists.
constexpr unsigned kInitialModules = 10;
// Message id that get_message without inserts answers with a fixed text, even without a message
// module.
constexpr unsigned kBooleanMessage = 254;
constexpr uint32_t kMessageLanguage = 1033;  // English (United States)

// Upper-cases only ASCII a to z. Every other byte, including lead bytes of double-byte characters,
// is left as it is.
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string upperCased(std::string text) {
    for (char& c : text) c = upper(c);
    return text;
}

// Strips carriage returns and line feeds from both ends only; text made of nothing else becomes
// empty.
std::string& stripLineEnds(std::string& text) {
    size_t begin = text.find_first_not_of("\r\n");
    if (begin == std::string::npos) {
        text.clear();
        return text;
    }
    size_t end = text.find_last_not_of("\r\n");
    text = text.substr(begin, end - begin + 1);
    return text;
}

}  // namespace

// Without a product no message module is loaded, so get_message yields only the fixed text and
// reset_message_file does nothing.
NT_File_System::NT_File_System()
    : _message_module_handle(nullptr),
      _modules(kInitialModules),
      _module_names(kInitialModules),
      _product(nullptr),
      _DBCS_active(0) {}

NT_File_System::NT_File_System(CUL_Product& product, const std::string& message_search_path)
    : _message_module_handle(nullptr),
      _message_search_path(message_search_path),
      _modules(kInitialModules),
      _module_names(kInitialModules),
      _product(&product),
      _DBCS_active(0) {
    // The national module, "mg" followed by the product's letter, is tried first, and plain "mg"
    // only when it is not found. load_message_module reads _product and _message_search_path, both
    // of which are set in the initializer list before this.
    std::string national = "mg";
    national += product.nls_file_letter();
    _message_module_handle = load_message_module(national);
    if (!_message_module_handle) _message_module_handle = load_message_module("mg");
    // The double-byte setting is read once here; is_DBCS_active does not ask the platform again.
    _DBCS_active = platform::dbcsInfo().dbcsEnabled();
}

NT_File_System::~NT_File_System() {
    platform::messageModules().release(_message_module_handle);
    // The libraries of get_mirl_module stay loaded; only their names go.
    for (unsigned i = 0; i < _module_names.num_items(); ++i) delete _module_names[i];
}

// The product builds the file name from name and ".dll". The module is loaded only from a file
// that find_file locates; otherwise the result is null.
void* NT_File_System::load_message_module(const std::string& name) const {
    std::string fileName, found;
    _product->product_file_name(fileName, name, ".dll");
    if (find_file(found, fileName, _message_search_path).empty()) return nullptr;
    return platform::messageModules().load(found);
}

// Index just past the last slash or backslash, else past a drive colon, else 0: "C:\A\B.EXE" gives
// 5 and "C:B.EXE" gives 2.
unsigned NT_File_System::directory_path_index(const std::string& name) const {
    size_t at = name.find_last_of("\\/");
    if (at == std::string::npos) at = name.rfind(':');
    return at == std::string::npos ? 0 : static_cast<unsigned>(at + 1);
}

// Index just past the last dot, or 0 when there is none: "A.B.C" gives 4. Dots in directories
// count too, so callers apply it to base names.
unsigned NT_File_System::extension_index(const std::string& name) const {
    size_t at = name.rfind('.');
    return at == std::string::npos ? 0 : static_cast<unsigned>(at + 1);
}

std::string& NT_File_System::base_name(std::string& out, const std::string& name) const {
    out = name.substr(directory_path_index(name));
    return out;
}

std::string& NT_File_System::convert_file_name(std::string& name) const {
    // Forward slashes become backslashes, and ASCII letters are upper-cased.
    for (char& c : name) c = c == '/' ? '\\' : upper(c);
    return name;
}

// The directory keeps its trailing separator: "C:\A\B.EXE" gives "C:\A\". A bare drive such as
// "D:" from "D:B.EXE" becomes that drive's current directory when the platform reports one.
std::string& NT_File_System::directory_path(std::string& out, const std::string& name) const {
    unsigned index = directory_path_index(name);
    out = name.substr(0, index);
    bool driveOnly =
        out.size() == 2 && out[1] == ':' && ((out[0] >= 'A' && out[0] <= 'Z') || (out[0] >= 'a' && out[0] <= 'z'));
    if (driveOnly) {
        if (auto current = platform::fileSearch().currentDirectoryOfDrive(upper(out[0]))) out = *current;
    }
    return out;
}

std::string& NT_File_System::file_extension(std::string& out, const std::string& name) const {
    std::string base;
    base_name(base, name);
    unsigned index = extension_index(base);
    // The extension keeps its dot and comes from the base name only: "A.TXT" gives ".TXT", and
    // "C:\V1.2\FILE" gives nothing.
    out = index == 0 ? std::string() : base.substr(index - 1);
    return out;
}

std::string& NT_File_System::root_name(std::string& out, const std::string& name) const {
    std::string base;
    base_name(base, name);
    unsigned index = extension_index(base);
    // Only the last extension goes: "C:\X\A.B.C" gives "A.B".
    out = index == 0 ? base : base.substr(0, index - 1);
    return out;
}

std::string& NT_File_System::find_file(std::string& out, const std::string& name, const std::string& path) const {
    std::string directory, base;
    directory_path(directory, name);
    base_name(base, name);
    // A directory in name replaces path as the place to search.
    const std::string& searchPath = directory.empty() ? path : directory;

    platform::FileSearch& search = platform::fileSearch();
    std::optional<std::string> found;
    // With nowhere to search, the executable's directories are tried first, then the platform's
    // default search, which nullopt selects.
    if (searchPath.empty() && !_executable_path.empty()) found = search.searchPath(_executable_path, base);
    if (!found) {
        found = search.searchPath(searchPath.empty() ? std::nullopt : std::optional<std::string>(searchPath), base);
    }
    out.clear();
    // out stays empty when nothing is found or the file cannot be opened for reading. The name is
    // upper-cased when the platform ignores case in names.
    if (found && search.canOpenForReading(*found)) out = search.namesIgnoreCase() ? upperCased(*found) : *found;
    return out;
}

std::string& NT_File_System::find_breakpoint_module(std::string& out, const std::string&) const { return out; }

std::string& NT_File_System::find_executable(std::string& out, const std::string&) const { return out; }

std::string& NT_File_System::find_load_module(std::string& out, const std::string&) const { return out; }

// "c:/x/kernel" gives "KERNEL.DLL"; a base name that has a dot keeps its own extension.
std::string& NT_File_System::make_name_load_module(std::string& out, const std::string& name) const {
    if (name.empty()) {
        out.clear();
        return out;
    }
    std::string converted = name;
    convert_file_name(converted);
    base_name(out, converted);
    if (out.find('.') == std::string::npos) out += ".DLL";
    return out;
}

std::string& NT_File_System::product_find_file(std::string& out, const std::string& name,
                                               const std::string& path) const {
    return find_file(out, name, path);
}

std::string& NT_File_System::user_attach_path(std::string& out, const std::string& name,
                                              const std::string& path) const {
    std::string extension;
    // Only a name without an extension gets ".EXE" added before the search.
    if (file_extension(extension, name).empty()) return find_file(out, name + ".EXE", path);
    return find_file(out, name, path);
}

// Always reports true; its effect is the in-place conversion.
bool NT_File_System::is_valid_path(std::string& name) const {
    convert_file_name(name);
    return true;
}

// Modules are cached by base name, compared with case, so "A.DLL" and "a.dll" are separate
// entries. A file that is not found is not cached, and it is searched for again on the next call.
void* NT_File_System::get_mirl_module(const std::string& name, const std::string& path) const {
    std::string base;
    base_name(base, name);
    for (unsigned i = 0; i < _module_names.num_items(); ++i) {
        if (*_module_names[i] == base) return _modules[i];
    }
    std::string found;
    if (find_file(found, name, path).empty()) return nullptr;
    void* module = platform::dynamicLibraries().load(found);
    // A library that failed to load is remembered too: it is not tried again.
    _modules.append(module);
    _module_names.append(new std::string(base));
    return module;
}

void* NT_File_System::get_procedure_entry(void* module, const std::string& name) const {
    return platform::dynamicLibraries().findProcedure(module, name);
}

bool NT_File_System::is_case_sensitive() const { return false; }

bool NT_File_System::is_DBCS_active() const { return _DBCS_active != 0; }

bool NT_File_System::is_DBCS_char(char c) const { return _DBCS_active != 0 && platform::dbcsInfo().isLeadByte(c); }

void NT_File_System::set_executable_path(const std::string& command) {
    // The command's first word, up to the first space, gives the directory, and any earlier
    // executable path is replaced.
    directory_path(_executable_path, command.substr(0, command.find(' ')));
}

void NT_File_System::append_executable_path(const std::string& path) {
    // Extra directories follow a semicolon, the separator of a search path list.
    _executable_path += ";";
    _executable_path += path;
}

// Texts come from the message module in US English, with line ends stripped at both ends. out is
// empty when there is no module or no text for id.
std::string& NT_File_System::get_message(std::string& out, unsigned id) const {
    if (id == kBooleanMessage) {
        out = "Boolean";
        return out;
    }
    out.clear();
    if (!_message_module_handle) return out;
    if (auto text = platform::messageModules().text(_message_module_handle, id, kMessageLanguage)) {
        out = *text;
        stripLineEnds(out);
    }
    return out;
}

std::string& NT_File_System::get_message(std::string& out, unsigned id, List<std::string*>& inserts) const {
    out.clear();
    if (!_message_module_handle) return out;
    std::vector<std::string> texts;
    // A null insert becomes an empty text, so later inserts keep their positions.
    for (unsigned i = 0; i < inserts.num_items(); ++i) texts.push_back(inserts[i] ? *inserts[i] : std::string());
    if (auto text = platform::messageModules().text(_message_module_handle, id, kMessageLanguage, texts)) {
        out = *text;
        stripLineEnds(out);
    }
    return out;
}

// The new module is loaded before the old one is released, so a failed load keeps the current
// module. Unlike the constructor, there is no fallback to plain "mg".
void NT_File_System::reset_message_file() {
    if (!_product) return;
    std::string national = "mg";
    national += _product->nls_file_letter();
    void* module = load_message_module(national);
    if (!module) return;
    platform::messageModules().release(_message_module_handle);
    _message_module_handle = module;
}

// Null for a file system built without a product.
CUL_Product* NT_File_System::product_object() const { return _product; }
