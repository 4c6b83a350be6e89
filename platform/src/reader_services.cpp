// The replaceable services that the reader library uses: each one is the
// real implementation unless a test has put a double in its place.
#include "platform/dbcs.hpp"
#include "platform/dynlib.hpp"
#include "platform/filesearch.hpp"
#include "platform/msgmodule.hpp"
#include "service_slot.hpp"

namespace platform {

// Real implementations, one per platform (src/win32, src/posix).
DynamicLibraries& realDynamicLibraries();
FileSearch& realFileSearch();
DbcsInfo& realDbcsInfo();
MessageModules& realMessageModules();

namespace {
constinit ServiceSlot<DynamicLibraries, &realDynamicLibraries> dynamicLibrariesSlot;
constinit ServiceSlot<FileSearch, &realFileSearch> fileSearchSlot;
constinit ServiceSlot<DbcsInfo, &realDbcsInfo> dbcsSlot;
constinit ServiceSlot<MessageModules, &realMessageModules> messageModulesSlot;
}  // namespace

DynamicLibraries& dynamicLibraries() { return dynamicLibrariesSlot.get(); }
DynamicLibraries* setDynamicLibraries(DynamicLibraries* r) { return dynamicLibrariesSlot.replace(r); }

FileSearch& fileSearch() { return fileSearchSlot.get(); }
FileSearch* setFileSearch(FileSearch* r) { return fileSearchSlot.replace(r); }

DbcsInfo& dbcsInfo() { return dbcsSlot.get(); }
DbcsInfo* setDbcsInfo(DbcsInfo* r) { return dbcsSlot.replace(r); }

MessageModules& messageModules() { return messageModulesSlot.get(); }
MessageModules* setMessageModules(MessageModules* r) { return messageModulesSlot.replace(r); }

}  // namespace platform
