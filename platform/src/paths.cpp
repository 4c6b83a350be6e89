// The replaceable path services and the part files' names (no other part
// of the platform: the build machine's kxnb09 compiles this file too).
#include "platform/paths.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "service_slot.hpp"

namespace platform {

// The real implementation, one per platform (src/win32, src/posix).
PathServices& realPathServices();

namespace {
constinit ServiceSlot<PathServices, &realPathServices> pathSlot;
}  // namespace

PathServices& pathServices() { return pathSlot.get(); }
PathServices* setPathServices(PathServices* replacement) { return pathSlot.replace(replacement); }

namespace {

std::string processId() {
#ifdef _WIN32
    return std::to_string(_getpid());
#else
    return std::to_string(getpid());
#endif
}

uint64_t mixed(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Eight hex digits at random: the system's random source where there is
// one, mixed with the clock and the place of the process in memory, so that
// two runs differ also where that source is missing.
std::string freshToken() {
    static std::atomic<uint64_t> drawn{0};
    uint64_t seed = static_cast<uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
    seed ^= mixed(reinterpret_cast<uintptr_t>(&seed)) ^ mixed(drawn.fetch_add(1) + 1);
    try {
        std::random_device device;
        seed ^= (uint64_t{device()} << 32) | device();
    } catch (const std::exception&) {
        // The clock and the addresses above.
    }
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(mixed(seed) & 0xFFFFFFFFu));
    return digits;
}

const std::string& runToken() {
    static const std::string token = freshToken();
    return token;
}

#ifdef _WIN32
constexpr size_t kWholeNameLimit = MAX_PATH - 1;
bool isSeparator(char c) { return c == '/' || c == '\\' || c == ':'; }
// Whether the byte before `end` begins a character that goes on at `end`.
bool cutsCharacter(const std::string& name, size_t end) {
    size_t start = end;
    while (start > 0 && !isSeparator(name[start - 1])) --start;
    for (size_t i = start; i < end; ++i) {
        if (IsDBCSLeadByte(static_cast<BYTE>(name[i]))) {
            if (++i == end) return true;
        }
    }
    return false;
}
#else
bool isSeparator(char c) { return c == '/'; }
// Whether `end` lies inside a UTF-8 sequence.
bool cutsCharacter(const std::string& name, size_t end) {
    return end < name.size() && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80;
}
#endif
constexpr size_t kNameInFolderLimit = 255;

// The name and its suffix, the name's last part shortened where both would
// pass a limit that the name alone keeps (paths.hpp).
std::string withSuffix(const std::string& name, const std::string& suffix) {
    size_t cut = 0;  // bytes to take off the last part
    size_t last = name.size();
    while (last > 0 && !isSeparator(name[last - 1])) --last;
    const size_t inFolder = name.size() - last;
    if (inFolder <= kNameInFolderLimit && inFolder + suffix.size() > kNameInFolderLimit)
        cut = inFolder + suffix.size() - kNameInFolderLimit;
#ifdef _WIN32
    const size_t whole = std::max(name.size(), fullName(name).size());
    if (whole <= kWholeNameLimit && whole + suffix.size() > kWholeNameLimit)
        cut = std::max(cut, whole + suffix.size() - kWholeNameLimit);
#endif
    if (cut == 0 || cut >= inFolder) return name + suffix;
    size_t end = name.size() - cut;
    while (end > last && cutsCharacter(name, end)) --end;
    if (end == last) return name + suffix;
    return name.substr(0, end) + suffix;
}

std::string runFileName(const std::string& name, const std::string& tool, const std::string& token, const char* kind) {
    return withSuffix(name, "." + tool + "-" + processId() + "-" + token + "-" + kind);
}

}  // namespace

std::string partFileName(const std::string& name, const std::string& tool) {
    return runFileName(name, tool, runToken(), "part");
}

std::string otherPartFileName(const std::string& name, const std::string& tool) {
    return runFileName(name, tool, freshToken(), "part");
}

std::string oldFileName(const std::string& name, const std::string& tool) {
    return runFileName(name, tool, runToken(), "old");
}

}  // namespace platform
