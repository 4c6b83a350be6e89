// Event-record encoding, decoding and in-place renumbering.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "kxevtcodec.hpp"
#include "testsupport/event_records.hpp"

using Codec = kxEventCodec;
using R = kxEventRecord;
using Bytes = std::vector<uint8_t>;

namespace {

// Copies an Encoded value's bytes into a vector so EXPECT_EQ can compare them.
Bytes bytesOf(const testsupport::Encoded& e) { return Bytes(e.span().begin(), e.span().end()); }

}  // namespace

// Byte sequences as the format documents them, with their reading.  `written`
// marks the ones that the writer produces for that record (smallest form).
TEST(EventCodec, DocumentedByteSequences) {
    // timed selects which kind of trace the bytes are read as, since only timed records carry a
    // delta.
    struct Case {
        const char* what;
        bool timed;
        Bytes bytes;
        R::Kind kind;
        uint16_t id;
        uint64_t delta;
        bool written;
    } cases[] = {
        {"timed short call, code 0", true, {0x1F, 0xFF, 0x01}, R::kFunctionCall, 0x1FFF, 1, true},
        {"timed short call, code 1", true, {0x3F, 0xFF, 0x34, 0x12}, R::kFunctionCall, 0x1FFF, 0x1234, true},
        {"timed short user event", true, {0x82, 0x05, 0x07}, R::kUserEvent, 0x205, 7, true},
        {"prefix: 5-byte delta", true, {0xFF, 0x00, 0x05, 1, 2, 3, 4, 5}, R::kFunctionCall, 5, 0x0504030201ull, true},
        {"delta 0x100 takes 2 bytes", true, {0xF1, 0x00, 0x01}, R::kFunctionReturn, 0, 0x100, true},
        {"delta 2^32: prefix, code 0", true, {0xFF, 0xF0, 0, 0, 0, 0, 1}, R::kFunctionReturn, 0, 0x100000000ull, true},
        {"delta 0 takes 1 byte", true, {0xF0, 0x00}, R::kFunctionReturn, 0, 0, true},
        {"8-byte delta",
         true,
         {0xFF, 0xF3, 1, 2, 3, 4, 5, 6, 7, 8},
         R::kFunctionReturn,
         0,
         0x0807060504030201ull,
         true},
        {"timed call 0x2000: long form", true, {0xF4, 0x00, 0x20, 0x09}, R::kFunctionCall, 0x2000, 9, true},
        {"timed long user event", true, {0xF9, 0x00, 0x10, 0x34, 0x12}, R::kUserEvent, 0x1000, 0x1234, true},
        {"flush marker", true, {0x90, 0x00, 0x10, 0x27}, R::kFlushMarker, 0, 10000, true},
        {"long user event 0 is an event", true, {0xF8, 0x00, 0x00, 0x03}, R::kUserEvent, 0, 3, false},
        {"long call with a small id", true, {0xF4, 0x05, 0x00, 0x01}, R::kFunctionCall, 5, 1, false},
        {"untimed short call", false, {0x7F, 0xFF}, R::kFunctionCall, 0x7FFF, 0, true},
        {"untimed call 0x2000", false, {0x20, 0x00}, R::kFunctionCall, 0x2000, 0, true},
        {"untimed long call", false, {0xF4, 0x00, 0x80}, R::kFunctionCall, 0x8000, 0, true},
        {"untimed short user event", false, {0xBF, 0xFF}, R::kUserEvent, 0x3FFF, 0, true},
        {"untimed long user event", false, {0xF8, 0x00, 0x40}, R::kUserEvent, 0x4000, 0, true},
        {"untimed return", false, {0xF0}, R::kFunctionReturn, 0, 0, true},
    };
    // Every sequence is one whole record, so the decoded length equals its size, and the
    // long-delta prefix is set exactly when the first byte is 0xFF. Compare the first two cases:
    // 0x1F and 0x3F carry the same id 0x1FFF, and the bit that differs picks a 1-byte delta (0x01)
    // or a 2-byte little-endian delta (0x1234).
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        R rec;
        ASSERT_EQ(Codec::decode(c.bytes, c.timed, rec), Codec::Status::kOk);
        EXPECT_EQ(rec.kind, c.kind);
        EXPECT_EQ(rec.id, c.id);
        EXPECT_EQ(rec.delta, c.delta);
        EXPECT_EQ(rec.length, c.bytes.size());
        EXPECT_EQ(rec.longDeltaPrefix, c.bytes[0] == 0xFF);
        if (c.written) {
            // Clearing longForm asks the encoder for the smallest form. That is why the long-form
            // cases with small ids are marked as not written.
            rec.longForm = false;
            EXPECT_EQ(bytesOf(testsupport::encode(c.timed, rec)), c.bytes);
        }
    }

    // Thread records carry no delta in either kind of trace.
    for (bool timed : {true, false}) {
        // The thread switch is two bytes, so the trailing 0x77 is not consumed. A stored 2 reads
        // back as thread 3, and encodeThreadSwitch(2) writes it again. Likewise, a stored 0 in the
        // create record is thread 1, followed by the little-endian stack pointer and stack size,
        // 10 bytes in all.
        R rec;
        ASSERT_EQ(Codec::decode(Bytes{0xE0, 0x02, 0x77}, timed, rec), Codec::Status::kOk);
        EXPECT_EQ(rec.kind, R::kThreadSwitch);
        EXPECT_EQ(rec.threadNumber(), 3u);
        EXPECT_EQ(rec.length, 2);
        const Bytes create = {0xE8, 0x00, 0x78, 0x56, 0x34, 0x12, 0x00, 0x00, 0x10, 0x00};
        ASSERT_EQ(Codec::decode(create, timed, rec), Codec::Status::kOk);
        EXPECT_EQ(rec.kind, R::kThreadCreate);
        EXPECT_EQ(rec.threadNumber(), 1u);
        EXPECT_EQ(rec.stackPointer, 0x12345678u);
        EXPECT_EQ(rec.stackSize, 0x100000u);
        EXPECT_EQ(rec.length, 10);
        EXPECT_EQ(bytesOf(testsupport::encodeThreadCreate(0, 0x12345678u, 0x100000u)), create);
        EXPECT_EQ(bytesOf(testsupport::encodeThreadSwitch(2)), (Bytes{0xE0, 0x02}));
    }
}

