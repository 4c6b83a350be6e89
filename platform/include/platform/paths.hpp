// Files by name, for the tools that write their outputs beside their input.
//
// Every name is the string of bytes that the tool took from its command
// line.  On Windows the C run time hands main() its arguments in the
// process's ANSI code page, which is also what fopen and the system's "A"
// functions take, so a name goes to the system in that code page; elsewhere
// a name is the bytes the system takes.  No name is read as UTF-8 or
// converted on the way: a name with the byte E9 (Windows-1252 "é") reaches
// the file system as the command line gave it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace platform {

class PathServices {
public:
    virtual ~PathServices() = default;
    // Creates the file, which must not exist yet (O_EXCL, CREATE_NEW: a
    // file of that name is never emptied or shared), and opens it for
    // writing: binary, or text (the platform's line ends).  On Windows the
    // file may be deleted while it is open (share mode FILE_SHARE_DELETE):
    // it then goes when the last handle closes.  Null on failure, with
    // lastSystemError() set (EEXIST, ERROR_FILE_EXISTS when it exists).
    virtual std::FILE* openForWrite(const std::string& name, bool text) = 0;
    // Whether both names exist and lead to one file, however they are
    // spelt (links, "." and "..", case where the system ignores it).
    virtual bool sameFile(const std::string& a, const std::string& b) = 0;
    // Whether a file that is no folder (a link counts as a file) has the
    // name.
    virtual bool isFile(const std::string& name) = 0;
    // Whether a folder has the name.
    virtual bool isFolder(const std::string& name) = 0;
    // Removes the file (never a folder).  False on failure, with
    // lastSystemError() set.
    virtual bool remove(const std::string& name) = 0;
    // Gives the file `from` the name `to`, replacing a file that has it
    // (Windows: MoveFileExA with MOVEFILE_REPLACE_EXISTING; elsewhere
    // rename, which replaces in one step).  False on failure (`to` is a
    // folder, ...), with lastSystemError() set; `to` is then as it was.
    virtual bool replace(const std::string& from, const std::string& to) = 0;
    // The length of the file; nothing when it cannot be found.
    virtual std::optional<uint64_t> size(const std::string& name) = 0;
};

PathServices& pathServices();
PathServices* setPathServices(PathServices* replacement);

// The name in full: from the root (the current folder's name before a
// relative one), "." and ".." taken out, the system's separators; its bytes
// in the encoding of the other names (on Windows the ANSI code page, through
// GetFullPathNameA).  The name as it is when the system cannot complete it.
std::string fullName(const std::string& name);

// "<name>.<tool>-<process id>-<token>-part": where a tool writes an output
// before the output takes its name.  The token (eight hex digits) is drawn
// at random once for the process, so that the name is the run's own even
// where process ids come back (a new Wine server, a new PID namespace): two
// runs with one output never write to, or remove, each other's part file.
// When the name with its suffix would pass the system's limit (255 bytes a
// name in a folder; on Windows also 259 for the whole name) though the name
// itself is within it, the name's last part is shortened to make room, cut
// between characters: an output whose own name fits is never refused for
// its part file's.
std::string partFileName(const std::string& name, const std::string& tool);
// The same with a token drawn anew: the next name to try when a file holds
// the run's part file name (createPartFileFor, part_files.hpp).
std::string otherPartFileName(const std::string& name, const std::string& tool);
// "<name>.<tool>-<process id>-<token>-old": where a run keeps an output that
// it replaces while a set of outputs takes its names (the run's own, and
// shortened, as above).
std::string oldFileName(const std::string& name, const std::string& tool);

// The system's text for an error number of lastSystemError() or
// FileServices::osError() on one line, without its line end or full stop;
// "error <n>" when the system has no text for it.
std::string systemErrorLine(uint32_t code);

}  // namespace platform
