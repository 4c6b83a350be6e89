// The replaceable services that the reader library uses: each one is the
// real implementation unless a test has put a double in its place.
#include "platform/dbcs.hpp"
#include "platform/dynlib.hpp"
#include "platform/filesearch.hpp"
#include "platform/msgmodule.hpp"

namespace platform {

// Real implementations, one per platform (src/win32, src/posix).
DynamicLibraries& realDynamicLibraries();
FileSearch& realFileSearch();
DbcsInfo& realDbcsInfo();
MessageModules& realMessageModules();

namespace {
template <class Service, Service& (*Real)()>
struct ReaderSlot {
    Service* replacement = nullptr;
    Service& get() { return replacement ? *replacement : Real(); }
    Service* swap(Service* s) {
        Service* old = replacement;
        replacement = s;
        return old;
    }
};
ReaderSlot<DynamicLibraries, &realDynamicLibraries> dynamicLibrariesSlot;
ReaderSlot<FileSearch, &realFileSearch> fileSearchSlot;
ReaderSlot<DbcsInfo, &realDbcsInfo> dbcsSlot;
ReaderSlot<MessageModules, &realMessageModules> messageModulesSlot;
}  // namespace

DynamicLibraries& dynamicLibraries() { return dynamicLibrariesSlot.get(); }
DynamicLibraries* setDynamicLibraries(DynamicLibraries* r) { return dynamicLibrariesSlot.swap(r); }

FileSearch& fileSearch() { return fileSearchSlot.get(); }
FileSearch* setFileSearch(FileSearch* r) { return fileSearchSlot.swap(r); }

DbcsInfo& dbcsInfo() { return dbcsSlot.get(); }
DbcsInfo* setDbcsInfo(DbcsInfo* r) { return dbcsSlot.swap(r); }

MessageModules& messageModules() { return messageModulesSlot.get(); }
MessageModules* setMessageModules(MessageModules* r) { return messageModulesSlot.swap(r); }

}  // namespace platform
