/*
 * Tests kxBinaryFileStream, kxFileStreamException and kxFileName against real files in a temporary
 * folder that each test gets fresh from the Streams fixture. Numbers are written little-endian and
 * strings as a four-byte length followed by their bytes, and reads at the end of the file deliver
 * only what is there rather than throwing. Error codes come from a C error number together with a
 * system error number, and some tests swap in fake file services, system error texts or
 * environment through scoped objects that stay in force until they go out of scope. The file name
 * tests split names into drive and folder, name and extension, and search the PATH for a program.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "foundation_fixtures.hpp"
#include "kxbinstrm.hpp"
#include "kxfilenm.hpp"
#include "platform/files.hpp"

using namespace testsupport;
using Exc = kxFileStreamException;

namespace {

#ifdef _WIN32
constexpr uint32_t kAccessDeniedNumber = 5;  // ERROR_ACCESS_DENIED
#else
constexpr uint32_t kAccessDeniedNumber = EACCES;
#endif
constexpr char kListSeparator = platform::kFolderListSeparator;
constexpr char kNativeSlash = platform::kFolderSeparator;

class Streams : public ::testing::Test {
protected:
    TempDir dir{"binstream"};
    std::string path(const std::string& name) const { return dir.file(name); }

    // Runs f, which must throw kxFileStreamException, and returns it.
    template <class F>
    static Exc failure(F f) {
        try {
            f();
        } catch (const Exc& e) {
            // The exception is returned by value, so the caller can keep it after the try block
            // ends.
            return e;
        }
        // When nothing is thrown the test is marked failed, and a kNoOperation exception with zero
        // error numbers is returned so the caller's checks fail instead of reading a missing
        // value.
        ADD_FAILURE() << "no kxFileStreamException";
        return Exc(Exc::kNoOperation, 0, 0);
    }
};

TEST_F(Streams, TypedValuesRoundTripLittleEndian) {
    const std::string file = path("typed.bin");
    {
        kxBinaryFileStream out(file, kxFileStream::kWriteOnly);
        out.write(uint8_t{0xA5})
            .write(int16_t{-2})
            .write(uint16_t{0xBEEF})
            .write(int32_t{INT32_MIN})
            .write(uint32_t{0x01020304})
            .write(int64_t{INT64_MIN + 1})
            .write(uint64_t{0x1122334455667788ull})
            .write("blk", 3)
            .write(std::string())
            .write(std::string("a\0b", 3));
        out.close();
    }
    const std::string bytes = readFile(file);
    // The empty string still takes its four-byte length, and "a\0b" takes four plus three.
    ASSERT_EQ(bytes.size(), 1u + 2 + 2 + 4 + 4 + 8 + 8 + 3 + 4 + 7);
    // Offset 9 is 1 + 2 + 2 + 4, where 0x01020304 begins, lowest byte first.
    EXPECT_EQ(bytes.substr(9, 4), std::string("\x04\x03\x02\x01", 4));
    // The last string keeps its embedded zero byte: length 3, then 'a', zero, 'b'.
    EXPECT_EQ(bytes.substr(bytes.size() - 7), std::string("\x03\0\0\0a\0b", 7));

    kxBinaryFileStream in(file, kxFileStream::kReadOnly);
    uint8_t u8 = 0;
    int16_t i16 = 0;
    uint16_t u16 = 0;
    int32_t i32 = 0;
    uint32_t u32 = 0;
    int64_t i64 = 0;
    uint64_t u64 = 0;
    char block[3] = {};
    std::string empty = "old", text;
    // Reading a zero-length string replaces "old" with an empty one.
    in.read(u8).read(i16).read(u16).read(i32).read(u32).read(i64).read(u64).read(block, 3).read(empty).read(text);
    EXPECT_EQ(u8, 0xA5);
    EXPECT_EQ(i16, -2);
    EXPECT_EQ(u16, 0xBEEF);
    EXPECT_EQ(i32, INT32_MIN);
    EXPECT_EQ(u32, 0x01020304u);
    EXPECT_EQ(i64, INT64_MIN + 1);
    EXPECT_EQ(u64, 0x1122334455667788ull);
    EXPECT_EQ(std::string(block, 3), "blk");
    EXPECT_EQ(empty, "");
    EXPECT_EQ(text, std::string("a\0b", 3));
    EXPECT_FALSE(in.lastReadWasShort());
    EXPECT_EQ(in.position(), bytes.size());
}

TEST_F(Streams, ReadsAtTheEndReplaceOnlyWhatArrives) {
    const std::string file = path("short.bin");
    writeFile(file, std::string("\x34\x12", 2));
    kxBinaryFileStream in(file, kxFileStream::kReadOnly);
    uint32_t value = 0xAABBCCDDu;
    // Only two bytes are left, so they replace the two low bytes, 0x34 and 0x12, and the high
    // bytes 0xAABB stay.
    in.read(value);  // no exception
    EXPECT_EQ(value, 0xAABB1234u);
    EXPECT_EQ(in.lastReadCount(), 2u);
    EXPECT_TRUE(in.lastReadWasShort());
    // At the end nothing arrives, and the value keeps what the earlier read left.
    in.read(value);
    EXPECT_EQ(value, 0xAABB1234u);
    EXPECT_EQ(in.lastReadCount(), 0u);
}

TEST_F(Streams, StringLengthIsBoundedByTheFile) {
    struct Case {
        std::string bytes;
        std::string expected;
        bool shortRead;
    } cases[] = {
        {std::string("\0\0\0\0", 4), "", false},
        {std::string("\x03\0\0\0xyzrest", 11), "xyz", false},
        // A length of almost 4 GB with three bytes behind it.
        {std::string("\xF0\xFF\xFF\xFF"
                     "abc",
                     7),
         "abc", true},
        {std::string("\x05\0\0\0ab", 6), "ab", true},
        {std::string("\x05\0", 2), "", true},
    };
    // The old text "before" is replaced in every case, even a short one, and lastReadCount counts
    // only the string's bytes: the second case reads seven bytes but reports 3.
    for (const Case& c : cases) {
        const std::string file = path("string.bin");
        writeFile(file, c.bytes);
        kxBinaryFileStream in(file, kxFileStream::kReadOnly);
        std::string text = "before";
        in.read(text);
        EXPECT_EQ(text, c.expected);
        EXPECT_EQ(in.lastReadWasShort(), c.shortRead) << c.expected;
        EXPECT_EQ(in.lastReadCount(), c.expected.size());
    }
}

TEST_F(Streams, ReadsAndWritesAlternate) {
    const std::string file = path("update.bin");
    writeFile(file, "0123456789");
    // Reading 01 leaves the position at 2, AB goes over 23, 45 is read, and Z over 6 leaves the
    // position at 7.
    kxBinaryFileStream io(file, kxFileStream::kReadWrite);
    char buffer[2] = {};
    io.read(buffer, 2);
    io.write("AB", 2);
    io.read(buffer, 2);
    EXPECT_EQ(std::string(buffer, 2), "45");
    io.write("Z", 1);
    EXPECT_EQ(io.position(), 7u);
    io.seek(1);
    io.write("y", 1);
    // After writing y at 1 the position is 2, so stepping back two reads from 0.
    io.seekRelative(-2);
    io.read(buffer, 2);
    EXPECT_EQ(std::string(buffer, 2), "0y");
    // A string written and read back through the same stream.
    io.seek(10);
    io.write(std::string("tail"));
    io.seek(10);
    std::string tail;
    io.read(tail);
    EXPECT_EQ(tail, "tail");
    io.close();
    EXPECT_EQ(readFile(file), std::string("0yAB45Z789\x04\0\0\0tail", 18));
}

TEST_F(Streams, LogicalEndCutsAndExtendsWithZeros) {
    const std::string file = path("cut.bin");
    kxBinaryFileStream io(file, kxFileStream::kWriteOnly);
    io.write("abcdef", 6).flush();
    // The length changes in the file at once: it is cut to three bytes, then grown to five with
    // zero bytes.
    io.setLogicalEndOfStream(3);
    EXPECT_EQ(readFile(file), "abc");
    io.setLogicalEndOfStream(5);
    EXPECT_EQ(readFile(file), std::string("abc\0\0", 5));
    io.close();

    kxBinaryFileStream readOnly(file, kxFileStream::kReadOnly);
    // A read-only stream cannot change the length; it throws kOther with some error code and
    // leaves the file at five bytes.
    Exc e = failure([&] { readOnly.setLogicalEndOfStream(1); });
    EXPECT_EQ(e.fileOperation(), Exc::kOther);
    EXPECT_NE(e.errorCode(), Exc::kNoError);
    EXPECT_EQ(readFile(file).size(), 5u);

    // The fake services make setting the length fail with EBADF and no system error number, which
    // maps to kFileInUse; they stay installed until the end of the test.
    FakeFileServices files;
    files.setFileLengthErrno = EBADF;
    files.osErrorNumber = 0;
    ScopedFileServices scoped(files);
    kxBinaryFileStream again(file, kxFileStream::kReadWrite);
    e = failure([&] { again.setLogicalEndOfStream(1); });
    EXPECT_EQ(e.fileOperation(), Exc::kOther);
    EXPECT_EQ(e.errorCode(), Exc::kFileInUse);
}

TEST_F(Streams, ErrorCodeRule) {
    FakeSystemErrorTexts texts;
    texts.texts[kAccessDeniedNumber] = "Access is denied.\r\n";
    texts.texts[1234] = "Something else.";
    ScopedSystemErrorTexts scopedTexts(texts);
    struct Case {
        int32_t cError;
        uint32_t osError;
        Exc::TErrorCode code;
        std::string text;
    } cases[] = {
        {0, 0, Exc::kNoError, std::strerror(0)},
        {9, 0, Exc::kFileInUse, std::strerror(9)},
        {ENOENT, 0, Exc::kOtherError, std::strerror(ENOENT)},
        {ENOENT, kAccessDeniedNumber, Exc::kAccessDenied, "Access is denied."},
        {0, 1234, Exc::kOtherError, "Something else."},
    };
    // A system error number that the text source knows wins over the C error, and its text loses
    // the trailing "\r\n"; without one, C error 9 gives kFileInUse, 0 gives kNoError and others
    // kOtherError, with strerror's text.
    for (const Case& c : cases) {
        Exc::TErrorCode code = Exc::kNoError;
        std::string text;
        Exc::computeErrorCodeAndMessage(c.cError, c.osError, code, text);
        EXPECT_EQ(code, c.code) << c.cError << "/" << c.osError;
        EXPECT_EQ(text, c.text);
        // The constructor applies the same rule as computeErrorCodeAndMessage.
        Exc e(Exc::kWrite, c.cError, c.osError);
        EXPECT_EQ(e.errorCode(), c.code);
        EXPECT_EQ(std::string(e.text()), c.text);
    }
    EXPECT_TRUE(platform::isAccessDenied(kAccessDeniedNumber));
#ifndef _WIN32
    // On these platforms both EACCES and EPERM count as access denied, and 5 does not.
    EXPECT_TRUE(platform::isAccessDenied(EPERM));
    EXPECT_FALSE(platform::isAccessDenied(5));  // EIO here
#endif
    EXPECT_FALSE(platform::isAccessDenied(2));
}

TEST_F(Streams, OpenFailures) {
    // A missing file fails at kOpen with kOtherError, a message and a recoverable exception, and
    // name() gives the same answer through the IException base.
    Exc e = failure([&] { kxBinaryFileStream in(path("missing.bin"), kxFileStream::kReadOnly); });
    EXPECT_EQ(e.fileOperation(), Exc::kOpen);
    EXPECT_EQ(e.errorCode(), Exc::kOtherError);
    EXPECT_STRNE(e.text(), "");
    EXPECT_EQ(std::string(e.name()), "kxFileStreamException");
    EXPECT_TRUE(e.isRecoverable());
    const IException& asBase = e;
    EXPECT_EQ(std::string(asBase.name()), "kxFileStreamException");
    // Read-write mode does not create a missing file either; it throws.
    EXPECT_THROW(kxBinaryFileStream(path("missing.bin"), kxFileStream::kReadWrite), IException);

    {
        FakeFileServices files;
        // With the faked system error number the same missing file reports kAccessDenied.
        files.osErrorNumber = kAccessDeniedNumber;
        ScopedFileServices scoped(files);
        e = failure([&] { kxBinaryFileStream in(path("missing.bin"), kxFileStream::kReadOnly); });
        EXPECT_EQ(e.errorCode(), Exc::kAccessDenied);
    }
#ifdef _WIN32
    // A folder opened as a file: the system denies access.
    e = failure([&] { kxBinaryFileStream in(dir.path(), kxFileStream::kReadOnly); });
    EXPECT_EQ(e.errorCode(), Exc::kAccessDenied);
#endif

    foundationtest::ScopedCatalogue catalogue;
    kxBinaryFileStream stream;
    try {
        // Mode 7 is none of the stream's modes, so open throws a plain IException that cannot be
        // recovered, not a file failure, and neither opens the stream nor creates the file.
        stream.open(path("x.bin").c_str(), static_cast<kxFileStream::TReadWriteMode>(7));
        ADD_FAILURE() << "an invalid mode opened";
    } catch (const Exc&) {
        ADD_FAILURE() << "an invalid mode is no file failure";
    } catch (const IException& x) {
        EXPECT_EQ(std::string(x.text()), "parameter theReadWriteMode has the value 7");
        EXPECT_FALSE(x.isRecoverable());
    }
    EXPECT_FALSE(stream.isOpen());
    EXPECT_FALSE(fileExists(path("x.bin")));
}

TEST_F(Streams, CloseTwiceAndOperationsOnAClosedStream) {
    kxBinaryFileStream out(path("c.bin"), kxFileStream::kWriteOnly);
    out.write(uint32_t{1});
    out.close();
    // A second close is harmless, and the four bytes were written by the first.
    out.close();
    EXPECT_EQ(readFile(path("c.bin")).size(), 4u);
    uint32_t value = 0;
    // Reading or asking the position of a closed stream throws IInvalidRequest.
    EXPECT_THROW(out.read(value), IInvalidRequest);
    EXPECT_THROW(out.position(), IInvalidRequest);
    // A closed stream can open another file.
    out.open(path("c.bin").c_str(), kxFileStream::kReadOnly);
    out.read(value);
    EXPECT_EQ(value, 1u);
}

#ifndef _WIN32
// /dev/full accepts the open and refuses every byte written to it.
TEST_F(Streams, WritesThatNeverReachTheFileAreFailures) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    {
        kxBinaryFileStream out("/dev/full", kxFileStream::kWriteOnly);
        out.write("buffered", 8);
        // The eight bytes stay in the buffer until close, so close is where the failure shows, and
        // the stream is closed even so.
        Exc e = failure([&] { out.close(); });
        EXPECT_EQ(e.fileOperation(), Exc::kClose);
        EXPECT_EQ(e.errorCode(), Exc::kOtherError);
        EXPECT_FALSE(out.isOpen());
    }
    kxBinaryFileStream out("/dev/full", kxFileStream::kWriteOnly);
    out.write("buffered", 8);
    // Flushing reports the same failure as a kWrite.
    EXPECT_EQ(failure([&] { out.flush(); }).fileOperation(), Exc::kWrite);
}
#endif

TEST_F(Streams, ProbesNeverThrow) {
    Exc::TErrorCode code = Exc::kOtherError;
    std::string text;
    const std::string file = path("probe.bin");
    // Probing a missing file returns false with kOtherError and a message instead of throwing.
    EXPECT_FALSE(kxFileStream::fileExists(file, code, text));
    EXPECT_EQ(code, Exc::kOtherError);
    EXPECT_FALSE(text.empty());
    EXPECT_TRUE(kxFileStream::fileIsWriteable(file, code, text));  // creates it
    EXPECT_EQ(code, Exc::kNoError);
    EXPECT_TRUE(kxFileStream::fileExists(file, code, text));
    EXPECT_EQ(code, Exc::kNoError);
    // A file in a folder that does not exist cannot be made, so fileIsWriteable returns false.
    EXPECT_FALSE(kxFileStream::fileIsWriteable(path("no/such/folder/f"), code, text));
    EXPECT_EQ(code, Exc::kOtherError);
}

// ---------------------------------------------------------------------------
// File names

TEST(FileName, SplitsLikeTheCLibrary) {
    // Both slashes separate folders; a drive is a letter and a colon, so "1:x" is part of the
    // name; the extension starts at the last dot after the last slash, so "a.b\\c" has none,
    // ".profile" is only an extension and a trailing dot is the extension ".".
    struct Case {
        const char* name;
        const char* driveAndDirectory;
        const char* driveDirectoryAndName;
        const char* base;
        const char* extension;
    } cases[] = {
        {"C:\\dir\\prog.exe", "C:\\dir\\", "C:\\dir\\prog", "prog", ".exe"},
        {"c:/dir/sub/arch.tar.gz", "c:/dir/sub/", "c:/dir/sub/arch.tar", "arch.tar", ".gz"},
        {"C:\\dir/mixed\\name", "C:\\dir/mixed\\", "C:\\dir/mixed\\name", "name", ""},
        {"prog", "", "prog", "prog", ""},
        {"a.b\\c", "a.b\\", "a.b\\c", "c", ""},
        {"D:prog.trc", "D:", "D:prog", "prog", ".trc"},
        {"dir/.profile", "dir/", "dir/", "", ".profile"},
        {"trailing.", "", "trailing", "trailing", "."},
        {"1:x.y", "", "1:x", "1:x", ".y"},
        {"", "", "", "", ""},
    };
    for (const Case& c : cases) {
        kxFileName name(c.name);
        EXPECT_EQ(name.driveAndDirectory(), c.driveAndDirectory) << c.name;
        EXPECT_EQ(name.driveDirectoryAndName(), c.driveDirectoryAndName) << c.name;
        EXPECT_EQ(name.name(), c.base) << c.name;
        EXPECT_EQ(name.extension(), c.extension) << c.name;
        EXPECT_EQ(name.nameAndExtension(), std::string(c.base) + c.extension) << c.name;
    }
    // Each part keeps at most 255 characters.
    kxFileName longName(std::string(300, 'n') + "." + std::string(300, 'e'));
    EXPECT_EQ(longName.name(), std::string(255, 'n'));
    EXPECT_EQ(longName.extension(), "." + std::string(254, 'e'));
}

TEST(FileName, DefaultExtension) {
    // The dot in "a.b\\c" belongs to the folder, so the name has no extension and gets the
    // default; "prog.cmd" keeps its own.
    EXPECT_EQ(kxFileName("a.b\\c").setDefaultExtension(".exe"), "a.b\\c.exe");
    EXPECT_EQ(kxFileName("prog.cmd").setDefaultExtension(".exe"), "prog.cmd");
    EXPECT_EQ(kxFileName("trace").setDefaultExtension(".trc"), "trace.trc");
}

TEST(FileName, FullyQualifiedNameSearchesThePath) {
    TempDir dir("fqn");
    std::filesystem::create_directories(dir.file("bin"));
    std::filesystem::create_directories(dir.file("other"));
    writeFile(dir.file("bin/prog.exe"), "x");
    writeFile(dir.file("other/prog.exe"), "second");
    writeFile(dir.file("local.exe"), "x");
    FakeEnvironment environment;
    // The PATH holds a folder that does not exist and an empty entry before bin, and prog.exe also
    // sits in a later folder.
    environment.values["PATH"] =
        dir.file("none") + kListSeparator + kListSeparator + dir.file("bin") + kListSeparator + dir.file("other");
    ScopedEnvironment scoped(environment);

    // The missing folder and the empty entry are passed over, and the first folder with the
    // program wins over the later one.
    EXPECT_EQ(kxFileName("prog").fullyQualifiedName(), dir.file("bin") + kNativeSlash + "prog.exe");
    EXPECT_EQ(kxFileName("prog.cmd").fullyQualifiedName(), "prog.cmd");
    // A name found nowhere comes back as it was given.
    EXPECT_EQ(kxFileName("nothere").fullyQualifiedName(), "nothere");
    // The current folder comes first, with the full path.
    const std::string relative = "tmp-fqn/local";
    // The relative name is found with .exe added and comes back as an absolute path.
    const std::string found = kxFileName(relative).fullyQualifiedName();
    EXPECT_TRUE(std::filesystem::path(found).is_absolute()) << found;
    EXPECT_TRUE(std::filesystem::equivalent(found, dir.file("local.exe"))) << found;
    // A folder is not a program.
    std::filesystem::create_directories(dir.file("bin/tool.exe"));
    // bin/tool.exe is a folder, so it is passed over and the name comes back as given.
    EXPECT_EQ(kxFileName("tool").fullyQualifiedName(), "tool");
}

}  // namespace
