/*
 * Finds the toolchain's objdump and runs it on an image to get the text of its decoded DWARF line
 * table. findObjdump picks the program from the option, the environment, PATH, or the folders
 * around an i686-w64-mingw32 compiler, and its result is what decodedLineTable expects.
 * decodedLineTable makes two pipes, spawns objdump with its output and errors on them, drains both
 * together, then waits for the child and turns a failed start or a bad ending into a ToolError.
 * Only standard output is returned; standard error serves only for the error message.
 */
#include "objdump.hpp"

#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

// Passed to posix_spawn so objdump inherits this process's environment.
extern char** environ;

namespace kxnb09 {

namespace {

const char kTarget[] = "i686-w64-mingw32";

// Directories and unreadable paths fail the stat test; stat follows links, so a link to an
// executable file counts.
bool executable(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// A program name looked up on PATH (a name with a slash as it stands); empty when not found.
std::string onPath(const std::string& name) {
    if (name.find('/') != std::string::npos) return executable(name) ? name : std::string();
    const char* path = std::getenv("PATH");
    // An unset PATH is searched as an empty one, which is a single empty entry and so the current
    // folder.
    std::string folders = path ? path : "";
    // Using <= lets a trailing colon yield a last empty entry: for "/usr/bin:" the loop tries
    // "/usr/bin/NAME" and then "./NAME", as POSIX treats an empty entry.
    for (size_t start = 0; start <= folders.size();) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        std::string folder = folders.substr(start, end - start);
        std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        if (executable(candidate)) return candidate;
        start = end + 1;
    }
    return {};
}

std::string folderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

// Each name it returns contains a slash, because onPath joins a folder and the name, so it can be
// passed straight to posix_spawn.
std::string findObjdump(const std::string& chosen) {
    const std::string prefixed = std::string(kTarget) + "-objdump";
    const char* environment = std::getenv("KXNB09_OBJDUMP");
    // An empty KXNB09_OBJDUMP counts as unset; a named program that is not found is an error
    // rather than a fallback to the search below.
    std::string named = !chosen.empty() ? chosen : environment && *environment ? environment : "";
    if (!named.empty()) {
        std::string found = onPath(named);
        if (found.empty())
            throw ToolError("cannot find the objdump " + named + " (named by " +
                            (chosen.empty() ? "KXNB09_OBJDUMP" : "--objdump") + ")");
        return found;
    }
    if (std::string found = onPath(prefixed); !found.empty()) return found;
    // Compilers are tried in this order, and the first one on PATH that has an objdump beside it
    // or in its target folder wins.
    for (const char* compiler : {"gcc", "g++", "gcc-posix", "gcc-win32"}) {
        std::string path = onPath(std::string(kTarget) + "-" + compiler);
        if (path.empty()) continue;
        char real[PATH_MAX];
        // Links are resolved so the folders below are those of the real install; if realpath fails
        // the PATH location is used as it stands.
        const std::string folder = folderOf(realpath(path.c_str(), real) ? std::string(real) : path);
        std::string besideCompiler = folder;
        besideCompiler.append("/").append(prefixed);
        std::string targetBin = folder;
        // For /opt/tc/bin/i686-w64-mingw32-gcc this gives
        // /opt/tc/bin/../i686-w64-mingw32/bin/objdump, the unprefixed copy some toolchains keep.
        targetBin.append("/../").append(kTarget).append("/bin/objdump");
        for (const std::string& candidate : {besideCompiler, targetBin})
            if (executable(candidate)) return candidate;
    }
    throw ToolError("cannot find the toolchain's objdump (" + prefixed +
                    "): put it on PATH, or name it with --objdump PROGRAM or KXNB09_OBJDUMP");
}

namespace {

// Starts objdump on the image with its standard output and error on the
// two pipes; the error number of posix_spawn (0 when it started).
int spawnObjdump(const std::string& objdump, const std::string& image, const int out[2], const int err[2],
                 pid_t& child) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in order: both write ends are duplicated onto 1 and 2 before the loop below
    // closes all four original descriptors in the child.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    for (int fd : {out[0], out[1], err[0], err[1]}) posix_spawn_file_actions_addclose(&actions, fd);
    std::vector<std::string> words = {objdump, "--wide", "--dwarf=decodedline", image};
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // posix_spawn does no PATH search, so objdump must be a path; its failure comes back as the
    // return value, not in errno.
    const int spawned = posix_spawn(&child, objdump.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned;
}

// Both pipes read to their ends at once, so that neither fills while the
// other is read.
void readBoth(int out, int err, std::string& text, std::string& errors) {
    pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    std::string* into[2] = {&text, &errors};
    char buffer[65536];
    // A descriptor set to -1 is ignored by poll, so the loop ends once both pipes have reached
    // their end or failed.
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        // A poll failure other than an interruption stops reading both pipes, keeping whatever
        // text has arrived.
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int k = 0; k < 2; ++k) {
            if (fds[k].fd < 0 || fds[k].revents == 0) continue;
            const ssize_t n = read(fds[k].fd, buffer, sizeof buffer);
            if (n > 0)
                into[k]->append(buffer, static_cast<size_t>(n));
            else if (n == 0 || errno != EINTR)
                fds[k].fd = -1;  // its end, or an error: no more from it
        }
    }
}

// Waits for objdump; a ToolError with the end of its standard error when it
// did not end well.
void awaitObjdump(pid_t child, const std::string& objdump, const std::string& image, const std::string& errors) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
    // Only the last 2000 bytes of objdump's errors are kept: from 5000 bytes the message gets
    // "..." followed by the final 2000.
    const size_t keep = 2000;
    const std::string ended = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                                : "signal " + std::to_string(WTERMSIG(status));
    throw ToolError(objdump + " could not read the line table of " + image + " (" + ended + ")" +
                    (errors.empty() ? "" : ":\n") +
                    (errors.size() > keep ? "..." + errors.substr(errors.size() - keep) : errors));
}

}  // namespace

std::string decodedLineTable(const std::string& objdump, const std::string& image) {
    // Standard output is the table; standard error is kept apart, shown
    // only when objdump fails.
    int out[2], err[2];
    if (pipe(out) != 0) throw ToolError(std::string("cannot run objdump: ") + std::strerror(errno));
    if (pipe(err) != 0) {
        // errno is saved because the closes that follow may overwrite it.
        const int error = errno;
        close(out[0]);
        close(out[1]);
        throw ToolError(std::string("cannot run objdump: ") + std::strerror(error));
    }
    pid_t child = 0;
    const int spawned = spawnObjdump(objdump, image, out, err, child);
    // The parent closes its write ends at once; while they stay open, readBoth would never see the
    // end of either pipe.
    close(out[1]);
    close(err[1]);
    std::string text, errors;
    // If the spawn failed there is no child to read from, but the read ends are still closed below
    // before the error is thrown.
    if (spawned == 0) readBoth(out[0], err[0], text, errors);
    close(out[0]);
    close(err[0]);
    // spawned holds the error number itself, so it is given to strerror rather than errno.
    if (spawned != 0) throw ToolError("cannot run " + objdump + ": " + std::strerror(spawned));
    awaitObjdump(child, objdump, image, errors);
    return text;
}

}  // namespace kxnb09
