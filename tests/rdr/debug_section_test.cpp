// Debug sections read through their window, the sparse type table and the
// identity name converters.
#include "mirlib/rdr_debug_section.hpp"
#include "rdr_fixture.hpp"
#include "testsupport/omr_fakes.hpp"

using namespace testsupport;

using DebugSectionTest = RdrTest;

namespace {
// Byte i holds i*7 truncated to 8 bits, so each read can be checked against its file offset: file
// byte 60 holds 420, stored as 164.
Bytes numbered(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7);
    return b;
}
}  // namespace

// A section of 100 bytes at file offset 50 is buffered whole on the first read (offset 0, size
// 100), and later reads inside it keep that buffer.
TEST_F(DebugSectionTest, SmallSectionIsBufferedWhole) {
    RDR_Module& m = module(write("f", numbered(300)));
    File_Debug_Section s(m, 50, 100);
    unsigned char buf[8];
    // Section offset 10 is file offset 50 + 10 = 60.
    EXPECT_EQ(s.read(10, 4, buf), 4u);
    EXPECT_EQ(buf[0], static_cast<uint8_t>(60 * 7));
    EXPECT_EQ(s.buffer_offset(), 0u);
    EXPECT_EQ(s.buffer_size(), 100u);
    EXPECT_TRUE(s.section_buffer_exists());
    EXPECT_EQ(s.read(50, 4, buf), 4u);
    EXPECT_EQ(s.buffer_size(), 100u);
    // Reads are clipped at the section's end: at offset 100 nothing is left, and at 98 only 2 of
    // the 4 bytes are.
    EXPECT_EQ(s.read(100, 4, buf), 0u);
    EXPECT_EQ(s.read(98, 4, buf), 2u);
    // Subsection offsets are relative to the section, so 50 + 90 = 140, and the size is cut from
    // 50 to the 10 bytes left; a subsection starting at the end is refused.
    std::unique_ptr<File_Debug_Section> sub(s.create_subsection(90, 50));
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->section_offset(), 140u);
    EXPECT_EQ(sub->section_size(), 10u);
    EXPECT_EQ(s.create_subsection(100, 1), nullptr);
}

// For a 20 KB section the buffer is a window: the first read, at 100, opens 4096 bytes there.
TEST_F(DebugSectionTest, LargeSectionSlidesItsWindow) {
    RDR_Module& m = module(write("f", numbered(20 * 1024)));
    File_Debug_Section s(m, 0, 20 * 1024);
    unsigned char buf[16];
    EXPECT_EQ(s.read(100, 10, buf), 10u);
    EXPECT_EQ(s.buffer_offset(), 100u);
    EXPECT_EQ(s.buffer_size(), 4096u);
    // A read at 19 KB gets an 8192-byte window starting at 12 KB, which ends exactly at 20 KB, the
    // section's end.
    EXPECT_EQ(s.read(19 * 1024, 10, buf), 10u);
    EXPECT_EQ(s.buffer_offset(), 12u * 1024);
    EXPECT_EQ(s.buffer_size(), 8192u);
    std::vector<unsigned char> big(9000);
    // A read longer than the window gets a window of exactly its own size at its own offset.
    EXPECT_EQ(s.read(1000, 9000, big.data()), 9000u);
    EXPECT_EQ(s.buffer_offset(), 1000u);
    EXPECT_EQ(s.buffer_size(), 9000u);
    EXPECT_EQ(s.get_section_buffer() != nullptr, true);
    EXPECT_TRUE(s.section_buffer_exists());
    s.free_section_buffer();
    EXPECT_FALSE(s.section_buffer_exists());
}

// Only 32 bytes of this section lie inside the 64-byte file.
TEST_F(DebugSectionTest, SectionPastTheEndOfTheFile) {
    RDR_Module& m = module(write("f", numbered(64)));
    File_Debug_Section s(m, 32, 0x7FFF0000);  // a size from a damaged directory
    unsigned long size = 0;
    // The whole section cannot be buffered, but the form that reports a size hands out the 32
    // bytes that exist.
    EXPECT_EQ(s.get_section_buffer(), nullptr);
    EXPECT_NE(s.get_section_buffer(size), nullptr);
    EXPECT_EQ(size, 32u);
    unsigned char buf[4];
    EXPECT_EQ(s.read(0x10000000, 4, buf), 0u);
    // A section starting past the file's end reads nothing.
    File_Debug_Section gone(m, 1000, 10);
    EXPECT_EQ(gone.read(0, 4, buf), 0u);
}

namespace {
// Counts the buffers it hands out.
class CountingModule : public MemoryModule {
public:
    using MemoryModule::MemoryModule;
    // Each call is one read from the module, so reads counts how often a section went to the file.
    const char* create_buffer(int offset, int length, int& bytes_read) const override {
        ++reads;
        return MemoryModule::create_buffer(offset, length, bytes_read);
    }
    mutable int reads = 0;
};
}  // namespace

