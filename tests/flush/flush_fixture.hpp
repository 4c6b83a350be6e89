// The flush as the monitor builds it: a real shared trace buffer on the heap
// double, the real writer and trace-unit tables, the program lookups double
// and a recording host handler.  Records are put into the event area as the
// hooks would leave them; the records written are read back from the file.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kxevtcodec.hpp"
#include "kxtrcfmt.hpp"
#include "platform/bytes.hpp"
#include "testsupport/program_lookups_double.hpp"
#include "testsupport/recording_handler.hpp"
#include "testsupport/shared_memory_double.hpp"
#include "tgflushpipe.hpp"
#include "tgtables.hpp"
#include "tgtrcbuf.hpp"
#include "tgtrcgen.hpp"

namespace flushtest {

using Format = kxTraceFileFormat;

// One buffer record: its id and parameters; the fixture adds timestamps.
struct Rec {
    uint32_t id;
    std::vector<uint32_t> parameters;
};

// Addresses of the program that the lookups double knows.
constexpr uint32_t kFunctionA = 0x401000;
constexpr uint32_t kFunctionB = 0x402000;
constexpr uint32_t kFunctionC = 0x403000;
constexpr uint32_t kFileFunction = 0x404000;  // a file-access function
constexpr uint32_t kCobolProgram = 0x405000;  // a COBOL program (0x100 bytes)

inline Rec call(uint32_t function) { return {tgTraceEvent::kFunctionCall, {function + 5}}; }
inline Rec ret() { return {tgTraceEvent::kFunctionReturn, {}}; }
inline Rec multipleReturn(uint32_t n) { return {tgTraceEvent::kMultipleReturn, {n}}; }
inline Rec defineHandle(uint32_t handle, uint32_t nameOffset) {
    return {tgTraceEvent::kDefineHandle, {handle, nameOffset}};
}
inline Rec useHandle(uint32_t function, uint32_t handle) { return {tgTraceEvent::kUseHandle, {function + 5, handle}}; }
inline Rec monitorCall() { return {tgTraceEvent::kMonitorCall, {}}; }
inline Rec monitorReturn() { return {tgTraceEvent::kMonitorReturn, {}}; }
inline Rec monitorEvent(uint32_t message) { return {tgTraceEvent::kMonitorEvent, {message}}; }
inline Rec paragraphEntry(uint32_t address, uint32_t nameOffset) {
    return {tgTraceEvent::kParagraphEntry, {address, nameOffset}};
}
inline Rec paragraphExit() { return {tgTraceEvent::kParagraphExit, {0}}; }
inline Rec threadSwitch(uint32_t thread) { return {tgTraceEvent::kThreadSwitch, {thread}}; }
inline Rec threadCreate(uint32_t thread) { return {tgTraceEvent::kThreadCreate, {thread, 0x10000, 0x4000}}; }
inline Rec userEvent(uint32_t address) { return {tgTraceEvent::kUserEvent, {address}}; }

class FlushFixture : public ::testing::Test {
public:
    FlushFixture() {
        lookups.addFunction(kFunctionA, "A");
        lookups.addFunction(kFunctionB, "B");
        lookups.addFunction(kFunctionC, "C");
        lookups.addFunction(kFileFunction, "F");
        lookups.addFunction(kCobolProgram, "PROG", 0x100);
    }
    ~FlushFixture() override {
        if (!path.empty() && !keepFile) std::remove(path.c_str());
    }

    // A block for the settings and an open trace file.
    void start(bool timed = false, uint32_t maxCallDepth = 32, bool startFile = true) {
        settings.numberOfBufferSegments = 1;
        settings.maxThreadNumber = 4;
        settings.defaultMaxCallDepth = maxCallDepth;
        settings.timestampEvents = timed;
        settings.traceCobolParagraphs = paragraphs;
        settings.traceFileAccessFunctions = fileAccess;
        settings.wrapBuffer = wrap;
        buffer.allocate(settings, false);
        tables.initializeForNewTrace();
        lookups.forgetTrace();
        writer.initializeForNewTrace();
        events.initializeForNewTrace();
        commands.initializeForNewTrace();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path = std::string("flush_") + info->test_suite_name() + "_" + info->name() + ".trc";
        for (char& c : path) {
            if (c == '/') c = '_';
        }
        if (startFile) writer.startTraceFileGeneration(false, path, "flush test");
    }

    uint32_t header(uint32_t offset) const { return platform::bytes::loadU32(buffer.traceBuffer() + offset); }
    void setHeader(uint32_t offset, uint32_t value) { platform::bytes::storeU32(buffer.traceBuffer() + offset, value); }
    void setFlag(uint32_t flag) { setHeader(TGBUF_FLAGS, header(TGBUF_FLAGS) | flag); }

    // A NUL-terminated name in the buffer's file-name area; its offset.
    uint32_t addFileName(const std::string& name) {
        const uint32_t offset = header(TGBUF_NEXT_FILE_NAME);
        std::copy(name.begin(), name.end(), buffer.traceBuffer() + TGBUF_FILE_NAME_BUFFER + offset);
        buffer.traceBuffer()[TGBUF_FILE_NAME_BUFFER + offset + name.size()] = 0;
        setHeader(TGBUF_NEXT_FILE_NAME, offset + static_cast<uint32_t>(name.size()) + 1);
        return offset;
    }

