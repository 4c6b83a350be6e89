/*
 * Writes a tool's output files under temporary part-file names and gives them their real names
 * only when every one is complete. kxOutputFiles::add checks a name against the inputs, creates
 * its part file and wraps it in a kxOutputFile, which takes bytes through write() or through
 * stream(), whose buffer routes them back to write() and keeps the first failure for close().
 * commit() closes every file, moves existing outputs aside, renames each part onto its output name
 * and deletes the moved-aside copies. A failed commit puts the old files back and removes the
 * parts, and so does destruction without a commit.
 */
#include "kxoutfil.hpp"

#include <cerrno>
#include <cstring>
#include <ostream>
#include <streambuf>

#include "platform/files.hpp"
#include "platform/part_files.hpp"
#include "platform/paths.hpp"
#include "platform/system_error.hpp"

namespace {

// The kCommit case falls through to the final return, so a commit failure names the output file,
// while create and write failures name the part file.
std::string whatOf(kxOutputFileError::TStep step, const std::string& name, const std::string& partName,
                   const std::string& systemText) {
    switch (step) {
        case kxOutputFileError::kIsTheInput: return "The output file '" + name + "' is the trace file itself.";
        case kxOutputFileError::kCreate: return "The file '" + partName + "' cannot be created: " + systemText;
        case kxOutputFileError::kWrite: return "The file '" + partName + "' cannot be written: " + systemText;
        case kxOutputFileError::kCommit: break;
    }
    return "The file '" + name + "' cannot take its name: " + systemText;
}

// The text of a failed write, flush or close of the C library's streams:
// the system's error number behind it, else the C library's.
std::string streamErrorText() {
    // Prefers the system's error number and falls back to errno, then to fixed text when both are
    // zero.
    const uint32_t osError = platform::writeErrorNumber();
    if (osError != 0) return platform::systemErrorLine(osError);
    return errno != 0 ? std::strerror(errno) : "unknown error";
}

}  // namespace

kxOutputFileError::kxOutputFileError(TStep theStep, const std::string& theName, const std::string& thePartName,
                                     const std::string& theSystemText)
    : std::runtime_error(whatOf(theStep, theName, thePartName, theSystemText)),
      _step(theStep),
      _name(theName),
      _partName(thePartName),
      _systemText(theSystemText) {}

// ---------------------------------------------------------------------------
// One output

class kxOutputFile::StreamBuffer : public std::streambuf {
public:
    explicit StreamBuffer(kxOutputFile& theFile) : _file(theFile) {}

protected:
    // A call with eof is a flush request, not a byte, so it reports success without writing; any
    // other byte goes through put as a one-byte write.
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char byte = traits_type::to_char_type(c);
        return put(&byte, 1) ? c : traits_type::eof();
    }
    // Reports 0 bytes written on failure so the ostream sets badbit; a count of zero or less is
    // passed back unchanged without writing.
    std::streamsize xsputn(const char* bytes, std::streamsize n) override {
        return n > 0 && !put(bytes, static_cast<size_t>(n)) ? 0 : n;
    }

private:
    // False after a failure, which the file keeps for close().
    bool put(const char* bytes, size_t n) {
        // Once one write has failed, every later put fails without writing, so the stream stays
        // bad and only the first error is kept.
        if (_file._streamFailure) return false;
        try {
            _file.write(bytes, n);
            return true;
        } catch (const kxOutputFileError& e) {
            // The copy lives on the heap because the exception object dies at the end of this
            // handler; close() rethrows it.
            _file._streamFailure = std::make_unique<kxOutputFileError>(e);
            return false;
        }
    }

    kxOutputFile& _file;
};

kxOutputFile::kxOutputFile(std::string theName, std::string thePartName, std::FILE* theFile)
    : _name(std::move(theName)), _partName(std::move(thePartName)), _file(theFile) {}

// Closes without a flush check, so write errors that only show up at close are lost when close()
// was never called.
kxOutputFile::~kxOutputFile() { abandon(); }

void kxOutputFile::failWriting() {
    throw kxOutputFileError(kxOutputFileError::kWrite, _name, _partName, streamErrorText());
}

void kxOutputFile::write(const void* bytes, size_t n) {
    // The closed check comes before the size check, so writing even zero bytes after close(),
    // release() or abandon() throws.
    if (!_file) throw kxOutputFileError(kxOutputFileError::kWrite, _name, _partName, "the file is closed");
    if (n == 0) return;
    platform::fileServices().clearErrors();
    if (std::fwrite(bytes, 1, n, _file) != n) failWriting();
}

// Built on first use; the buffer refers back to this object, so the stream must not outlive it.
std::ostream& kxOutputFile::stream() {
    if (!_stream) {
        _buffer = std::make_unique<StreamBuffer>(*this);
        _stream = std::make_unique<std::ostream>(_buffer.get());
    }
    return *_stream;
}

// Hands over the FILE and its closing to the caller; afterwards close() and abandon() do nothing
// and write() throws.
std::FILE* kxOutputFile::release() {
    std::FILE* file = _file;
    _file = nullptr;
    return file;
}