// Ids sit on each side of every short-form limit and deltas on each side of every byte boundary.
// Then 200 random values from a fixed seed are added, so any failure repeats. OR-ing with 1 keeps
// every random id nonzero.
TEST(EventCodec, RoundTripAtEveryLimitOfEveryForm) {
    std::vector<uint16_t> ids = {1,      0xFF,   0x100,  0xFFF,  0x1000, 0x1FFF, 0x2000,
                                 0x3FFF, 0x4000, 0x7FFF, 0x8000, 0xFFFE, 0xFFFF};
    std::vector<uint64_t> deltas = {0, UINT64_MAX};
    for (int bits = 8; bits < 64; bits += 8) {
        deltas.push_back((uint64_t{1} << bits) - 1);
        deltas.push_back(uint64_t{1} << bits);
    }
    std::mt19937_64 random(20261214);
    for (int i = 0; i < 200; ++i) {
        ids.push_back(static_cast<uint16_t>(random() | 1));
        deltas.push_back(random() >> (random() % 64));
    }

    for (bool timed : {true, false}) {
        Bytes section;
        std::vector<R> written;
        // The ids are run through twice. i / ids.size() is 0 in the first pass, which gives the
        // smallest form, and 1 in the second, which forces the long form. Untimed records are
        // built with delta 0 because they carry none.
        for (size_t i = 0; i < ids.size() * 2; ++i) {
            const uint16_t id = ids[i % ids.size()];
            const uint64_t delta = timed ? deltas[i % deltas.size()] : 0;
            const Codec::Form form = (i / ids.size()) ? Codec::Form::kLong : Codec::Form::kSmallest;
            const testsupport::Encoded encoded[] = {testsupport::encodeFunctionCall(timed, id, delta, form),
                                                    testsupport::encodeUserEvent(timed, id, delta, form),
                                                    testsupport::encodeFunctionReturn(timed, delta)};
            const R::Kind kinds[] = {R::kFunctionCall, R::kUserEvent, R::kFunctionReturn};
            // These are the largest ids each short form holds: call first, user event second.
            // Returns have no id and are not checked against their entry.
            const uint16_t shortLimits[] = {static_cast<uint16_t>(timed ? 0x1FFF : 0x7FFF),
                                            static_cast<uint16_t>(timed ? 0xFFF : 0x3FFF), 0xFFFF};
            for (int k = 0; k < 3; ++k) {
                SCOPED_TRACE(testing::Message()
                             << "timed " << timed << " kind " << k << " id " << id << " delta " << delta);
                R rec;
                ASSERT_EQ(Codec::decode(encoded[k].span(), timed, rec), Codec::Status::kOk);
                EXPECT_EQ(rec.kind, kinds[k]);
                EXPECT_EQ(rec.id, k == 2 ? 0 : id);
                EXPECT_EQ(rec.delta, delta);
                EXPECT_EQ(rec.length, encoded[k].length);
                // deltaSize is the minimal byte count. Untimed records store no delta, and deltas
                // over four bytes need the prefix.
                const uint8_t s = Codec::deltaSize(delta);
                EXPECT_EQ(rec.deltaSize, timed ? s : 0);
                EXPECT_EQ(rec.longDeltaPrefix, timed && s > 4);
                if (k < 2) {
                    EXPECT_EQ(rec.longForm, form == Codec::Form::kLong || id > shortLimits[k]);
                }
                // Length: prefix, type byte, id bytes, delta.
                const size_t idBytes = k == 2 ? 0 : (rec.longForm ? 2 : 1);
                // For example, a timed long call with a 5-byte delta is 1 + 1 + 2 + 5 = 9 bytes,
                // and an untimed return is 1 byte.
                EXPECT_EQ(encoded[k].length, (rec.longDeltaPrefix ? 1 : 0) + 1 + idBytes + (timed ? s : 0));
                section.insert(section.end(), encoded[k].span().begin(), encoded[k].span().end());
                written.push_back(rec);
            }
        }
        // The same records walked back from one section.
        kxEventRecordReader reader(section, timed);
        R rec;
        size_t n = 0;
        while (reader.next(rec)) {
            ASSERT_LT(n, written.size());
            EXPECT_EQ(rec.kind, written[n].kind);
            EXPECT_EQ(rec.id, written[n].id);
            EXPECT_EQ(rec.delta, written[n].delta);
            ++n;
        }
        EXPECT_EQ(reader.status(), Codec::Status::kOk);
        EXPECT_EQ(n, written.size());
        EXPECT_EQ(reader.eventCount(), written.size());
        EXPECT_EQ(reader.offset(), section.size());
    }
}

