// Fixtures of the trace-file writer tests: the writer's three views made
// from a composer description, a player that runs a composer script through
// the writer, and files read back.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kxtrcfmt.hpp"
#include "testsupport/trace_composer.hpp"
#include "tgtrcgen.hpp"

namespace writertest {

using Format = kxTraceFileFormat;
using testsupport::TraceDescription;
using testsupport::TraceStep;

// Each query returns its public field as is; WrittenTrace fills the fields from the description.
class FakeBuffer : public tgTraceBufferView {
public:
    bool timed = true;
    bool wrapped = false;
    uint32_t callOverhead = 0;
    uint32_t returnOverhead = 0;
    uint32_t userOverhead = 0;
    uint32_t maxThreads = 8;

    bool timestampEvents() const override { return timed; }
    bool bufferWrapOccurred() const override { return wrapped; }
    uint32_t functionCallOverhead() const override { return callOverhead; }
    uint32_t functionReturnOverhead() const override { return returnOverhead; }
    uint32_t userEventOverhead() const override { return userOverhead; }
    uint32_t maxThreadNumber() const override { return maxThreads; }
};

// Answers the writer's machine queries (local time, clock frequency, platform byte) from public
// fields.
class FixedMachine : public tgTraceFileMachine {
public:
    std::string date = "12142026";
    std::string time = "15:30:00";
    TTickCount frequency = 0;
    uint8_t platform = 0x33;

    // The local time that the date (MMDDYYYY) and the time (HH:MM:SS) give.
    std::tm localTime() const override {
        // Fields not set stay zero. date must be MMDDYYYY and time must be HH:MM:SS: substr or
        // stoi throw on shorter or non-numeric text.
        std::tm t{};
        t.tm_mon = std::stoi(date.substr(0, 2)) - 1;
        t.tm_mday = std::stoi(date.substr(2, 2));
        t.tm_year = std::stoi(date.substr(4, 4)) - 1900;
        t.tm_hour = std::stoi(time.substr(0, 2));
        t.tm_min = std::stoi(time.substr(3, 2));
        t.tm_sec = std::stoi(time.substr(6, 2));
        return t;
    }
    TTickCount clockFrequency() const override { return frequency; }
    uint8_t softwarePlatformByte() const override { return platform; }
};

// The trace units of a composer description, as the tables would hand
// them to the writer: module ids are temporary ids; a function has a
// trace-file id (is traced) when the script calls it, and a module when one
// of its functions is traced.  The composer writes every function of a
// module: descriptions compared with it call each one.
class DescriptionUnits : public tgTraceUnitsView {
public:
    // Collects once the ids of every called function; calls are the only steps that give a
    // function a trace-file id.
    explicit DescriptionUnits(const TraceDescription& d) : _d(d) {
        for (const TraceStep& s : d.script) {
            if (s.kind == TraceStep::kCall) _called.insert(s.id);
        }
    }

