// Modules: the cache of parked files, positioned reads, extension files,
// PE recognition, time stamps and system-module names.
#include <ctime>

#include "mirlib/nt_time_date_stamp.hpp"
#include "rdr_fixture.hpp"
#include "testsupport/numbered_name.hpp"
#include "testsupport/platform_doubles.hpp"

using namespace testsupport;

namespace {
// Each byte holds its own index modulo 256, so the byte read from offset k of a file shorter than
// 256 bytes is k, which shows where a read landed.
Bytes numbered(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i);
    return b;
}
}  // namespace

using ModuleTest = RdrTest;

// After a read each module closes but parks its open file in a shared cache that holds five.
// Parking the sixth closes the oldest, f0.
TEST_F(ModuleTest, SixModulesEvictTheOldestParkedFile) {
    std::vector<RDR_Module*> m;
    for (int i = 0; i < 6; ++i) m.push_back(&module(write(testsupport::numberedName("f", i), numbered(16))));
    unsigned char byte = 0;
    for (RDR_Module* x : m) {
        ASSERT_EQ(x->read(&byte, 3, 1), 1);
        EXPECT_EQ(x->open_count(), 0);
    }
    EXPECT_EQ(RDR_Module::file_cache_count(), 5);
    // The second module takes its parked file back: the cache shrinks, and the
    // read works without opening the file by name again.
#ifndef _WIN32
    std::filesystem::remove(path("f1"));
    // Removing the files from the disk, which POSIX allows while they stay open, shows that m[1]
    // reads through its parked handle and that m[0] cannot reopen by name.
    std::filesystem::remove(path("f0"));
#endif
    // open() takes m[1]'s handle back out of the cache, so the count drops from 5 to 4. close()
    // parks it again.
    ASSERT_TRUE(m[1]->open());
    EXPECT_EQ(RDR_Module::file_cache_count(), 4);
    EXPECT_EQ(m[1]->read(&byte, 7, 1), 1);
    EXPECT_EQ(byte, 7);
    m[1]->close();
    EXPECT_EQ(RDR_Module::file_cache_count(), 5);
#ifndef _WIN32
    // The first module's file was closed when the sixth was parked.
    EXPECT_EQ(m[0]->read(&byte, 0, 1), 0);
#endif
    // Closes every parked file, so no open handle carries into later tests.
    RDR_Module::empty_file_cache();
    EXPECT_EQ(RDR_Module::file_cache_count(), 0);
}

TEST_F(ModuleTest, DestroyingAModuleClosesItsParkedFile) {
    RDR_Module& a = module(write("a", numbered(8)));
    unsigned char byte;
    ASSERT_EQ(a.read(&byte, 0, 1), 1);
    EXPECT_EQ(RDR_Module::file_cache_count(), 1);
    // The fixture's modules own what module() returns, and destroying them drops their parked
    // entries too.
    modules.clear();
    EXPECT_EQ(RDR_Module::file_cache_count(), 0);
}