    // Appends records as the hooks would, each timed one stamped with the
    // next tick of the fixture's clock (or with `at` when given).
    void put(const std::vector<Rec>& records, int64_t at = -1) {
        const uint32_t n = buffer.numberOfTimestamps();
        for (const Rec& r : records) {
            std::vector<uint32_t> words{r.id};
            words.insert(words.end(), r.parameters.begin(), r.parameters.end());
            if (tgTraceEvent::mayHaveTimestamps(r.id)) {
                const uint64_t time = at >= 0 ? static_cast<uint64_t>(at) : (clock += 10);
                for (uint32_t k = 0; k < n; ++k) {
                    words.push_back(static_cast<uint32_t>(time));
                    words.push_back(static_cast<uint32_t>(time >> 32));
                }
            }
            uint8_t* next = buffer.traceBuffer() + (buffer.traceEventNext() - buffer.traceBuffer());
            for (uint32_t w : words) {
                platform::bytes::storeU32(next, w);
                next += 4;
            }
            setHeader(TGBUF_TRACE_EVENT_NEXT, header(TGBUF_TRACE_EVENT_NEXT) + static_cast<uint32_t>(words.size() * 4));
            setHeader(TGBUF_LAST_EVENT_THREAD_NUMBER, 0);
        }
    }

    // Translates records one by one, as the flush does.
    void dispatch(const std::vector<Rec>& records) {
        put(records);
        const tgSequenceOfTraceEvents sequence = buffer.sequenceOfTraceEvents();
        tgSequenceOfStructsCursor cursor(sequence);
        for (cursor.setToFirst(); cursor.isValid(); cursor.setToNext()) {
            events.dispatchHandlerEvent(tgSequenceOfTraceEvents::eventAt(cursor));
        }
        buffer.resetTraceEventBuffer();
    }

    // Finishes the file and returns its records as short texts: "C name",
    // "R", "U text", "M" (monitor marker), "S n" (switch to 0-based
    // thread n), "T n" (thread create); timed records add "+delta" when
    // withDeltas.
    std::vector<std::string> written(bool withDeltas = false) {
        writer.finishTraceFileGeneration(static_cast<TTickCount>(clock));
        return recordsOfFile(withDeltas);
    }

    std::vector<std::string> recordsOfFile(bool withDeltas = false) const {
        std::vector<std::string> out;
        std::FILE* f = std::fopen(path.c_str(), "rb");
        if (f == nullptr) return {"(no file)"};
        std::vector<uint8_t> bytes;
        for (int c = std::fgetc(f); c != EOF; c = std::fgetc(f)) bytes.push_back(static_cast<uint8_t>(c));
        std::fclose(f);
        Format::THeader fileHeader;
        std::vector<Format::TSectionTableEntry> table;
        if (!Format::readHeaderAndTable(bytes, fileHeader, table)) return {"(no header)"};
        const int index = Format::findSection(table, "TRACE");
        if (index < 0) return {"(no TRACE)"};
        const auto& e = table[static_cast<size_t>(index)];
        if (e.end() > bytes.size()) return {"(TRACE cut)"};
        kxEventRecordReader reader(std::span<const uint8_t>(bytes.data() + e._offset, e._length),
                                   settings.timestampEvents);
        kxEventRecord r;
        while (reader.next(r)) {
            std::string text;
            switch (r.kind) {
                case kxEventRecord::kFunctionCall: text = "C " + functionName(r.id); break;
                case kxEventRecord::kFunctionReturn: text = "R"; break;
                case kxEventRecord::kUserEvent: text = "U " + userEventText(r.id); break;
                case kxEventRecord::kFlushMarker: text = "M"; break;
                case kxEventRecord::kThreadSwitch: text = "S " + std::to_string(r.threadByte); break;
                case kxEventRecord::kThreadCreate: text = "T " + std::to_string(r.threadByte); break;
            }
            if (withDeltas && settings.timestampEvents && r.kind != kxEventRecord::kThreadSwitch &&
                r.kind != kxEventRecord::kThreadCreate) {
                text += " +" + std::to_string(r.delta);
            }
            out.push_back(text);
        }
        if (!reader.atEnd()) out.push_back("(undecodable)");
        return out;
    }

    std::string functionName(uint32_t traceFileId) const {
        const tgFunction* f = nullptr;
        return tables.tableOfFunctions().locateTraceUnitWithTraceFileId(traceFileId, f) ? f->name() : "?";
    }
    std::string userEventText(uint32_t traceFileId) const {
        const tgUserEvent* u = nullptr;
        return tables.userEventTable().locateTraceUnitWithTraceFileId(traceFileId, u) ? u->string() : "?";
    }

    // Options of the next start.
    bool paragraphs = false;
    bool fileAccess = false;
    bool wrap = false;

    testsupport::HeapSharedMemory memory;
    testsupport::ScopedNamedSharedMemory scopedMemory{memory};
    tgTraceBufferSettings settings;
    tgTraceUnitTables tables;
    testsupport::ProgramLookupsDouble lookups{tables};
    testsupport::RecordingHandler host;
    int terminated = 0;
    uint64_t clock = 1000;
    std::string path;
    bool keepFile = false;  // the file stays for the checks after the test program

    // The monitor's parts, each taking references to the others.
    tgFlushPipeline pipeline{host, tables, lookups, [this] { ++terminated; }};
    tgSharedTraceBuffer& buffer = pipeline.sharedTraceBuffer;
    tgTraceFileGenerator& writer = pipeline.traceFileGenerator;
    tgTraceEventHandler& events = pipeline.traceEventHandler;
    tgMonitorCommandHandler& commands = pipeline.commandHandler;
};

}  // namespace flushtest
