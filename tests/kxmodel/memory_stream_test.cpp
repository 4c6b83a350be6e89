// Files held in memory (platform::memoryFiles()): a stream that opens one for
// reading answers every call as it does for a file of the same bytes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kxbinstrm.hpp"
#include "kxtrcfil.hpp"
#include "testsupport/platform_doubles.hpp"
#include "testsupport/trace_composer.hpp"

using namespace testsupport;
using Exc = kxFileStreamException;

namespace {

// What a stream tells about itself after each step of a script.
using Step = std::function<std::string(kxBinaryFileStream&)>;

// Each step reports the stream's last read count, a short-read flag and its position, so any
// difference between the held file and the disk file shows up in the compared strings.
std::string state(kxBinaryFileStream& s) {
    return " count " + std::to_string(s.lastReadCount()) + (s.lastReadWasShort() ? " short" : "") + " at " +
           std::to_string(s.position());
}

// A kxFileStreamException becomes a string with its operation code, so a failing step is compared
// like any other result and the script goes on with its next step.
template <class F>
std::string orFailure(F f) {
    try {
        return f();
    } catch (const Exc& e) {
        return "failed, operation " + std::to_string(e.fileOperation());
    }
}

// The stream is built outside orFailure, so a failure to open throws out of run and fails the
// test. Closing at the end adds one last entry, which checks that close works on both kinds of
// stream.
std::vector<std::string> run(const std::string& name, const std::vector<Step>& script) {
    std::vector<std::string> seen;
    kxBinaryFileStream s(name, kxFileStream::kReadOnly);
    for (const Step& step : script) seen.push_back(orFailure([&] { return step(s); }));
    s.close();
    seen.push_back(s.isOpen() ? "open" : "closed");
    return seen;
}

Step readU32() {
    return [](kxBinaryFileStream& s) {
        // The preset value stays in the result whenever the read leaves v alone, so both sides
        // must agree on that as well.
        uint32_t v = 0xAABBCCDD;
        s.read(v);
        return "u32 " + std::to_string(v) + state(s);
    };
}
Step readBlock(uint32_t n) {
    return [n](kxBinaryFileStream& s) {
        // The dots mark bytes that the read did not fill.
        std::string b(n, '.');
        s.read(b.data(), n);
        return "block " + b + state(s);
    };
}
Step readText() {
    return [](kxBinaryFileStream& s) {
        // With a preset text, a failed read shows whether the old contents were kept.
        std::string t = "old";
        s.read(t);
        return "text " + t + state(s);
    };
}
Step peekSkip(uint32_t n, uint32_t skip) {
    return [n, skip](kxBinaryFileStream& s) {
        // The peeked bytes are copied before skip moves the stream.
        const std::span<const uint8_t> p = s.peek(n);
        std::string seen(p.begin(), p.end());
        s.skip(skip);
        return "peek " + seen + state(s);
    };
}
Step seek(uint32_t p) {
    return [p](kxBinaryFileStream& s) {
        s.seek(p);
        return "seek" + state(s);
    };
}
Step seekBy(int32_t d) {
    return [d](kxBinaryFileStream& s) {
        s.seekRelative(d);
        return "seekBy" + state(s);
    };
}
Step write(const std::string& bytes) {
    return [bytes](kxBinaryFileStream& s) {
        s.write(bytes.data(), static_cast<uint32_t>(bytes.size()));
        return "wrote" + state(s);
    };
}
Step cut() {
    return [](kxBinaryFileStream& s) {
        // Like a write, this changes the stream, so on a stream opened for reading it fails.
        s.setLogicalEndOfStream(2);
        return std::string("cut");
    };
}
Step flush() {
    return [](kxBinaryFileStream& s) {
        s.flush();
        return "flushed" + state(s);
    };
}

}  // namespace

