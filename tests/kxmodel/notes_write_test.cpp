// Annotations: adding and deleting notes rewrites the notes section in place
// at the end of the trace file, and refuses whenever that could damage other
// data.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <share.h>
#else
#include <unistd.h>
#endif

#include "kxcursor.hpp"
#include "kxevent.hpp"
#include "kxevtflt.hpp"
#include "kxtrcfil.hpp"
#include "testsupport/foundation_doubles.hpp"
#include "trcfile_fixtures.hpp"

using namespace trcfiletest;
using Bytes = std::vector<uint8_t>;
using testsupport::ComposedSection;

namespace {

// The sample trace without notes: its TNOTES section is empty and ends the file.
TraceDescription withoutNotes() {
    TraceDescription d = sampleTrace();
    d.notes.clear();
    return d;
}

Bytes fileBytes(const std::string& path) { return testsupport::readTraceFile(path); }

uint32_t loadU32(const Bytes& bytes, size_t at) {
    return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
           uint32_t{bytes[at + 3]} << 24;
}

// The length field of table entry i of the logical file at `start`.
uint32_t tableLength(const Bytes& bytes, size_t i, size_t start = 0) {
    return loadU32(bytes, start + 30 + i * 16 + 12);
}

// One note record as the file holds it.
Bytes noteRecord(uint32_t eventNumber, const std::string& text) {
    const uint32_t stored = eventNumber - 1;
    Bytes r{static_cast<uint8_t>(stored), static_cast<uint8_t>(stored >> 8), static_cast<uint8_t>(stored >> 16),
            static_cast<uint8_t>(stored >> 24), static_cast<uint8_t>(text.size())};
    r.reserve(r.size() + text.size() + 1);
    r.insert(r.end(), text.begin(), text.end());
    r.push_back(0);
    return r;
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// The notes of an object as (event number, text) pairs.
std::vector<std::pair<int32_t, std::string>> notesOf(const kxTraceFile& trace) {
    std::vector<std::pair<int32_t, std::string>> out;
    for (const auto& [key, element] : trace.getNotesSection().getNoteTable()) {
        out.emplace_back(element.getEventNumber(), element.getNote());
    }
    return out;
}

TEST(NotesWrite, NotesForEvents7Then3AreWrittenInEventOrderAtTheEndOfTheFile) {
    const ComposedTrace t = testsupport::composeTrace(withoutNotes());
    const ComposedSection notes = t.section("TNOTES");
    ASSERT_EQ(notes.length, 0u);
    ASSERT_EQ(notes.offset, t.bytes.size());
    ASSERT_EQ(t.sections.back().name, "TNOTES");
    const size_t notesIndex = t.sections.size() - 1;
    TraceFileOnDisk file("notes_7_3", t.bytes);

    kxTraceFile trace(file.path());
    EXPECT_EQ(trace.addAnnotation("seven", 7), 1);
    Bytes after = fileBytes(file.path());
    EXPECT_EQ(Bytes(after.begin() + notes.offset, after.end()), noteRecord(7, "seven"));
    EXPECT_EQ(tableLength(after, notesIndex), 11u);

    EXPECT_EQ(trace.addAnnotation("three!", 3), 1);
    after = fileBytes(file.path());
    const Bytes expectedNotes = join({{0x02, 0x00, 0x00, 0x00, 0x06, 't', 'h', 'r', 'e', 'e', '!', 0x00},
                                      {0x06, 0x00, 0x00, 0x00, 0x05, 's', 'e', 'v', 'e', 'n', 0x00}});
    // The file ends right after the last note, and nothing but the notes and
    // their table length changed.
    ASSERT_EQ(after.size(), notes.offset + expectedNotes.size());
    EXPECT_EQ(Bytes(after.begin() + notes.offset, after.end()), expectedNotes);
    EXPECT_EQ(tableLength(after, notesIndex), (5u + 6 + 1) + (5u + 5 + 1));
    Bytes before = t.bytes;
    for (size_t k = 0; k < 4; ++k) {
        before[30 + notesIndex * 16 + 12 + k] = after[30 + notesIndex * 16 + 12 + k];
    }
    EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()));
    EXPECT_EQ(trace.getNotesSection().getMaxNoteLength(), 6);
    EXPECT_EQ(trace.getAnnotation(3), "three!");
    EXPECT_EQ(trace.getAnnotation(4), "");