// The same reads of a file on the disk and of the same bytes held in
// memory under a name (which has no time stamp).
TEST_F(ModuleTest, Reads) {
    // Runs each check once on a written file and once on the same 100 bytes installed in memory
    // under a path. The holding object keeps them installed for the whole test.
    const Bytes bytes = numbered(100);
    const std::string held = path("held");
    FakeMemoryFiles memory;
    memory.files[held] = std::string(bytes.begin(), bytes.end());
    ScopedMemoryFiles holding(memory);
    for (bool in_memory : {false, true}) {
        SCOPED_TRACE(in_memory ? "held in memory" : "on the disk");
        RDR_Module& m = module(in_memory ? held : write("a", bytes));
        unsigned char buf[16];
        // A zero-length read returns 0 without opening the file, so the cache stays empty.
        EXPECT_EQ(m.read(buf, 0, 0), 0);
        EXPECT_EQ(RDR_Module::file_cache_count(), 0);  // not even opened
        EXPECT_EQ(m.read(buf, 200, 4), 0);
        // Reads clip at the end of the file: 16 bytes asked for at offset 96 yield 4, ending with
        // byte 99.
        EXPECT_EQ(m.read(buf, 96, 16), 4);
        EXPECT_EQ(buf[3], 99);
        EXPECT_EQ(m.size(), 100);
        int got = -1;
        // create_buffer takes an offset and a length and reports in got how many bytes the buffer
        // holds. A zero length gives no buffer.
        const char* b = m.create_buffer(90, 0, got);
        EXPECT_EQ(b, nullptr);
        EXPECT_EQ(got, 0);
        // A length from a damaged image allocates no more than the file holds.
        b = m.create_buffer(10, 0x7FFFFFF0, got);
        // The length 0x7FFFFFF0 is cut to the 90 bytes between offset 10 and the end, so the first
        // byte is 10.
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(got, 90);
        EXPECT_EQ(static_cast<uint8_t>(b[0]), 10);
        m.delete_buffer(b);
        // An offset past the end gives no buffer, whatever the length.
        b = m.create_buffer(500, 0x7FFFFFF0, got);
        EXPECT_EQ(b, nullptr);
        EXPECT_EQ(got, 0);
        EXPECT_EQ(m.time_date_stamp() == nullptr, in_memory);
        // Destroying the module empties the cache again, so the second round's not-opened check
        // starts from 0.
        modules.clear();
    }
    // A path with no file behind it reads nothing and has size 0.
    RDR_Module& missing = module(path("missing"));
    unsigned char byte;
    EXPECT_EQ(missing.read(&byte, 0, 1), 0);
    EXPECT_EQ(missing.size(), 0);
}

TEST_F(ModuleTest, ExtensionFileOffsets) {
    RDR_Module& m = module(write("a", Bytes(16, 0xAA)));
    unsigned char byte = 0;
    // Offsets from extension_file_origin() upward address the extension file.
    // normalize_module_offset subtracts the origin, so origin + 4 becomes 4.
    int offset = RDR_Module::extension_file_origin() + 4;
    EXPECT_EQ(m.read(&byte, offset, 1), 0);  // no extension file: an ordinary seek, which fails
    m.set_extension_file(write("a.ext", numbered(10)), "");
    EXPECT_TRUE(m.is_module_offset_associated_with_extension_file(offset));
    EXPECT_EQ(RDR_Module::normalize_module_offset(offset), 4);
    ASSERT_EQ(m.read(&byte, offset, 1), 1);
    EXPECT_EQ(byte, 4);
    // Offsets below the origin still read the main file, whose bytes are all 0xAA.
    EXPECT_EQ(m.read(&byte, 4, 1), 1);
    EXPECT_EQ(byte, 0xAA);
    int got = 0;
    // The buffer is clipped to the extension file: 10 bytes minus offset 4 leaves 6.
    const char* b = m.create_buffer(offset, 0x7FFFFFF0, got);
    EXPECT_EQ(got, 6);
    m.delete_buffer(b);
}

