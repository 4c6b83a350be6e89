// Output files of the tools, written beside their names and put in place all
// or none.
//
// Each output of a set is written to its part file,
// platform::partFileName(name, tool) ("run.svg.kxexport-4711-5c0e93a2-part"),
// which is the run's own (created new, named with the process's id and a
// token drawn at random: two runs with one output never touch each other's;
// a file that a killed run left under the name is passed by for the next
// name, platform::createPartFileFor), and which the process's part-file
// registry removes when the process is ended before the set is committed (Ctrl-C, SIGTERM, ...: platform/part_files.hpp).  Every
// write, the flush and the close are checked.  commit() puts every part
// file of the set in the place of its output or, when any step fails, none:
// an output whose name had a file keeps that file as it was, and no part
// file stays.  A set that goes uncommitted (a failure on the way) removes
// its part files.  Of two runs that write one output, the last to commit
// gives it its bytes, whole (each step is a rename).  Names are the command
// line's bytes (platform/paths.hpp).
//
//   kxOutputFiles outputs("kxexport", {traceFileName});
//   kxOutputFile& svg = outputs.add("run.svg");      // run.svg.kxexport-4711-5c0e93a2-part
//   svg.write(bytes, n);                              // throws on failure
//   outputs.commit();                                 // run.svg, or nothing
#pragma once

#include <cstdint>
#include <cstdio>
#include <iosfwd>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// Why an output could not be made.  what() is one line without a line end:
//   kIsTheInput  "The output file '<name>' is the trace file itself."
//   kCreate      "The file '<part>' cannot be created: <system text>"
//   kWrite       "The file '<part>' cannot be written: <system text>"
//   kCommit      "The file '<name>' cannot take its name: <system text>"
class kxOutputFileError : public std::runtime_error {
public:
    enum TStep : uint8_t { kIsTheInput, kCreate, kWrite, kCommit };

    kxOutputFileError(TStep theStep, const std::string& theName, const std::string& thePartName,
                      const std::string& theSystemText);

    TStep step() const { return _step; }
    // The output's name and its part file's name.
    const std::string& name() const { return _name; }
    const std::string& partName() const { return _partName; }
    // The system's text for the failure (platform::systemErrorLine); empty
    // for kIsTheInput.
    const std::string& systemText() const { return _systemText; }

private:
    TStep _step;
    std::string _name;
    std::string _partName;
    std::string _systemText;
};

// One output of a set, open for writing under its part file's name.
class kxOutputFile {
public:
    ~kxOutputFile();
    kxOutputFile(const kxOutputFile&) = delete;
    kxOutputFile& operator=(const kxOutputFile&) = delete;

    const std::string& name() const { return _name; }
    const std::string& partName() const { return _partName; }

    // Writes all n bytes, or throws kWrite.
    void write(const void* bytes, size_t n);
    // A stream whose bytes go through write(), unbuffered (the C stream
    // buffers).  A failed write sets the stream's badbit (nothing is thrown
    // through the stream's callers, whose destructors may still write) and
    // close(), or commit(), throws it as kWrite.
    std::ostream& stream();
    // Hands the open C stream over to a writer of the caller's (a
    // kxBinaryFileStream of the model): the caller writes, flushes and
    // closes it, checking each, before the set is committed.  The part file
    // stays the set's: commit() puts it in place, the set's end removes it.
    std::FILE* release();
    // Flushes and closes the part file, checked (kWrite).  commit() closes
    // every file still open; a second close does nothing.
    void close();

private:
    friend class kxOutputFiles;
    class StreamBuffer;
    kxOutputFile(std::string theName, std::string thePartName, std::FILE* theFile);
    // Closes without a check (an uncommitted set).
    void abandon();
    [[noreturn]] void failWriting();

    std::string _name;
    std::string _partName;
    std::FILE* _file;
    std::unique_ptr<StreamBuffer> _buffer;
    std::unique_ptr<std::ostream> _stream;
    std::unique_ptr<kxOutputFileError> _streamFailure;  // the first failed write of stream()
};

// A set of outputs, committed all or none.
class kxOutputFiles {
public:
    // `tool` names the part files (platform::partFileName) and the names
    // under which commit() keeps the old outputs of a set of several until
    // all new ones are in place (platform::oldFileName).  `inputs` are the files
    // that the tool reads: no output, part file or old-output name may lead
    // to one of them.
    kxOutputFiles(std::string theTool, std::vector<std::string> theInputs);
    // An uncommitted set removes its part files.
    ~kxOutputFiles();
    kxOutputFiles(const kxOutputFiles&) = delete;
    kxOutputFiles& operator=(const kxOutputFiles&) = delete;

    // Throws kIsTheInput when the output, its part file or its old-output
    // name is one of the inputs.  add() checks too; a tool calls this first
    // when it refuses such an output before any work.
    void check(const std::string& theName) const;
    // Checks the name, creates its part file (binary, or text: the
    // platform's line ends) and opens it for writing; kCreate when it cannot
    // be created (when every name tried was held by a file, the system's text
    // says "(the part file of another run)").  The reference stays valid while the set lives.
    kxOutputFile& add(const std::string& theName, bool text = false);
    // Closes every part file still open (kWrite), then gives every output
    // its name: each existing output of a set of several is moved to its
    // old-output name, the part files take their names, the old outputs go.
    // A failed step (kCommit, naming the output whose step failed) undoes the
    // steps before it: the new outputs go, the old ones take their names
    // again, and the part files are removed.  A set is committed once.
    void commit();

private:
    std::string oldOutputName(const std::string& theName) const;
    void removeParts();

    std::string _tool;
    std::vector<std::string> _inputs;
    std::vector<std::unique_ptr<kxOutputFile>> _files;
    bool _committed = false;
};