    std::vector<Module> modules() const override {
        std::vector<Module> all;
        for (const auto& m : _d.modules) all.push_back(module(m));
        return all;
    }
    Module module(const testsupport::TraceModuleSpec& m) const {
        Module out;
        out.tempId = m.id;
        out.name = m.name;
        out.modificationDate = Format::TDate::fromString(m.date);
        out.modificationTime = Format::TTime::fromString(m.time);
        out.traceable = true;
        for (const auto& f : m.functions) {
            // Only called functions are listed; they are sorted so the order does not depend on
            // the spec.
            if (_called.count(f.id) != 0) out.functionIds.push_back(f.id);
        }
        // A module with no called function, such as a module with no functions at all, gets no
        // trace-file id.
        out.hasTraceFileId = !out.functionIds.empty();
        std::sort(out.functionIds.begin(), out.functionIds.end());
        // Every compile unit is listed, called or not, to match
        // numberOfCompileUnitsWithTraceFileIds.
        for (const auto& cu : m.compileUnits) out.compileUnitIds.push_back(cu.id);
        std::sort(out.compileUnitIds.begin(), out.compileUnitIds.end());
        return out;
    }
    uint32_t numberOfFunctionsWithTraceFileIds() const override {
        uint32_t n = 0;
        for (const auto& m : _d.modules) {
            // count on a set is 0 or 1 per function; an id that appears in two modules counts
            // twice.
            for (const auto& f : m.functions) n += static_cast<uint32_t>(_called.count(f.id));
        }
        return n;
    }
    uint32_t numberOfCompileUnitsWithTraceFileIds() const override {
        uint32_t n = 0;
        for (const auto& m : _d.modules) n += static_cast<uint32_t>(m.compileUnits.size());
        return n;
    }
    // Linear search across all modules; the first function with the id wins, and false means no
    // module has it.
    bool function(uint32_t id, Function& out) const override {
        for (const auto& m : _d.modules) {
            for (const auto& f : m.functions) {
                if (f.id != id) continue;
                out.name = f.name;
                out.size = f.size;
                out.classId = f.classId;
                out.sourceFileId = f.sourceFileId;
                out.lineNumber = f.lineNumber;
                // Only the COBOL-paragraph bit of the flags is passed on.
                out.cobolParagraph = (f.flags & Format::kCobolParagraph) != 0;
                out.segmentId = f.segmentId;
                out.segmentOffset = f.segmentOffset;
                return true;
            }
        }
        return false;
    }
    bool compileUnit(uint32_t id, CompileUnit& out) const override {
        for (const auto& m : _d.modules) {
            for (const auto& cu : m.compileUnits) {
                if (cu.id != id) continue;
                out.name = cu.name;
                out.functionIds.assign(cu.functionIds.begin(), cu.functionIds.end());
                return true;
            }
        }
        return false;
    }
    uint32_t numberOfUserEvents() const override { return static_cast<uint32_t>(_d.userEvents.size()); }
    bool userEvent(uint32_t id, std::string& text) const override {
        // Ids start at 1; 0 and ids past the end are rejected.
        if (id == 0 || id > _d.userEvents.size()) return false;
        text = _d.userEvents[id - 1];
        return true;
    }
    std::vector<NamedUnit> classes() const override {
        std::vector<NamedUnit> all;
        for (const auto& c : _d.classes) all.push_back({c.id, c.name});
        return all;
    }
    std::vector<NamedUnit> sourceFiles() const override {
        std::vector<NamedUnit> all;
        for (const auto& f : _d.sourceFiles) all.push_back({f.id, f.name});
        return all;
    }

private:
    // A reference: the description must outlive this object. WrittenTrace binds it to its own
    // copy.
    const TraceDescription& _d;
    std::set<uint32_t> _called;
};

inline std::vector<uint8_t> readFile(const std::string& path) { return testsupport::readTraceFile(path); }

// The writer's views of a description, the writer, and its file.
class WrittenTrace {
public:
    // A kept file stays in writer-files/ for the checks that run after the
    // test program; the others are removed.
    WrittenTrace(const std::string& name, const TraceDescription& d, uint32_t maxThreads = 8, bool kept = false)
        : _d(d), _units(_d), _path(kept ? "writer-files/" + name + ".trc" : "writer_" + name + ".trc"), _keep(kept) {
        // The buffer and machine settings come from the description; only maxThreads comes from
        // the argument.
        _buffer.timed = d.timed;
        _buffer.callOverhead = d.callOverhead;
        _buffer.returnOverhead = d.returnOverhead;
        _buffer.userOverhead = d.userEventOverhead;
        _buffer.maxThreads = maxThreads;
        _machine.date = d.date;
        _machine.time = d.time;
        _machine.frequency = d.clockFrequency;
        _machine.platform = d.softwarePlatform;
    }
    // Files that are not kept are removed; a failure to remove is ignored.
    ~WrittenTrace() {
        if (!_keep) std::remove(_path.c_str());
    }
    // _units refers to this object's _d, so a copy would still point into the original.
    WrittenTrace(const WrittenTrace&) = delete;
    WrittenTrace& operator=(const WrittenTrace&) = delete;