// _file is cleared before anything can throw, so a second close() or the destructor never closes
// the same FILE twice. On a failed flush the error text is taken before fclose, which could change
// the error numbers. A failure kept by the stream buffer is thrown last, only when flush and close
// both succeeded.
void kxOutputFile::close() {
    if (!_file) return;
    std::FILE* file = _file;
    _file = nullptr;
    platform::fileServices().clearErrors();
    if (std::fflush(file) != 0) {
        const std::string text = streamErrorText();
        std::fclose(file);
        throw kxOutputFileError(kxOutputFileError::kWrite, _name, _partName, text);
    }
    if (std::fclose(file) != 0) failWriting();
    if (_streamFailure) throw *_streamFailure;
}

// Closes quietly and ignores its result; the part file stays on disk.
void kxOutputFile::abandon() {
    if (_file) std::fclose(_file);
    _file = nullptr;
}

// ---------------------------------------------------------------------------
// The set

kxOutputFiles::kxOutputFiles(std::string theTool, std::vector<std::string> theInputs)
    : _tool(std::move(theTool)), _inputs(std::move(theInputs)) {}

// Without a commit, every part file is deleted, including those whose data was fully written.
kxOutputFiles::~kxOutputFiles() {
    if (!_committed) removeParts();
}

std::string kxOutputFiles::oldOutputName(const std::string& theName) const {
    return platform::oldFileName(theName, _tool);
}

// The output name, its part-file name and its old-file name are each compared with every input, as
// strings and as the same file on disk, so none of them can overwrite an input; the error carries
// the part name.
void kxOutputFiles::check(const std::string& theName) const {
    platform::PathServices& paths = platform::pathServices();
    const std::string names[] = {theName, platform::partFileName(theName, _tool), oldOutputName(theName)};
    for (const std::string& input : _inputs) {
        for (const std::string& name : names) {
            if (name == input || paths.sameFile(name, input))
                throw kxOutputFileError(kxOutputFileError::kIsTheInput, theName, names[1], "");
        }
    }
}

// Creates the part file before the output is registered, so a failed creation leaves nothing for
// removeParts to delete.
kxOutputFile& kxOutputFiles::add(const std::string& theName, bool text) {
    check(theName);
    std::string partName;
    std::FILE* file = platform::createPartFileFor(theName, _tool, text, partName);
    if (!file) {
        std::string reason = platform::systemErrorLine(platform::lastSystemError());
        // Every name tried was held: say whose the last one is.
        if (platform::pathServices().isFile(partName)) reason += " (the part file of another run)";
        throw kxOutputFileError(kxOutputFileError::kCreate, theName, partName, reason);
    }
    // Whole blocks to the system (the C library's own buffer may be small).
    std::setvbuf(file, nullptr, _IOFBF, size_t{64} << 10);
    // The file is owned by the set from here; the returned reference stays valid because the
    // vector holds pointers.
    auto output = std::unique_ptr<kxOutputFile>(new kxOutputFile(theName, std::move(partName), file));
    _files.push_back(std::move(output));
    return *_files.back();
}

// Abandons each file first, so that an open FILE is closed before its part file is removed.
void kxOutputFiles::removeParts() {
    platform::PathServices& paths = platform::pathServices();
    for (const auto& file : _files) {
        file->abandon();
        paths.remove(file->partName());
        platform::forgetPartFile(file->partName());
    }
}

// Every file is closed before any rename, so a write error thrown here leaves all old outputs in
// place and _committed false.
void kxOutputFiles::commit() {
    if (_committed) return;
    for (const auto& file : _files) file->close();

    // Nothing of the renames is left half done by a signal.
    platform::PartFileCommitHold hold;
    platform::PathServices& paths = platform::pathServices();
    const size_t n = _files.size();
    std::vector<bool> movedAside(n, false), placed(n, false);
    // The error text is read first, before the undo steps can change the last system error. Placed
    // outputs are deleted and moved-aside ones renamed back, then the parts are removed;
    // _committed stays false.
    const auto fail = [&](size_t failed) {
        const std::string text = platform::systemErrorLine(platform::lastSystemError());
        for (size_t i = 0; i < n; ++i) {
            const std::string& name = _files[i]->name();
            if (placed[i]) paths.remove(name);
            if (movedAside[i]) paths.replace(oldOutputName(name), name);
        }
        removeParts();
        throw kxOutputFileError(kxOutputFileError::kCommit, _files[failed]->name(), _files[failed]->partName(), text);
    };
    // The last output is replaced in one step: its old file stays when that
    // step fails, so only the others need a place of their own meanwhile.
    for (size_t i = 0; i + 1 < n; ++i) {
        const std::string& name = _files[i]->name();
        // An output that does not exist yet has nothing to keep.
        if (!paths.isFile(name)) continue;
        if (!paths.replace(name, oldOutputName(name))) fail(i);
        movedAside[i] = true;
    }
    // Example with outputs A, B and C that all exist: A and B were moved to their old names, C was
    // not; if the rename onto C fails, the new A and B are deleted, the old A and B come back and
    // the old C was never touched.
    for (size_t i = 0; i < n; ++i) {
        if (!paths.replace(_files[i]->partName(), _files[i]->name())) fail(i);
        placed[i] = true;
        // Once renamed, the part file no longer exists under its part name.
        platform::forgetPartFile(_files[i]->partName());
    }
    // The moved-aside copies are deleted only after every output is in place, so the undo above
    // can still use them up to here.
    for (size_t i = 0; i < n; ++i) {
        if (movedAside[i]) paths.remove(oldOutputName(_files[i]->name()));
    }
    _committed = true;
}