// Each file that fails PE recognition yields no reader, and open_count is 0 afterwards whether
// recognition fails or succeeds.
TEST_F(ModuleTest, RecognitionLeavesTheModuleClosed) {
    struct Case {
        const char* what;
        Bytes bytes;
    };
    Bytes mzOnly(64, 0);
    mzOnly[0] = 'M';
    mzOnly[1] = 'Z';
    Bytes badPe = mzOnly;
    poke32(badPe, 0x3C, 0x40);
    // Gives this case an lfanew of 0x40 and the text PX, so its MZ header leads to something other
    // than a PE signature.
    putText(badPe, "PX", false);
    std::vector<Case> cases = {{"text", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'}},
                               {"short", Bytes{'M', 'Z', 0}},
                               {"lfanew 0", mzOnly},
                               {"no PE", badPe}};
    for (const Case& c : cases) {
        RDR_Module& m = module(write("x", c.bytes));
        EXPECT_EQ(m.executable_module_reader(), nullptr) << c.what;
        EXPECT_EQ(m.open_count(), 0) << c.what;
        // Every case writes the same name, so the cache and the modules are emptied before the
        // next case reads it.
        RDR_Module::empty_file_cache();
        modules.clear();
    }
    RDR_Module& good = module(write("ok.exe", ImageBuilder().build().bytes));
    RDR_Executable_Module_Reader* emr = good.executable_module_reader();
    ASSERT_NE(emr, nullptr);
    // The reader is made once and kept: a second call returns the same object, and the module is
    // still not open.
    EXPECT_EQ(good.executable_module_reader(), emr);
    EXPECT_EQ(good.open_count(), 0);
    EXPECT_EQ(static_cast<NT_Module&>(good).pe_header_offset(), 0x84);
}

TEST_F(ModuleTest, AdoptedFileIsClosedByTheModule) {
    std::string p = write("a", numbered(8));
    FILE* f = std::fopen(p.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // qualified_module adopts a FILE that is already open, so the module counts as open from the
    // start. Reading through it does not park the handle or change that count.
    modules.emplace_back(reader.qualified_module(p, f));
    EXPECT_EQ(modules.back()->open_count(), 1);
    unsigned char byte = 0;
    EXPECT_EQ(modules.back()->read(&byte, 5, 1), 1);
    EXPECT_EQ(byte, 5);
    EXPECT_EQ(modules.back()->open_count(), 1);
}

TEST_F(ModuleTest, SystemModuleNames) {
    struct Case {
        const char* name;
        bool kernel, nostep;
    };
    for (const Case& c : std::initializer_list<Case>{{"c:\\w\\ntdll.dll", true, false},
                                                     {"KERNEL32.DLL", true, false},
                                                     {"user32.dll", true, false},
                                                     {"xom.dll", true, true},
                                                     {"qrzabc.dll", false, true},
                                                     {"Wex.Dll", false, true},
                                                     {"qrz.dl", false, false},
                                                     {"yot.exe", false, false},
                                                     {"app.exe", false, false}}) {
        // Classification works from the name alone, with no file written. Letter case and a
        // leading directory do not matter, and one name can be both kernel and no-step. In these
        // cases, qrz.dl and the .exe names are neither.
        RDR_Module& m = module(c.name);
        EXPECT_EQ(m.is_kernel_module(), c.kernel) << c.name;
        EXPECT_EQ(m.is_nostep_module(), c.nostep) << c.name;
    }
}

TEST_F(ModuleTest, ModuleNotFoundKeepsTheName) {
    // module() still returns a module for a name it cannot find, owned here by the unique_ptr.
    // Both name and base name are the name as given.
    std::unique_ptr<RDR_Module> m(reader.module("no_such_module_here.dll"));
    EXPECT_EQ(m->name(), "no_such_module_here.dll");
    EXPECT_EQ(m->base_name(), "no_such_module_here.dll");
}

TEST_F(ModuleTest, TimeStamps) {
    auto local = [](int y, int mo, int d, int h, int mi, int s) {
        std::tm t{};
        t.tm_year = y - 1900;
        t.tm_mon = mo - 1;
        t.tm_mday = d;
        t.tm_hour = h;
        t.tm_min = mi;
        t.tm_sec = s;
        // A tm_isdst of -1 lets mktime decide whether daylight saving applies to the given local
        // time.
        t.tm_isdst = -1;
        return std::mktime(&t);
    };
    // a is one second before b, across a year boundary, and b and c are the same instant, so each
    // comparison operator is tried on both outcomes.
    NT_Time_Date_Stamp a(local(1997, 12, 31, 23, 59, 59)), b(local(1998, 1, 1, 0, 0, 0)), c(local(1998, 1, 1, 0, 0, 0));
    EXPECT_TRUE(a < b);
    EXPECT_TRUE(a <= b);
    EXPECT_FALSE(a > b);
    EXPECT_TRUE(b >= a);
    EXPECT_TRUE(b == c);
    EXPECT_FALSE(b != c);
    EXPECT_EQ(a.year(), 1997);
    EXPECT_EQ(a.month(), 12);
    EXPECT_EQ(b.day(), 1);
    EXPECT_EQ(a.seconds(), 59);

    RDR_Module& m = module(write("stamped", Bytes(4, 0)));
    // A just-written file has a recent stamp, so its year is at least 2020. The stamp is kept
    // between calls, and reading it leaves the module closed.
    const CUL_Time_Date_Stamp* stamp = m.time_date_stamp();
    ASSERT_NE(stamp, nullptr);
    EXPECT_GE(stamp->year(), 2020);
    EXPECT_EQ(m.time_date_stamp(), stamp);
    EXPECT_EQ(m.open_count(), 0);
    EXPECT_EQ(module(path("missing")).time_date_stamp(), nullptr);
}
