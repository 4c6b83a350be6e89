// The tools' output files: written beside their names, put in place all or
// none, and removed when the process is ended before they are complete.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <set>
#include <vector>

#include "kxoutfil.hpp"
#include "kxprogress.hpp"
#include "platform/part_files.hpp"
#include "platform/paths.hpp"
#include "platform/system_error.hpp"
#include "testsupport/platform_doubles.hpp"

#ifdef _WIN32
#include <process.h>
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

bool present(const std::string& name) { return platform::pathServices().isFile(name); }

int processId() {
#ifdef _WIN32
    return _getpid();
#else
    return getpid();
#endif
}

// The system's number for a file that exists (ERROR_FILE_EXISTS, EEXIST).
#ifdef _WIN32
constexpr uint32_t kFileExists = 80;
#else
constexpr uint32_t kFileExists = EEXIST;
#endif

// The name's last part.
std::string leaf(const std::string& name) { return std::filesystem::path(name).filename().string(); }

// The names in the folder.
std::set<std::string> folder(const TempDir& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        names.insert(entry.path().filename().string());
    return names;
}

// The machine's path services with one step made to fail.
class FailingPaths : public platform::PathServices {
public:
    FailingPaths() : _real(platform::pathServices()) { platform::setPathServices(this); }
    ~FailingPaths() override { platform::setPathServices(nullptr); }

    std::string failReplacingTo;   // the first replace() to this name fails
    bool readOnlyStreams = false;  // openForWrite hands out a stream that cannot write
    bool fullDisk = false;         // ... or one whose writes find the disk full (/dev/full)
    bool everyNameHeld = false;    // ... or none: a file holds every name
    std::vector<std::string> namesTried;

    std::FILE* openForWrite(const std::string& name, bool text) override {
        namesTried.push_back(name);
        if (everyNameHeld) {
            platform::setLastSystemError(kFileExists);
            return nullptr;
        }
        std::FILE* file = _real.openForWrite(name, text);
        if (!file || !(readOnlyStreams || fullDisk)) return file;
        std::fclose(file);
        return std::fopen(fullDisk ? "/dev/full" : name.c_str(), fullDisk ? "wb" : "rb");
    }
    bool sameFile(const std::string& a, const std::string& b) override { return _real.sameFile(a, b); }
    bool isFile(const std::string& name) override { return everyNameHeld || _real.isFile(name); }
    bool isFolder(const std::string& name) override { return _real.isFolder(name); }
    bool remove(const std::string& name) override { return _real.remove(name); }
    bool replace(const std::string& from, const std::string& to) override {
        if (to == failReplacingTo) {
            failReplacingTo.clear();
            return false;
        }
        return _real.replace(from, to);
    }
    std::optional<uint64_t> size(const std::string& name) override { return _real.size(name); }

private:
    platform::PathServices& _real;
};

}  // namespace

TEST(OutputFiles, CommitReplacesTheOutputsAndLeavesNothingElse) {
    TempDir dir("outputs-commit");
    writeFile(dir.file("run.json"), "old timeline");
    kxOutputFiles outputs("kxexport", {dir.file("run.trc")});
    kxOutputFile& json = outputs.add(dir.file("run.json"));
    kxOutputFile& svg = outputs.add(dir.file("run.svg"), true);
    EXPECT_EQ(json.partName(), platform::partFileName(dir.file("run.json"), "kxexport"));
    json.write("{}\n", 3);
    svg.stream() << "<svg/>" << '\n';
    EXPECT_EQ(readFile(dir.file("run.json")), "old timeline");  // until the commit
    EXPECT_EQ(folder(dir), (std::set<std::string>{"run.json", leaf(json.partName()), leaf(svg.partName())}));

    outputs.commit();
    EXPECT_EQ(readFile(dir.file("run.json")), "{}\n");
#ifdef _WIN32
    EXPECT_EQ(readFile(dir.file("run.svg")), "<svg/>\r\n");  // a text file
#else
    EXPECT_EQ(readFile(dir.file("run.svg")), "<svg/>\n");
#endif
    EXPECT_EQ(folder(dir), (std::set<std::string>{"run.json", "run.svg"}));
}