// A section that the end of the file cuts short is read once, whether its
// buffer is asked for first or a read comes first: the short buffer is all
// there is, and the pointer handed out stays valid across reads of the
// section until it is freed.
TEST(DebugSectionCut, ReadOnceAndKept) {
    CountingModule m(numbered(120));
    for (bool buffer_first : {true, false}) {
        SCOPED_TRACE(buffer_first ? "buffer first" : "read first");
        m.reads = 0;
        File_Debug_Section s(m, 100, 64);  // 20 bytes in the file, 44 past its end
        unsigned char bytes[30] = {};
        if (!buffer_first) {
            EXPECT_EQ(s.read(0, 30, bytes), 20u);
        }
        unsigned long size = 0;
        const char* buffer = s.get_section_buffer(size);
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(size, 20u);
        EXPECT_EQ(s.read(0, 30, bytes), 20u);
        EXPECT_EQ(bytes[19], static_cast<uint8_t>(119 * 7));
        EXPECT_EQ(s.read(25, 4, bytes), 0u);
        EXPECT_EQ(s.get_section_buffer(size), buffer);
        EXPECT_EQ(s.get_section_buffer(), nullptr);  // not the whole section
        EXPECT_FALSE(s.section_buffer_exists());
        EXPECT_EQ(static_cast<uint8_t>(buffer[0]), static_cast<uint8_t>(100 * 7));
        // In both orders there is a single module read: the 20-byte buffer serves the reads and
        // the later buffer requests.
        EXPECT_EQ(m.reads, 1);
        s.free_section_buffer();
        // Once freed, the next request reads the file again.
        EXPECT_NE(s.get_section_buffer(size), nullptr);
        EXPECT_EQ(m.reads, 2);
    }
}

namespace {
// Counts live instances through the shared counter, so the test sees when the table deletes its
// types.
struct Marker : RDR_Debug_Type {
    explicit Marker(int* alive) : alive(alive) { ++*alive; }
    ~Marker() override { --*alive; }
    const void* type_entry() const override { return this; }
    int* alive;
};

class Table : public RDR_Debug_Type_Table {
public:
    explicit Table(int* alive) : alive(alive) {}
    // Even indices can be built.
    bool build_type(unsigned long index) const override {
        ++builds;
        // Odd indices fail, and the table remembers the index as invalid.
        if (index % 2) return false;
        return const_cast<Table*>(this)->add_type(new Marker(alive), index);
    }
    int* alive;
    mutable int builds = 0;
};
}  // namespace

TEST(DebugTypeTable, BuildsRemembersAndRemoves) {
    int alive = 0;
    {
        Table t(&alive);
        // get_type builds a missing index once; lookup_type only returns what is already held.
        EXPECT_NE(t.get_type(4), nullptr);
        EXPECT_EQ(t.get_type(4), t.lookup_type(4));
        EXPECT_EQ(t.builds, 1);
        EXPECT_EQ(t.get_type(5), nullptr);
        EXPECT_EQ(t.get_type(5), nullptr);
        EXPECT_EQ(t.builds, 2);  // invalid is remembered
        int other = 0;
        auto* m = new Marker(&other);
        // Index 5 is marked invalid, so add_type refuses the type and the caller keeps ownership,
        // hence the delete; remove_type(5) then clears the mark.
        EXPECT_FALSE(t.add_type(m, 5));
        delete m;
        t.remove_type(5);
        EXPECT_TRUE(t.add_type(new Marker(&alive), 5));
        // remove_type deletes the held type (alive goes from 2 to 1), and get_type then neither
        // returns nor rebuilds it.
        t.remove_type(4);
        EXPECT_EQ(t.get_type(4), nullptr);  // removed: not built again
        EXPECT_EQ(t.builds, 2);
        EXPECT_EQ(t.lookup_type(7), nullptr);
        EXPECT_EQ(t.builds, 2);
        EXPECT_EQ(alive, 1);
    }
    // The type at 5 was the last one held; the table's destructor deleted it.
    EXPECT_EQ(alive, 0);
}

// Blocks hold 250 indices, and lookup_type adds one even when nothing is built: 0 and 249 share
// block 0, 250 opens block 1, 4096 and 4000 both fall in block 16, and the largest 32-bit index
// opens a fourth.
TEST(DebugTypeTable, SparseBlocks) {
    int alive = 0;
    Table t(&alive);
    t.lookup_type(0);
    t.lookup_type(249);
    EXPECT_EQ(t.block_count(), 1);
    t.lookup_type(250);
    EXPECT_EQ(t.block_count(), 2);
    t.lookup_type(0x1000);
    EXPECT_EQ(t.block_count(), 3);
    t.lookup_type(4000);
    EXPECT_EQ(t.block_count(), 3);
    t.lookup_type(0xFFFFFFFFul);
    EXPECT_EQ(t.block_count(), 4);
}

// The base converters leave names unchanged; the two-output demangle fills both strings with the
// input.
TEST(IdentityNames, DemanglerAndRemangler) {
    RDR_Demangler d;
    std::string a, b;
    EXPECT_EQ(d.demangle_name("?f@@YAXXZ", a), "?f@@YAXXZ");
    d.demangle_name("x", a, b);
    EXPECT_EQ(a, "x");
    EXPECT_EQ(b, "x");
    RDR_Remangler r;
    EXPECT_EQ(r.remangle_name("y", a), "y");
}