    // The file is still one logical trace file, and a reopen reads the notes.
    EXPECT_EQ(kxTraceFile::analyzeTraceFile(file.path()), (std::vector<uint32_t>{1, 0, uint32_t(after.size())}));
    kxTraceFile reopened(file.path());
    EXPECT_EQ(notesOf(reopened), (std::vector<std::pair<int32_t, std::string>>{{3, "three!"}, {7, "seven"}}));
    EXPECT_EQ(reopened.getNotesSection().getMaxNoteLength(), 6);
    EXPECT_EQ(reopened.getNumberOfEvents(), t.numberOfEvents);
}

TEST(NotesWrite, EmptyNoteLongestNoteAndDeletingTheOnlyNote) {
    const ComposedTrace t = testsupport::composeTrace(withoutNotes());
    const uint32_t notesOffset = t.section("TNOTES").offset;
    const size_t notesIndex = t.sections.size() - 1;
    TraceFileOnDisk file("notes_empty", t.bytes);
    kxTraceFile trace(file.path());

    // An empty note is a 6-byte record: the entry and a NUL.
    EXPECT_EQ(trace.addAnnotation("", 5), 1);
    Bytes after = fileBytes(file.path());
    EXPECT_EQ(Bytes(after.begin() + notesOffset, after.end()), (Bytes{0x04, 0x00, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(tableLength(after, notesIndex), 6u);
    {
        kxTraceFile reopened(file.path());
        EXPECT_EQ(notesOf(reopened), (std::vector<std::pair<int32_t, std::string>>{{5, ""}}));
    }

    // Deleting the only note leaves a section of length 0 and cuts the file
    // at its offset: the file is the one the generator wrote.
    EXPECT_EQ(trace.deleteAnnotation(5), 1);
    EXPECT_EQ(fileBytes(file.path()), t.bytes);
    EXPECT_TRUE(trace.getNotesSection().getNoteTable().empty());
    EXPECT_EQ(trace.getNotesSection().getMaxNoteLength(), 0);

    // 254 characters are the most a note can have.
    const std::string longest(254, 'n');
    EXPECT_EQ(trace.addAnnotation(longest, 1), 1);
    after = fileBytes(file.path());
    EXPECT_EQ(Bytes(after.begin() + notesOffset, after.end()), noteRecord(1, longest));
    kxTraceFile reopened(file.path());
    EXPECT_EQ(reopened.getAnnotation(1), longest);
    EXPECT_EQ(reopened.getNotesSection().getMaxNoteLength(), 254);
}

// Changes that must give 0 and leave both the file and the notes in memory as
// they were.
void expectRefused(kxTraceFile& trace, const std::string& path, const std::function<int32_t()>& change) {
    const Bytes before = fileBytes(path);
    const auto notesBefore = notesOf(trace);
    const int32_t maxBefore = trace.getNotesSection().getMaxNoteLength();
    EXPECT_EQ(change(), 0);
    EXPECT_EQ(fileBytes(path), before);
    EXPECT_EQ(notesOf(trace), notesBefore);
    EXPECT_EQ(trace.getNotesSection().getMaxNoteLength(), maxBefore);
}

TEST(NotesWrite, ChangesThatCannotBeMadeLeaveFileAndMemoryAlone) {
    const ComposedTrace t = testsupport::composeTrace(sampleTrace());  // a note for event 2
    TraceFileOnDisk file("notes_refused", t.bytes);
    kxTraceFile trace(file.path());

    // A second note for the same event, a note too long for its length byte,
    // the deletion of a note that is not there.
    expectRefused(trace, file.path(), [&] { return trace.addAnnotation("again", 2); });
    expectRefused(trace, file.path(), [&] { return trace.addAnnotation(std::string(255, 'x'), 4); });
    expectRefused(trace, file.path(), [&] { return trace.deleteAnnotation(3); });
    EXPECT_EQ(trace.getAnnotation(2), "area called");
    EXPECT_EQ(trace.getAnnotation(4), "");

    // Deleting from an empty set.
    TraceFileOnDisk empty("notes_refused_empty", testsupport::composeTrace(withoutNotes()).bytes);
    kxTraceFile emptyTrace(empty.path());
    expectRefused(emptyTrace, empty.path(), [&] { return emptyTrace.deleteAnnotation(1); });
}

// Files whose notes are not the last bytes of the physical file, or that have
// no single notes entry: the rewrite would overwrite or cut off other data.
TEST(NotesWrite, RefusesFilesWhoseNotesAreNotTheirLastBytes) {
    struct Case {
        const char* name;
        std::function<Bytes()> bytes;
        bool readTheStream = true;
    };
    const auto withExtra = [](std::vector<testsupport::TraceExtraSection> extras) {
        TraceDescription d = sampleTrace();
        d.extraSections = std::move(extras);
        return d;
    };
    const std::vector<Case> cases = {
        {"trailing bytes after the notes",
         [] {
             Bytes b = testsupport::composeTrace(sampleTrace()).bytes;
             b.push_back(0);
             return b;
         }},
        {"another logical trace file follows",
         [] {
             return testsupport::concatenate(
                 {testsupport::composeTrace(sampleTrace()), testsupport::composeTrace(withoutNotes())});
         }},
        {"no notes entry",
         [] {
             ComposedTrace t = testsupport::composeTrace(sampleTrace());
             const size_t i = t.sections.size() - 1;
             t.bytes[30 + i * 16 + 5] = 'X';  // "TNOTEX"
             return t.bytes;
         }},
        {"notes entry in the middle of the file",
         [] {
             ComposedTrace t = testsupport::composeTrace(sampleTrace());
             const ComposedSection trace = t.section("TRACE");
             t.setSectionEntry("TNOTES", trace.offset, 0);
             return t.bytes;
         }},
        {"a second, empty notes entry",
         [&] {
             ComposedTrace t = testsupport::composeTrace(withExtra({{"TNOTEZ", {}}}));
             t.bytes[30 + (t.sections.size() - 2) * 16 + 5] = 'S';
             return t.bytes;
         }},
        {"an empty section after the notes in the table, at their offset",
         [&] {
             ComposedTrace t = testsupport::composeTrace(withExtra({{"TEMPTY", {}}}));
             const size_t n = t.sections.size();
             swapTableEntries(t.bytes, 0, n - 2, n - 1);
             return t.bytes;
         }},
        {"a section running into the notes",
         [&] {
             ComposedTrace t = testsupport::composeTrace(withExtra({{"TOTHER", {1, 2, 3}}}));
             t.setSectionEntry("TOTHER", t.section("TOTHER").offset, 4);
             return t.bytes;
         }},
        {"notes over the header and the table (an object that did not read them)",
         [] {
             ComposedTrace t = testsupport::composeTrace(sampleTrace());
             const size_t n = t.sections.size();
             swapTableEntries(t.bytes, 0, 0, n - 1);
             t.setSectionCount(1);
             const auto size = static_cast<uint32_t>(t.bytes.size());
             for (size_t k = 0; k < 4; ++k) {
                 t.bytes[30 + 8 + k] = 0;
                 t.bytes[30 + 12 + k] = static_cast<uint8_t>(size >> (8 * k));
             }
             return t.bytes;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TraceFileOnDisk file("notes_not_last", c.bytes());
        kxTraceFile trace(file.path(), kxFileStream::kReadOnly, c.readTheStream);
        trace.close();
        expectRefused(trace, file.path(), [&] { return trace.addAnnotation("x", 1); });
        if (trace.getNotesSection().getNumberOfNotes() > 0) {
            expectRefused(trace, file.path(), [&] { return trace.deleteAnnotation(2); });
        }
    }
}

// In a physical file of two logical trace files only the last one ends with
// its notes; its notes are rewritten inside it, and the first stays as it was.
TEST(NotesWrite, LastLogicalTraceFileOfAPhysicalFile) {
    const ComposedTrace first = testsupport::composeTrace(sampleTrace());
    const ComposedTrace second = testsupport::composeTrace(withoutNotes());
    TraceFileOnDisk file("notes_logical", testsupport::concatenate({first, second}));
    const std::vector<uint32_t> table = kxTraceFile::analyzeTraceFile(file.path());
    ASSERT_EQ(table[0], 2u);

    kxTraceFile one(file.path(), 1, table);
    expectRefused(one, file.path(), [&] { return one.addAnnotation("x", 1); });

    kxTraceFile two(file.path(), 2, table);
    EXPECT_EQ(two.addAnnotation("in the second", 4), 1);
    const Bytes after = fileBytes(file.path());
    const size_t start = first.bytes.size();
    EXPECT_TRUE(std::equal(first.bytes.begin(), first.bytes.end(), after.begin()));
    EXPECT_EQ(Bytes(after.begin() + start + second.section("TNOTES").offset, after.end()),
              noteRecord(4, "in the second"));
    EXPECT_EQ(tableLength(after, second.sections.size() - 1, start), 19u);
    const std::vector<uint32_t> now = kxTraceFile::analyzeTraceFile(file.path());
    EXPECT_EQ(now, (std::vector<uint32_t>{2, 0, uint32_t(start), uint32_t(after.size())}));
    kxTraceFile reread(file.path(), 2, now);
    EXPECT_EQ(reread.getAnnotation(4), "in the second");
    kxTraceFile rereadFirst(file.path(), 1, now);
    EXPECT_EQ(notesOf(rereadFirst), (std::vector<std::pair<int32_t, std::string>>{{2, "area called"}}));
}

// Makes a file read-only for the scope.  Natively a process with root rights
// writes read-only files all the same, so it acts as an ordinary user then;
// under Wine run by root the read-only attribute alone does not stop writing
// either, so a handle that denies writing to others is held as well.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const std::string& path) : _path(path) {
#ifdef _WIN32
        _chmod(_path.c_str(), _S_IREAD);
        _sopen_s(&_handle, _path.c_str(), _O_RDONLY | _O_BINARY, _SH_DENYWR, _S_IREAD);
#else
        chmod(_path.c_str(), 0444);
        if (geteuid() == 0) {
            _restoreUser = seteuid(65534) == 0;
        }
#endif
    }
    ~ReadOnlyFile() {
#ifdef _WIN32
        if (_handle != -1) {
            _close(_handle);
        }
        _chmod(_path.c_str(), _S_IREAD | _S_IWRITE);
#else
        if (_restoreUser) {
            (void)seteuid(0);
        }
        chmod(_path.c_str(), 0644);
#endif
    }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

private:
    std::string _path;
#ifdef _WIN32
    int _handle = -1;
#endif
    bool _restoreUser = false;
};

TEST(NotesWrite, ReadOnlyFileGivesZeroAndKeepsTheNotesInMemory) {
    TraceFileOnDisk file("notes_read_only", testsupport::composeTrace(sampleTrace()).bytes);
    kxTraceFile trace(file.path());
    {
        ReadOnlyFile readOnly(file.path());
        expectRefused(trace, file.path(), [&] { return trace.addAnnotation("new", 5); });
        expectRefused(trace, file.path(), [&] { return trace.deleteAnnotation(2); });
    }
    // Nothing was kept from the failed attempts: the same changes now succeed.
    EXPECT_EQ(trace.addAnnotation("new", 5), 1);
    EXPECT_EQ(trace.deleteAnnotation(2), 1);
    kxTraceFile reopened(file.path());
    EXPECT_EQ(notesOf(reopened), (std::vector<std::pair<int32_t, std::string>>{{5, "new"}}));
}

TEST(NotesWrite, AFailingWriteRaisesAndRollsTheChangeBack) {
    const ComposedTrace t = testsupport::composeTrace(sampleTrace());
    TraceFileOnDisk file("notes_failing", t.bytes);
    kxTraceFile trace(file.path());
    {
        // Setting the end of the file fails after the notes were written.
        testsupport::FakeFileServices files;
        files.setFileLengthErrno = EIO;
        testsupport::ScopedFileServices scoped(files);
        EXPECT_THROW(trace.addAnnotation("lost", 9), kxFileStreamException);
        EXPECT_EQ(trace.getAnnotation(9), "");
        EXPECT_EQ(trace.getNotesSection().getMaxNoteLength(), 11);
    }
    // A retry is not taken for a duplicate.
    EXPECT_EQ(trace.addAnnotation("lost", 9), 1);

    // The file was replaced by one the model cannot read: the exception
    // reaches the caller before anything is written.
    const Bytes good = fileBytes(file.path());
    ComposedTrace old = testsupport::composeTrace(sampleTrace());
    old.setVersionNumber(3);
    testsupport::writeTraceFile(file.path(), old.bytes);
    EXPECT_THROW(trace.deleteAnnotation(2), IInvalidParameter);
    EXPECT_THROW(trace.addAnnotation("later", 10), IInvalidParameter);
    EXPECT_EQ(fileBytes(file.path()), old.bytes);
    EXPECT_EQ(notesOf(trace), (std::vector<std::pair<int32_t, std::string>>{{2, "area called"}, {9, "lost"}}));

    testsupport::writeTraceFile(file.path(), good);
    EXPECT_EQ(trace.deleteAnnotation(2), 1);
    kxTraceFile reopened(file.path());
    EXPECT_EQ(notesOf(reopened), (std::vector<std::pair<int32_t, std::string>>{{9, "lost"}}));
}

// An event cursor reads through a read-only stream of its own, held open
// while the host annotates; on Windows the rewrite must share the file with
// it.  The stream sees the rewritten notes and the events unchanged.
TEST(NotesWrite, RewriteWhileAReadOnlyStreamHoldsTheFile) {
    const ComposedTrace t = testsupport::composeTrace(withoutNotes());
    const ComposedSection events = t.section("TRACE");
    const uint32_t notesOffset = t.section("TNOTES").offset;
    TraceFileOnDisk file("notes_shared", t.bytes);
    kxTraceFile trace(file.path());
    std::unique_ptr<kxBinaryFileStream> cursorStream = trace.getTraceFileStream();
    Bytes head(events.length);
    cursorStream->seek(events.offset);
    cursorStream->read(head.data(), events.length);

    ASSERT_EQ(trace.addAnnotation("while open", 3), 1);
    Bytes notes(20);
    cursorStream->seek(notesOffset);
    cursorStream->read(notes.data(), 20);
    EXPECT_EQ(cursorStream->lastReadCount(), 16u);
    notes.resize(16);
    EXPECT_EQ(notes, noteRecord(3, "while open"));
    Bytes again(events.length);
    cursorStream->seek(events.offset);
    cursorStream->read(again.data(), events.length);
    EXPECT_EQ(again, head);

    // Cutting the file while the stream is open.
    ASSERT_EQ(trace.deleteAnnotation(3), 1);
    cursorStream->seek(events.offset);
    cursorStream->read(again.data(), events.length);
    EXPECT_EQ(again, head);
    cursorStream->close();
    EXPECT_EQ(fileBytes(file.path()), t.bytes);
}

// The same with an event cursor walking the trace: it goes on to the last
// event across both rewrites.
TEST(NotesWrite, RewriteWhileACursorWalksTheTrace) {
    const ComposedTrace t = testsupport::composeTrace(withoutNotes());
    TraceFileOnDisk file("notes_cursor", t.bytes);
    kxTraceFile trace(file.path());
    std::unique_ptr<kxEventFilter> filter(trace.createBaseEventFilter());
    kxTraceEventCursor cursor(trace, *filter);
    uint32_t counted = 0;
    bool ok = cursor.setToFirst();
    for (; ok && counted < 2; ok = cursor.setToNext()) {
        counted += cursor.event()->eventType() <= kxTraceEvent::UserEvent ? 1 : 0;
    }
    ASSERT_TRUE(ok);
    ASSERT_EQ(trace.addAnnotation("seen by the cursor", 2), 1);
    for (; ok; ok = cursor.setToNext()) {
        counted += cursor.event()->eventType() <= kxTraceEvent::UserEvent ? 1 : 0;
        if (counted == 5) {
            ASSERT_EQ(trace.deleteAnnotation(2), 1);
        }
    }
    EXPECT_EQ(counted, t.numberOfEvents);
    EXPECT_EQ(fileBytes(file.path()), t.bytes);
}

}  // namespace