TEST(OutputFiles, AFailedCommitLeavesEveryOldOutputAsItWas) {
    struct Case {
        const char* failing;  // the name that a rename cannot give
        const char* output;   // the output that the error names
        bool old;             // the failing name is the output's old-output name
    } cases[] = {
        {"a.json", "a.json", true},   // the first old output cannot step aside
        {"a.json", "a.json", false},  // the first new output cannot take its name
        {"c.svg", "c.svg", false},    // the last one cannot, after the others did
    };
    for (const Case& c : cases) {
        TempDir dir("outputs-all-or-none");
        writeFile(dir.file("a.json"), "old a");
        writeFile(dir.file("c.svg"), "old c");
        FailingPaths paths;
        paths.failReplacingTo = c.old ? platform::oldFileName(dir.file(c.failing), "kxexport") : dir.file(c.failing);
        try {
            kxOutputFiles outputs("kxexport", {});
            for (const char* name : {"a.json", "b.folded", "c.svg"}) outputs.add(dir.file(name)).write("new", 3);
            outputs.commit();
            ADD_FAILURE() << c.failing << ": committed";
        } catch (const kxOutputFileError& e) {
            EXPECT_EQ(e.step(), kxOutputFileError::kCommit) << c.failing;
            EXPECT_EQ(e.name(), dir.file(c.output)) << c.failing;
            EXPECT_EQ(std::string(e.what()).rfind("The file '" + dir.file(c.output) + "' cannot take its name: ", 0),
                      0u)
                << e.what();
        }
        EXPECT_EQ(readFile(dir.file("a.json")), "old a") << c.failing;
        EXPECT_EQ(readFile(dir.file("c.svg")), "old c") << c.failing;
        EXPECT_EQ(folder(dir), (std::set<std::string>{"a.json", "c.svg"})) << c.failing;
    }
}

TEST(OutputFiles, FailuresOnTheWayRemoveThePartFiles) {
    TempDir dir("outputs-failures");
    // A part file that cannot be created.
    const std::string folderPart = platform::partFileName(dir.file("b.svg"), "kxexport");
    std::filesystem::create_directory(folderPart);
    try {
        kxOutputFiles outputs("kxexport", {});
        outputs.add(dir.file("a.json"));
        outputs.add(dir.file("b.svg"));
        ADD_FAILURE() << "created";
    } catch (const kxOutputFileError& e) {
        EXPECT_EQ(e.step(), kxOutputFileError::kCreate);
        EXPECT_EQ(std::string(e.what()).rfind("The file '" + folderPart + "' cannot be created: ", 0), 0u) << e.what();
    }
    EXPECT_EQ(folder(dir), std::set<std::string>{leaf(folderPart)});  // the folder stays

    // Writes that do not reach the file, directly and through the stream.
    FailingPaths paths;
    paths.readOnlyStreams = true;
    for (bool throughStream : {false, true}) {
        try {
            kxOutputFiles outputs("qvdump", {});
            kxOutputFile& file = outputs.add(dir.file("x.trcxml"));
            std::string block(1 << 17, 'x');  // more than the stream buffers
            if (throughStream)
                file.stream() << block;
            else
                file.write(block.data(), block.size());
            outputs.commit();
            ADD_FAILURE() << "written";
        } catch (const kxOutputFileError& e) {
            EXPECT_EQ(e.step(), kxOutputFileError::kWrite) << throughStream;
            EXPECT_EQ(e.partName(), platform::partFileName(dir.file("x.trcxml"), "qvdump"));
        }
        EXPECT_EQ(folder(dir), std::set<std::string>{leaf(folderPart)}) << throughStream;
    }
}