// Gives the smallest byte count that holds the delta, never less than 1: 0 still takes a byte,
// 0x100 needs 2 and 0x100000000 needs 5.
TEST(EventCodec, DeltaSizeLimits) {
    const std::pair<uint64_t, uint8_t> cases[] = {{0, 1},
                                                  {0xFF, 1},
                                                  {0x100, 2},
                                                  {0xFFFF, 2},
                                                  {0x10000, 3},
                                                  {0xFFFFFFFFull, 4},
                                                  {0x100000000ull, 5},
                                                  {0xFFFFFFFFFFull, 5},
                                                  {0x10000000000ull, 6},
                                                  {0xFFFFFFFFFFFFFFull, 7},
                                                  {0x100000000000000ull, 8},
                                                  {UINT64_MAX, 8}};
    for (const auto& [delta, size] : cases) {
        EXPECT_EQ(Codec::deltaSize(delta), size) << delta;
    }
}

// Bytes that no writer produces: the strict reading refuses them, the
// lenient reading classifies every type byte.
TEST(EventCodec, StrictAndLenientReadingsOfUndefinedBytes) {
    // For each undefined sequence, the strict reading returns kUndefinedType and resets id to 0;
    // the id is preset to 99 so the reset shows. The lenient reading maps the type byte to a
    // defined kind by its range and reports the record's length.
    struct Case {
        const char* what;
        bool timed;
        Bytes bytes;
        R::Kind lenientKind;
        uint8_t lenientLength;
    } cases[] = {
        {"0xC0-0xDF: short user event", true, {0xD1, 0x02, 0x03, 0x04}, R::kUserEvent, 4},
        {"0xE1-0xE7: thread switch", true, {0xE5, 0x01}, R::kThreadSwitch, 2},
        {"0xE9-0xEF: thread create", false, {0xEF, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}, R::kThreadCreate, 10},
        {"0xFC-0xFE: long user event", true, {0xFE, 0x01, 0x00, 0x05, 0x00, 0x00}, R::kUserEvent, 6},
        {"prefix in an untimed trace", false, {0xFF, 0xF0}, R::kFunctionReturn, 2},
        {"prefix before a thread switch", true, {0xFF, 0xE0, 0x00}, R::kThreadSwitch, 3},
        {"prefix before a prefix", true, {0xFF, 0xFF, 0x01, 0x00, 1, 2, 3, 4, 5, 6, 7, 8}, R::kUserEvent, 12},
        {"size code in an untimed return", false, {0xF2}, R::kFunctionReturn, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        R rec;
        rec.id = 99;
        EXPECT_EQ(Codec::decode(c.bytes, c.timed, rec), Codec::Status::kUndefinedType);
        EXPECT_EQ(rec.id, 0);
        ASSERT_EQ(Codec::decode(c.bytes, c.timed, rec, Codec::Reading::kLenient), Codec::Status::kOk);
        EXPECT_EQ(rec.kind, c.lenientKind);
        EXPECT_EQ(rec.length, c.lenientLength);
    }
    // The lenient reading takes the id bits of 0xC0-0xDF as those of a short user event.
    R rec;
    // The low bits of 0xD1 and the next byte give id 0x102. The bits of 0xD1 call for a 2-byte
    // delta, read little-endian as 0x0403, so the record is 4 bytes in all.
    ASSERT_EQ(Codec::decode(Bytes{0xD1, 0x02, 0x03, 0x04}, true, rec, Codec::Reading::kLenient), Codec::Status::kOk);
    EXPECT_EQ(rec.id, 0x102);
    EXPECT_EQ(rec.delta, 0x0403u);
}

// Every proper prefix, including the empty one, must report kTruncated rather than kOk or
// kUndefinedType. The records cover a prefixed long call, a user event with a 2-byte delta, a
// thread create and an untimed long call. Only the last one is read untimed, and the address
// comparison picks it.
TEST(EventCodec, EveryCutRecordIsTruncatedInBothReadings) {
    const testsupport::Encoded records[] = {
        testsupport::encodeFunctionCall(true, 0x2000, 0x123456789Aull), testsupport::encodeUserEvent(true, 7, 0x1234),
        testsupport::encodeThreadCreate(3, 1, 2), testsupport::encodeFunctionCall(false, 0x8000)};
    for (const auto& e : records) {
        for (uint8_t cut = 0; cut < e.length; ++cut) {
            for (auto reading : {Codec::Reading::kStrict, Codec::Reading::kLenient}) {
                R rec;
                const bool timed = &e != &records[3];
                EXPECT_EQ(Codec::decode(e.span().first(cut), timed, rec, reading), Codec::Status::kTruncated)
                    << int(cut);
            }
        }
    }
    // The reader stops at the cut record and stays there.
    Bytes section = bytesOf(testsupport::encodeFunctionReturn(true, 5));
    // The section holds a 2-byte timed return (0xF0 with delta 5) followed by a call missing its
    // last byte. The reader yields the return, then stops at offset 2, the start of the cut
    // record, and stays stopped on later calls. Only the return is counted.
    const auto call = testsupport::encodeFunctionCall(true, 9, 0x10000);
    section.insert(section.end(), call.span().begin(), call.span().end() - 1);
    kxEventRecordReader reader(section, true);
    R rec;
    EXPECT_TRUE(reader.next(rec));
    EXPECT_FALSE(reader.next(rec));
    EXPECT_EQ(reader.status(), Codec::Status::kTruncated);
    EXPECT_EQ(reader.offset(), 2u);
    EXPECT_FALSE(reader.next(rec));
    EXPECT_EQ(reader.eventCount(), 1u);
}

// patchId rewrites only the id bits in place, keeping the type bits, size code, prefix and delta.
// It never grows a record, so it refuses an id beyond the short form's limit, records without an
// id, id 0 and undecodable bytes, leaving the bytes unchanged on each refusal. For example, 0x41
// 0x05 with id 0x0A7 becomes 0x40 0xA7, keeping the 0x40 size code, and 0xFF 0x41 0x05 with 0x1ABC
// becomes 0xFF 0x5A 0xBC.
TEST(EventCodec, PatchingChangesOnlyTheIdBits) {
    struct Case {
        const char* what;
        bool timed;
        Bytes before;
        uint16_t newId;
        Codec::PatchResult result;
        Bytes after;
    } cases[] = {
        {"long call", true, {0xF4, 0x02, 0x01, 0x00}, 0x0203, Codec::PatchResult::kPatched, {0xF4, 0x03, 0x02, 0x00}},
        {"timed short call keeps its size code",
         true,
         {0x41, 0x05, 1, 2, 3},
         0x0A7,
         Codec::PatchResult::kPatched,
         {0x40, 0xA7, 1, 2, 3}},
        {"prefix and delta stay",
         true,
         {0xFF, 0x41, 0x05, 1, 2, 3, 4, 5, 6, 7},
         0x1ABC,
         Codec::PatchResult::kPatched,
         {0xFF, 0x5A, 0xBC, 1, 2, 3, 4, 5, 6, 7}},
        {"untimed short call", false, {0x01, 0x05}, 0x7FFE, Codec::PatchResult::kPatched, {0x7F, 0xFE}},
        {"timed short user event",
         true,
         {0x91, 0x05, 0x10, 0x00},
         0x0FFF,
         Codec::PatchResult::kPatched,
         {0x9F, 0xFF, 0x10, 0x00}},
        {"untimed short user event", false, {0x81, 0x05}, 0x3FFF, Codec::PatchResult::kPatched, {0xBF, 0xFF}},
        {"long user event", false, {0xF8, 0x01, 0x00}, 0xFFFF, Codec::PatchResult::kPatched, {0xF8, 0xFF, 0xFF}},
        {"timed short call, id too large",
         true,
         {0x01, 0x05, 0x00},
         0x2000,
         Codec::PatchResult::kIdDoesNotFit,
         {0x01, 0x05, 0x00}},
        {"timed short user, id too large",
         true,
         {0x81, 0x05, 0x00},
         0x1000,
         Codec::PatchResult::kIdDoesNotFit,
         {0x81, 0x05, 0x00}},
        {"untimed short call, id too large",
         false,
         {0x01, 0x05},
         0x8000,
         Codec::PatchResult::kIdDoesNotFit,
         {0x01, 0x05}},
        {"flush marker is no id record",
         true,
         {0x80, 0x00, 0x05},
         3,
         Codec::PatchResult::kNoIdRecord,
         {0x80, 0x00, 0x05}},
        {"return", true, {0xF0, 0x05}, 3, Codec::PatchResult::kNoIdRecord, {0xF0, 0x05}},
        {"new id 0", true, {0x01, 0x05, 0x00}, 0, Codec::PatchResult::kZeroId, {0x01, 0x05, 0x00}},
        {"cut record", true, {0xF4, 0x02}, 3, Codec::PatchResult::kNotDecodable, {0xF4, 0x02}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bytes = c.before;
        EXPECT_EQ(Codec::patchId(bytes, c.timed, c.newId), c.result);
        EXPECT_EQ(bytes, c.after);
        // A patched record must decode under the strict reading and carry the new id.
        if (c.result == Codec::PatchResult::kPatched) {
            R rec;
            ASSERT_EQ(Codec::decode(bytes, c.timed, rec), Codec::Status::kOk);
            EXPECT_EQ(rec.id, c.newId);
        }
    }
}