    FakeBuffer& buffer() { return _buffer; }
    tgTraceFileGenerator& writer() { return _writer; }
    const std::string& path() const { return _path; }

    void start(bool saveOnlySummaryData = false) {
        // The writer is reset before generation starts.
        _writer.initializeForNewTrace();
        _writer.startTraceFileGeneration(saveOnlySummaryData, _path, _d.comment);
    }
    // Runs the script: each timed step at the previous time plus its delta,
    // from `firstTime` on.
    void play(TTickCount firstTime = 1000) {
        // The first step happens at firstTime whatever its delta. For example, play() with call(1,
        // 0) and user(1, 4) puts the steps at 1000 and 1004.
        _time = firstTime;
        bool first = true;
        auto at = [&](uint64_t delta) {
            if (!first) _time += static_cast<TTickCount>(delta);
            first = false;
            return _time;
        };
        for (const TraceStep& s : _d.script) {
            switch (s.kind) {
                case TraceStep::kCall: _writer.generateFunctionCallEvent(s.id, at(s.delta)); break;
                case TraceStep::kReturn: _writer.generateFunctionReturnEvent(at(s.delta)); break;
                case TraceStep::kUserEvent: _writer.generateUserEvent(s.id, at(s.delta)); break;
                case TraceStep::kMarkerPair:
                    // The monitor return is timed from the monitor call, so a pair advances the
                    // clock by both deltas.
                    _writer.generateMonitorCallEvent(at(s.delta));
                    _writer.generateMonitorReturnEvent(at(s.secondDelta));
                    break;
                // Script threads start at 1, the writer's threads at 0.
                case TraceStep::kThreadSwitch: _writer.generateThreadSwitchEvent(s.thread - 1); break;
                case TraceStep::kThreadCreate:
                    _writer.generateThreadCreateEvent(s.thread - 1, tgAddress(s.stackPointer), s.stackSize);
                    break;
                // FAIL returns from play, so no steps after raw bytes are played.
                case TraceStep::kRawBytes: FAIL() << "raw bytes cannot be played"; break;
            }
        }
    }
    // Uses the last played time, or 0 if play was not called.
    void finish() { _writer.finishTraceFileGeneration(_time + static_cast<TTickCount>(_d.programEndDelta)); }
    // start, play, finish; the file's bytes.
    std::vector<uint8_t> write() {
        start();
        play();
        finish();
        return readFile(_path);
    }

private:
    // Declaration order matters: _d is built before _units binds to it, and all three views come
    // before _writer, which is built from them.
    TraceDescription _d;
    FakeBuffer _buffer;
    FixedMachine _machine;
    DescriptionUnits _units;
    std::string _path;
    bool _keep;
    tgTraceFileGenerator _writer{_buffer, _units, _machine};
    TTickCount _time = 0;
};

// The bytes of a section of a file, found through its table.
inline std::vector<uint8_t> sectionBytes(const std::vector<uint8_t>& file, std::string_view name) {
    Format::THeader header;
    std::vector<Format::TSectionTableEntry> table;
    // An unreadable header or table, an unknown name and a section past the end of the file all
    // give an empty vector, the same as an empty section.
    if (!Format::readHeaderAndTable(file, header, table)) return {};
    const int index = Format::findSection(table, name);
    if (index < 0) return {};
    const auto& e = table[static_cast<size_t>(index)];
    if (e.end() > file.size()) return {};
    return std::vector<uint8_t>(file.begin() + e._offset, file.begin() + static_cast<ptrdiff_t>(e.end()));
}

}  // namespace writertest
