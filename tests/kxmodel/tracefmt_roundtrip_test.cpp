// Every record of the trace-file format, decoded from random bytes and
// encoded again, gives back the same bytes: no field is lost, moved or
// narrowed on the way.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "kxevtcodec.hpp"
#include "kxtrcfmt.hpp"
#include "testsupport/event_records.hpp"

using F = kxTraceFileFormat;
using platform::bytes::ByteReader;
using platform::bytes::ByteWriter;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes randomBytes(std::mt19937& random, size_t n) {
    Bytes bytes(n);
    for (auto& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
}

// A record with read and write: exactly kSize bytes are taken from a longer
// buffer and written back; one byte short, the read fails without moving.
template <typename R>
void readWriteRoundTrip(std::mt19937& random) {
    for (int i = 0; i < 64; ++i) {
        const Bytes bytes = randomBytes(random, R::kSize + 3);
        ByteReader reader(bytes);
        R record;
        ASSERT_TRUE(R::read(reader, record));
        EXPECT_EQ(reader.position(), R::kSize);
        ByteWriter writer;
        record.write(writer);
        ASSERT_EQ(writer.bytes(), Bytes(bytes.begin(), bytes.begin() + R::kSize));
    }
    const Bytes shortBytes(R::kSize - 1, 0x5A);
    ByteReader reader(shortBytes);
    R record;
    EXPECT_FALSE(R::read(reader, record));
    EXPECT_EQ(reader.position(), 0u);
}

// A part of a record (decode and encode only).
template <typename R>
void decodeEncodeRoundTrip(std::mt19937& random) {
    for (int i = 0; i < 64; ++i) {
        const Bytes bytes = randomBytes(random, R::kSize);
        R record;
        record.decode(bytes.data());
        Bytes again(R::kSize, 0);
        record.encode(again.data());
        ASSERT_EQ(again, bytes);
    }
}

}  // namespace

TEST(TraceFileFormatRoundTrip, EveryFixedRecordGivesBackItsBytes) {
    struct Case {
        const char* record;
        void (*roundTrip)(std::mt19937&);
    } cases[] = {
        {"TVersionId", readWriteRoundTrip<F::TVersionId>},
        {"TDate", readWriteRoundTrip<F::TDate>},
        {"TTime", readWriteRoundTrip<F::TTime>},
        {"THeader", readWriteRoundTrip<F::THeader>},
        {"TSectionTableEntry", readWriteRoundTrip<F::TSectionTableEntry>},
        {"TOverheadTimes", decodeEncodeRoundTrip<F::TOverheadTimes>},
        {"TINFOSection", readWriteRoundTrip<F::TINFOSection>},
        {"TModuleData", readWriteRoundTrip<F::TModuleData>},
        {"TFunctionData", readWriteRoundTrip<F::TFunctionData>},
        {"TSegmentData", readWriteRoundTrip<F::TSegmentData>},
        {"TCompileUnitHeader", readWriteRoundTrip<F::TCompileUnitHeader>},
        {"TCompileUnitData", readWriteRoundTrip<F::TCompileUnitData>},
        {"TClassData", readWriteRoundTrip<F::TClassData>},
        {"TParentClassData", readWriteRoundTrip<F::TParentClassData>},
        {"TCheckpointData2", decodeEncodeRoundTrip<F::TCheckpointData2>},
        {"TCheckpointData", readWriteRoundTrip<F::TCheckpointData>},
        {"TModuleSummaryHeader", readWriteRoundTrip<F::TModuleSummaryHeader>},
        {"TFunctionSummaryHeader", readWriteRoundTrip<F::TFunctionSummaryHeader>},
        {"TThreadSummaryData", readWriteRoundTrip<F::TThreadSummaryData>},
        {"TCalledFunctionSummaryData", readWriteRoundTrip<F::TCalledFunctionSummaryData>},
        {"TUserEventSummaryData", readWriteRoundTrip<F::TUserEventSummaryData>},
        {"TSourceFileEntry", readWriteRoundTrip<F::TSourceFileEntry>},
        {"TNoteEntry", readWriteRoundTrip<F::TNoteEntry>},
        {"TFGInfoSection", readWriteRoundTrip<F::TFGInfoSection>},
        {"TFGTraceEntry", readWriteRoundTrip<F::TFGTraceEntry>},
        {"TThrdIdEntry", readWriteRoundTrip<F::TThrdIdEntry>},
    };
    std::mt19937 random(16);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record);
        c.roundTrip(random);
    }
}

// Event records: random bytes that the strict reading accepts are encoded
// again from the decoded record.  The writer always takes the smallest delta;
// a record whose delta is wider than that decodes again to the same record.
TEST(TraceFileFormatRoundTrip, EveryEventRecordGivesBackItsBytes) {
    std::mt19937 random(17);
    for (bool timed : {true, false}) {
        SCOPED_TRACE(timed ? "timed" : "untimed");
        std::array<int, 6> seen{};
        for (int i = 0; i < 4000; ++i) {
            Bytes bytes = randomBytes(random, kxEventCodec::kMaxRecordLength);
            // Zero id bytes now and then: flush markers and id 0 are rare otherwise.
            if (i % 4 == 0) bytes[1] = 0;
            kxEventRecord record;
            if (kxEventCodec::decode(bytes, timed, record) != kxEventCodec::Status::kOk) continue;
            ++seen[record.kind];
            const Bytes taken(bytes.begin(), bytes.begin() + record.length);
            SCOPED_TRACE(testing::PrintToString(taken));
            const testsupport::Encoded encoded = testsupport::encode(timed, record);
            const bool smallestDelta =
                record.deltaSize == 0 || record.deltaSize == kxEventCodec::deltaSize(record.delta);
            if (smallestDelta) {
                ASSERT_EQ(Bytes(encoded.span().begin(), encoded.span().end()), taken);
            }
            kxEventRecord again;
            ASSERT_EQ(kxEventCodec::decode(encoded.span(), timed, again), kxEventCodec::Status::kOk);
            EXPECT_EQ(again.kind, record.kind);
            EXPECT_EQ(again.id, record.id);
            EXPECT_EQ(again.delta, record.delta);
            EXPECT_EQ(again.threadByte, record.threadByte);
            EXPECT_EQ(again.stackPointer, record.stackPointer);
            EXPECT_EQ(again.stackSize, record.stackSize);
            EXPECT_EQ(again.longForm, record.longForm);
        }
        for (int kind = 0; kind < 6; ++kind) {
            EXPECT_GT(seen[kind], 0) << "record kind " << kind << " never decoded";
        }
    }
}