TEST(MemoryFiles, AStreamReadsTheBytesAsFromAFile) {
    TempDir dir("memory_stream");
    // The bytes are 24 in all: a 32-bit 4 and four letters, then ten digits, then a 32-bit value
    // and two letters. The explicit lengths keep the embedded NULs, which would otherwise end the
    // literal. The split literal stops "ab" from being read as part of the \x0F hex escape.
    const std::string bytes = std::string("\x04\0\0\0wxyz", 8) + "0123456789" +
                              std::string(
                                  "\xF0\xFF\xFF\x0F"
                                  "ab",
                                  6);
    const std::string onDisk = dir.file("file.bin");
    writeFile(onDisk, bytes);
    FakeMemoryFiles memory;
    memory.files["held.bin"] = bytes;
    ScopedMemoryFiles scoped(memory);

    // The scripts cover reads past the end (a seek to 40 in a 24-byte file), relative seeks before
    // the start, and the overlong length at offset 18. They also cover a peek and skip over all 24
    // bytes, and zero-length reads and writes.
    const std::vector<std::vector<Step>> scripts = {
        {readText(), readBlock(4), peekSkip(3, 2), readU32(), readBlock(20), readU32()},
        {seek(18), readText(), readText(), seekBy(-4), readBlock(2), seekBy(-30), peekSkip(9, 0)},
        {seek(40), readU32(), peekSkip(4, 0), seekBy(-40), readU32(), seekBy(1000), readBlock(1)},
        {peekSkip(256, 24), peekSkip(256, 0), flush(), readBlock(0), write(""), readU32()},
        // Writing fails as on a file opened for reading (whose stream then
        // keeps its error: so the failures come last).
        {readBlock(3), write("z"), cut()},
    };
    for (const auto& script : scripts) {
        const std::vector<std::string> fromMemory = run("held.bin", script);
        EXPECT_EQ(fromMemory, run(onDisk, script));
        // The first step must have returned a state rather than a failure, so two equally failing
        // runs cannot pass unnoticed.
        EXPECT_NE(fromMemory.front().find("count"), std::string::npos) << "the script ran";
    }
    // Nothing was held under the disk path, so the disk runs really read the disk.
    EXPECT_TRUE(memory.files.count(onDisk) == 0);
}

TEST(MemoryFiles, OnlyReadingOpensAHeldName) {
    TempDir dir("memory_stream");
    const std::string name = dir.file("held.bin");
    FakeMemoryFiles memory;
    memory.files[name] = "bytes";
    ScopedMemoryFiles scoped(memory);

    // Read-write goes to the disk, where there is no such file.
    kxBinaryFileStream update;
    // Read-write opens bypass the held files, and the disk has no such file yet.
    EXPECT_THROW(update.open(name.c_str(), kxFileStream::kReadWrite), Exc);
    // Writing makes the file on the disk; the bytes in memory stay.
    {
        kxBinaryFileStream out(name, kxFileStream::kWriteOnly);
        out.write("disk", 4);
    }
    EXPECT_EQ(readFile(name), "disk");
    // A read-only open prefers the held bytes, so this stream sees "bytes" and not the "disk" just
    // written.
    kxBinaryFileStream in(name, kxFileStream::kReadOnly);
    char five[5] = {};
    in.read(five, 5);
    EXPECT_EQ(std::string(five, 5), "bytes");
    // An open stream is open once, in memory as on the disk.
    EXPECT_THROW(in.open(name.c_str(), kxFileStream::kReadOnly), IException);
}

TEST(MemoryFiles, ATraceFileOpensFromMemoryAsFromTheDisk) {
    TempDir dir("memory_stream");
    TraceDescription d;
    d.timed = true;
    TraceModuleSpec m;
    m.id = 1;
    m.name = "app.exe";
    m.functions = {{1, "main"}, {2, "work"}};
    d.modules = {m};
    d.script = {TraceStep::call(1, 5), TraceStep::call(2, 3), TraceStep::ret(7), TraceStep::ret(2)};
    const ComposedTrace composed = composeTrace(d);
    const std::string onDisk = dir.file("a.trc");
    writeTraceFile(onDisk, composed.bytes);
    FakeMemoryFiles memory;
    // Only the bare name is held, so the full path in onDisk reaches the disk.
    memory.files["a.trc"] = std::string(composed.bytes.begin(), composed.bytes.end());
    ScopedMemoryFiles scoped(memory);

    EXPECT_EQ(kxTraceFile::analyzeTraceFile("a.trc"), kxTraceFile::analyzeTraceFile(onDisk));
    kxTraceFile held("a.trc"), file(onDisk);
    EXPECT_EQ(held.getNumberOfEvents(), file.getNumberOfEvents());
    EXPECT_EQ(held.getFunctionTable().size(), 2u);
    // Both buffers are sized from each object's own event section, and the ASSERT keeps the
    // comparison from being vacuous.
    std::vector<uint8_t> a(held.getEventSectionLength()), b(file.getEventSectionLength());
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(held.getEventSection(a.data(), static_cast<uint32_t>(a.size())), a.size());
    file.getEventSection(b.data(), static_cast<uint32_t>(b.size()));
    EXPECT_EQ(a, b);
}
