// The tools' output files: written beside their names, put in place all or
// none, and removed when the process is ended before they are complete.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "kxoutfil.hpp"
#include "platform/part_files.hpp"
#include "platform/paths.hpp"
#include "testsupport/platform_doubles.hpp"

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

bool present(const std::string& name) { return platform::pathServices().isFile(name); }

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

    std::string failReplacingTo;  // the first replace() to this name fails
    bool readOnlyStreams = false;  // openForWrite hands out a stream that cannot write

    std::FILE* openForWrite(const std::string& name, bool text) override {
        std::FILE* file = _real.openForWrite(name, text);
        if (!file || !readOnlyStreams) return file;
        std::fclose(file);
        return std::fopen(name.c_str(), "rb");
    }
    bool sameFile(const std::string& a, const std::string& b) override { return _real.sameFile(a, b); }
    bool isFile(const std::string& name) override { return _real.isFile(name); }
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
    EXPECT_EQ(json.partName(), dir.file("run.json.kxexport-part"));
    json.write("{}\n", 3);
    svg.stream() << "<svg/>" << '\n';
    EXPECT_EQ(readFile(dir.file("run.json")), "old timeline");  // until the commit
    EXPECT_EQ(folder(dir), (std::set<std::string>{"run.json", "run.json.kxexport-part", "run.svg.kxexport-part"}));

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
    } cases[] = {
        {"a.json.kxexport-old", "a.json"},  // the first old output cannot step aside
        {"a.json", "a.json"},               // the first new output cannot take its name
        {"c.svg", "c.svg"},                 // the last one cannot, after the others did
    };
    for (const Case& c : cases) {
        TempDir dir("outputs-all-or-none");
        writeFile(dir.file("a.json"), "old a");
        writeFile(dir.file("c.svg"), "old c");
        FailingPaths paths;
        paths.failReplacingTo = dir.file(c.failing);
        try {
            kxOutputFiles outputs("kxexport", {});
            for (const char* name : {"a.json", "b.folded", "c.svg"}) outputs.add(dir.file(name)).write("new", 3);
            outputs.commit();
            ADD_FAILURE() << c.failing << ": committed";
        } catch (const kxOutputFileError& e) {
            EXPECT_EQ(e.step(), kxOutputFileError::kCommit) << c.failing;
            EXPECT_EQ(e.name(), dir.file(c.output)) << c.failing;
            EXPECT_EQ(std::string(e.what()).rfind("The file '" + dir.file(c.output) + "' cannot take its name: ", 0), 0u)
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
    std::filesystem::create_directory(dir.file("b.svg.kxexport-part"));
    try {
        kxOutputFiles outputs("kxexport", {});
        outputs.add(dir.file("a.json"));
        outputs.add(dir.file("b.svg"));
        ADD_FAILURE() << "created";
    } catch (const kxOutputFileError& e) {
        EXPECT_EQ(e.step(), kxOutputFileError::kCreate);
        EXPECT_EQ(std::string(e.what()).rfind("The file '" + dir.file("b.svg.kxexport-part") + "' cannot be created: ", 0),
                  0u)
            << e.what();
    }
    EXPECT_EQ(folder(dir), std::set<std::string>{"b.svg.kxexport-part"});  // the folder stays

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
            EXPECT_EQ(e.partName(), dir.file("x.trcxml.qvdump-part"));
        }
        EXPECT_EQ(folder(dir), std::set<std::string>{"b.svg.kxexport-part"}) << throughStream;
    }
}

TEST(OutputFiles, NoOutputMayBeTheInput) {
    TempDir dir("outputs-input");
    writeFile(dir.file("in.trc"), "trace");
    writeFile(dir.file("p.kxexport-part"), "trace");
    writeFile(dir.file("o.kxexport-old"), "trace");
    struct Case {
        std::string input, output;
    } cases[] = {
        {dir.file("in.trc"), dir.file("in.trc")},
        {dir.file("in.trc"), dir.path() + "/./in.trc"},  // another spelling of the same file
        {dir.file("p.kxexport-part"), dir.file("p")},    // the part file would be the input
        {dir.file("o.kxexport-old"), dir.file("o")},     // so would the old output's place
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
    EXPECT_EQ(folder(dir), (std::set<std::string>{"in.trc", "p.kxexport-part", "o.kxexport-old"}));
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
    } catch (const kxOutputFileError&) {
    }
    EXPECT_FALSE(present(file.partName()));
}

#ifndef _WIN32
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
        EXPECT_FALSE(present(platform::partFileName(name, "kxexport"))) << signal;
    }
    EXPECT_TRUE(folder(dir).empty());
}
#endif