// A file that has the part file's name is not the run's (one that a run
// killed outright left, or another run's whose id and token are the same):
// it is neither emptied, removed nor taken for a live run's, and the output
// is made under the next name.  When every name tried is held, the message
// says whose the last one is.
TEST(OutputFiles, APartFileLeftBehindIsPassedBy) {
    TempDir dir("outputs-taken");
    const std::string part = platform::partFileName(dir.file("run.json"), "kxexport");
    std::string ownPart = "-";  // (appended: g++ 12 at -O3 mistakes "-" + text for an overlapping copy)
    ownPart += std::to_string(processId());
    ownPart += "-";
    EXPECT_NE(part.find(ownPart), std::string::npos) << part;
    writeFile(part, "another run's");
    {
        kxOutputFiles outputs("kxexport", {});
        kxOutputFile& file = outputs.add(dir.file("run.json"));
        EXPECT_NE(file.partName(), part);
        file.write("{}", 2);
        outputs.commit();
    }
    EXPECT_EQ(readFile(dir.file("run.json")), "{}");
    EXPECT_EQ(readFile(part), "another run's");
    EXPECT_EQ(folder(dir), (std::set<std::string>{"run.json", leaf(part)}));

    FailingPaths paths;
    paths.everyNameHeld = true;
    try {
        kxOutputFiles outputs("kxexport", {});
        outputs.add(dir.file("run.json"));
        ADD_FAILURE() << "created";
    } catch (const kxOutputFileError& e) {
        EXPECT_EQ(e.step(), kxOutputFileError::kCreate) << e.what();
        EXPECT_NE(std::string(e.what()).find(": " + platform::systemErrorLine(kFileExists) +
                                             " (the part file of another run)"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_EQ(paths.namesTried.size(), size_t{platform::kPartFileNameTries});
    EXPECT_EQ(std::set<std::string>(paths.namesTried.begin(), paths.namesTried.end()).size(), paths.namesTried.size());
}

// An output whose name is as long as the system takes (255 bytes in a
// folder; on Windows also 259 for the whole name) is made: its part file's
// name is cut to make room for the suffix, between characters, in the same
// folder.
TEST(OutputFiles, ALongNameThatFitsIsNotRefusedForItsPartFile) {
    TempDir dir("outputs-long");
    size_t longest = 255;
#ifdef _WIN32
    longest = std::min(longest, size_t{259} - platform::fullName(dir.file("x")).size() + 1);
#endif
    const std::string multibyte = "\xC3\xA9";  // "é" in UTF-8
    std::vector<std::string> names{std::string(longest - 15, 'x') + ".json", std::string(longest - 5, 'y') + ".json",
                                   std::string(longest, 'z')};
#ifndef _WIN32
    std::string accents;
    while (accents.size() + multibyte.size() <= longest - 4) accents += multibyte;
    names.push_back(accents + ".svg");  // in one of these two the cut would fall inside an "é"
    names.push_back(accents.substr(1) + ".svg");
#endif
    for (const std::string& name : names) {
        {
            kxOutputFiles outputs("kxexport", {});
            kxOutputFile& file = outputs.add(dir.file(name));
            const std::string part = leaf(file.partName());
            EXPECT_LE(part.size(), longest) << name;
            EXPECT_EQ(dir.file(part), file.partName());
            const size_t kept = part.find(".kxexport-");
            ASSERT_NE(kept, std::string::npos) << part;
            EXPECT_EQ(part.substr(0, kept), name.substr(0, kept));
            EXPECT_TRUE(kept == name.size() || (static_cast<unsigned char>(name[kept]) & 0xC0) != 0x80) << part;
            file.write("x", 1);
            outputs.commit();
        }
        EXPECT_EQ(readFile(dir.file(name)), "x") << name;
    }
    EXPECT_EQ(folder(dir), std::set<std::string>(names.begin(), names.end()));
}

TEST(OutputFiles, NoOutputMayBeTheInput) {
    TempDir dir("outputs-input");
    const std::string part = platform::partFileName(dir.file("p"), "kxexport");
    const std::string old = platform::oldFileName(dir.file("o"), "kxexport");
    writeFile(dir.file("in.trc"), "trace");
    writeFile(part, "trace");
    writeFile(old, "trace");
    struct Case {
        std::string input, output;
    } cases[] = {
        {dir.file("in.trc"), dir.file("in.trc")},
        {dir.file("in.trc"), dir.path() + "/./in.trc"},  // another spelling of the same file
        {part, dir.file("p")},                           // the part file would be the input
        {old, dir.file("o")},                            // so would the old output's place
    };
    for (const Case& c : cases) {
        kxOutputFiles outputs("kxexport", {c.input});
        try {
            outputs.add(c.output);
            ADD_FAILURE() << c.output;
        } catch (const kxOutputFileError& e) {
            EXPECT_EQ(e.step(), kxOutputFileError::kIsTheInput) << c.output;
            EXPECT_EQ(std::string(e.what()), "The output file '" + c.output + "' is the trace file itself.");
        }
        EXPECT_EQ(readFile(c.input), "trace") << c.output;
    }
    EXPECT_EQ(folder(dir), (std::set<std::string>{"in.trc", leaf(part), leaf(old)}));
}

// What a termination does, here without ending the process: an open part
// file goes (on Windows once its handle closes).
TEST(PartFiles, RemovedWhileOpen) {
    TempDir dir("outputs-remove-open");
    kxOutputFiles outputs("kxexport", {});
    kxOutputFile& file = outputs.add(dir.file("a.svg"));
    file.write("<svg", 4);
    platform::removeAllPartFiles();
    try {
        file.close();
    } catch (const kxOutputFileError&) {}
    EXPECT_FALSE(present(file.partName()));
}

#ifndef _WIN32
// A disk that fills up while an output is written: the system's reason,
// the part file named, the older output kept and nothing else left.
TEST(OutputFiles, AFullDiskIsTheReason) {
    TempDir dir("outputs-full");
    writeFile(dir.file("run.folded"), "older");
    FailingPaths paths;
    paths.fullDisk = true;
    try {
        kxOutputFiles outputs("kxexport", {});
        kxOutputFile& file = outputs.add(dir.file("run.folded"));
        file.write("main 1\n", 7);
        outputs.commit();
        ADD_FAILURE() << "written";
    } catch (const kxOutputFileError& e) {
        EXPECT_EQ(std::string(e.what()), "The file '" + platform::partFileName(dir.file("run.folded"), "kxexport") +
                                             "' cannot be written: " + std::strerror(ENOSPC));
    }
    EXPECT_EQ(readFile(dir.file("run.folded")), "older");
    EXPECT_EQ(folder(dir), std::set<std::string>{"run.folded"});
}

// Runs the body in a child process; its exit status (-1: a signal).
template <class Body>
pid_t startChild(Body body) {
    const pid_t child = fork();
    if (child == 0) _exit(body());
    return child;
}

int exitStatus(pid_t child) {
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Two runs write one set of outputs at once (each has its part files open
// and half written when the other starts): neither harms the other, both
// commit, and each output is the whole of one of them.
TEST(OutputFiles, TwoRunsWithOneOutput) {
    TempDir dir("outputs-two-runs");
    writeFile(dir.file("run.svg"), "older");
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    const std::string contents[2] = {std::string(300000, 'a'), std::string(200000, 'b')};
    pid_t children[2];
    for (int k = 0; k < 2; ++k) {
        children[k] = startChild([&, k] {
            try {
                kxOutputFiles outputs("kxexport", {});
                std::vector<kxOutputFile*> files{&outputs.add(dir.file("run.json")), &outputs.add(dir.file("run.svg"))};
                const std::string& bytes = contents[k];
                for (kxOutputFile* file : files) file->write(bytes.data(), bytes.size() / 2);
                char byte = 1;
                if (write(ready[1], &byte, 1) != 1 || read(go[0], &byte, 1) != 1) return 2;
                for (kxOutputFile* file : files)
                    file->write(bytes.data() + bytes.size() / 2, bytes.size() - bytes.size() / 2);
                outputs.commit();
                return 0;
            } catch (const kxOutputFileError&) {
                return 1;
            }
        });
        ASSERT_NE(children[k], -1);
    }
    char byte = 0;
    for (int k = 0; k < 2; ++k) ASSERT_EQ(read(ready[0], &byte, 1), 1);
    ASSERT_EQ(write(go[1], "gg", 2), 2);
    for (pid_t child : children) EXPECT_EQ(exitStatus(child), 0);
    for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
    for (const char* name : {"run.json", "run.svg"}) {
        const std::string got = readFile(dir.file(name));
        EXPECT_TRUE(got == contents[0] || got == contents[1]) << name << ": " << got.size() << " bytes";
    }
    EXPECT_EQ(folder(dir), (std::set<std::string>{"run.json", "run.svg"}));
}

// A child that writes a part file until a signal ends it, or ends itself
// with exit(): the part file goes, and the signal ends the child.
TEST(PartFiles, RemovedWhenASignalOrExitEndsTheProcess) {
    TempDir dir("outputs-signals");
    for (int signal : {SIGINT, SIGTERM, SIGHUP, 0}) {
        struct sigaction action {};
        if (signal != 0 && sigaction(signal, nullptr, &action) == 0 && (action.sa_flags & SA_SIGINFO) == 0 &&
            action.sa_handler == SIG_IGN)
            continue;  // ignored (nohup, a background job): the process is not ended by it
        const std::string name = dir.file("run" + std::to_string(signal) + ".json");
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            close(ready[0]);
            kxOutputFiles outputs("kxexport", {});
            kxOutputFile& file = outputs.add(name);
            const std::string block(4096, 'x');
            file.write(block.data(), block.size());
            const char go = 1;
            if (write(ready[1], &go, 1) != 1) _exit(2);
            if (signal == 0) std::exit(3);
            for (int i = 0; i < 10000; ++i) {  // at most 10 s
                file.write(block.data(), block.size());
                usleep(1000);
            }
            _exit(4);
        }
        close(ready[1]);
        char go = 0;
        ASSERT_EQ(read(ready[0], &go, 1), 1);
        close(ready[0]);
        if (signal != 0) kill(child, signal);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (signal != 0) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << signal << ": status " << status;
        } else {
            EXPECT_TRUE(WIFEXITED(status)) << status;
        }
        EXPECT_TRUE(folder(dir).empty()) << signal;  // the child's part file, named by its id
    }
}
#endif

#ifndef _WIN32
// A progress line on standard error when SIGINT, SIGTERM or SIGHUP ends the
// tool: the line is ended, so that what follows (the shell's prompt) is not
// written after it.
TEST(ProgressLine, EndedWhenASignalEndsTheProcess) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction action {};
        if (sigaction(signal, nullptr, &action) == 0 && (action.sa_flags & SA_SIGINFO) == 0 &&
            action.sa_handler == SIG_IGN)
            continue;  // ignored (nohup, a background job): the process is not ended by it
        int output[2], ready[2];
        ASSERT_EQ(pipe(output), 0);
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = startChild([&] {
            dup2(output[1], STDERR_FILENO);
            int64_t now = 0;
            kxProgress progress(std::cerr, "kxexport", 100u << 20, true, [&now] { return now += 2000; });
            progress.update(1u << 20);
            const char go = 1;
            if (write(ready[1], &go, 1) != 1) return 2;
            for (int i = 0; i < 10000; ++i) usleep(1000);  // at most 10 s
            return 3;
        });
        close(output[1]);
        close(ready[1]);
        char go = 0;
        ASSERT_EQ(read(ready[0], &go, 1), 1);
        kill(child, signal);
        EXPECT_EQ(exitStatus(child), -1) << signal;
        std::string text;
        char buffer[256];
        for (ssize_t n; (n = read(output[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
        close(output[0]);
        close(ready[0]);
        EXPECT_EQ(text.rfind("\rkxexport: 1 % of 104.9 MB read", 0), 0u) << text;
        EXPECT_EQ(text.back(), '\n') << signal << ": " << text;
    }
}
#endif
