// Pattern recognition: the fourth stage of the event filter.
//
// For one thread it finds runs of identical sibling call sequences (a loop in
// the traced program) in one bounded pass over the events, keeps the first
// copy of each run visible, hides the later copies and records the run as a
// repetition definition (first and last event of the first copy, number of
// copies).  Runs nest.  Each run of consecutive returns is merged into its
// first return (coalesced exits).  Afterwards a host asks for the repetitions
// that overlap a range of visible events.
//
// Two numberings: an event number names a call, return or user event of the
// trace; a visible-event number counts only the events that stay visible
// (visible event e has number "visible events among 1 ... e").  Definitions
// hold event numbers during the analysis and visible-event numbers after it.
//
// The analysis reads its events from a kxPatternEventSource: the events that
// the other stages of the filter let through, in trace order.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class kxBitVec;

// Event kinds as the analysis sees them; the values are those of the trace
// events' own type numbers.
enum class kxPatternEventType : int32_t {
    FunctionCall = 0,
    FunctionReturn = 1,
    UserEvent = 2,
    ThreadSwitch = 3,
    ThreadCreate = 4,
    Error = 5,
    NoType = 6,
};

// What the analysis remembers of the previous event.
class kxHoldEvent {
public:
    using EventType = kxPatternEventType;
    using TThreadNumber = int32_t;

    explicit kxHoldEvent(EventType theType = EventType::NoType) : _eventType(theType) {}

    EventType getEventType() const { return _eventType; }
    void setEventType(EventType theType) { _eventType = theType; }
    uint32_t getEventNumber() const { return _eventNumber; }
    void setEventNumber(uint32_t theNumber) { _eventNumber = theNumber; }
    TThreadNumber getThreadNumber() const { return _threadNumber; }
    void setThreadNumber(TThreadNumber theThread) { _threadNumber = theThread; }

private:
    EventType _eventType;
    uint32_t _eventNumber = 0;
    TThreadNumber _threadNumber = 0;
};

// One repetition reported to the host.
class kxPatternEvent {
public:
    uint32_t getRealFirstEvent() const { return _realFirstEvent; }
    void setRealFirstEvent(uint32_t n) { _realFirstEvent = n; }
    uint32_t getRealLastEvent() const { return _realLastEvent; }
    void setRealLastEvent(uint32_t n) { _realLastEvent = n; }
    uint32_t getVirtualFirstEvent() const { return _virtualFirstEvent; }
    void setVirtualFirstEvent(uint32_t n) { _virtualFirstEvent = n; }
    uint32_t getVirtualLastEvent() const { return _virtualLastEvent; }
    void setVirtualLastEvent(uint32_t n) { _virtualLastEvent = n; }
    // How deep other repetitions nest inside this one.
    uint16_t getMaxNumOfRepeatNesting() const { return _maxRepeatNesting; }
    void setMaxNumOfRepeatNesting(uint16_t n) { _maxRepeatNesting = n; }
    // Copies of this repetition.
    uint32_t getNumOfRepetitions() const { return _numberOfRepetitions; }
    void setNumOfRepetitions(uint32_t n) { _numberOfRepetitions = n; }
    // The most copies of a repetition nested in this one.
    uint32_t getMaxNumOfRepetitions() const { return _maxNumOfRepetitions; }
    void setMaxNumOfRepetitions(uint32_t n) { _maxNumOfRepetitions = n; }
    // Not set by the filter.
    uint32_t getNumOfEventsInPattern() const { return _numberOfEvents; }
    void setNumOfEventsInPattern(uint32_t n) { _numberOfEvents = n; }

private:
    uint32_t _realFirstEvent = 0;
    uint32_t _realLastEvent = 0;
    uint32_t _virtualFirstEvent = 0;
    uint32_t _virtualLastEvent = 0;
    uint16_t _maxRepeatNesting = 0;
    uint32_t _numberOfRepetitions = 0;
    uint32_t _maxNumOfRepetitions = 0;
    uint32_t _numberOfEvents = 0;
};

// One event offered to the analysis.  Thread switches and creates carry the
// number of the last counted event before them; a call carries its function
// id.
struct kxPatternSourceEvent {
    kxPatternEventType _eventType = kxPatternEventType::NoType;
    uint32_t _eventNumber = 0;
    int32_t _threadNumber = 0;
    uint16_t _functionId = 0;
};

// The events that the other stages of the filter offer, in trace order.
class kxPatternEventSource {
public:
    virtual ~kxPatternEventSource() = default;
    // Restarts at the first offered event; false when there is none.
    virtual bool first(kxPatternSourceEvent& theEvent) = 0;
    // The next offered event; false at the end.
    virtual bool next(kxPatternSourceEvent& theEvent) = 0;
};

// Packing of a repetition definition: 8 bytes, two little-endian words.
// Word 0: nNth in bits 31..12, the high 12 bits of nReps in bits 11..0;
// word 1: the low 12 bits of nReps in bits 31..20, n1st in bits 19..0.
namespace kxRepDef {
constexpr uint32_t kSize = 8;
constexpr uint32_t kMaxEventNumber = 0xFFFFF;
constexpr uint32_t kMaxRepetitions = 0xFFFFFF;
void SetRepTab(uint8_t* p, uint32_t n1st, uint32_t nNth, uint32_t nReps);
void GetRepTab(const uint8_t* p, uint32_t* n1st, uint32_t* nNth, uint32_t* nReps);
// nReps + 1 in place: 0x10 added to the 16-bit half at byte 6, after 1 was
// added to the half at byte 0 when the low 12 bits of nReps were all on.
void IncRepTab(uint8_t* p);
}  // namespace kxRepDef

class kxPatternRecognition {
public:
    // A repetition definition, unpacked.
    struct Definition {
        uint32_t n1st = 0;
        uint32_t nNth = 0;
        uint32_t nReps = 0;
        bool operator==(const Definition&) const = default;
    };

    // Limits of the analysis.
    static constexpr uint32_t kMaxDefinitions = 0x1FFF;
    static constexpr uint32_t kTokenBufferBytes = 0x10000;
    static constexpr uint32_t kRingEntries = 256;
    static constexpr uint32_t kAnalysedLevels = 32;

    kxPatternRecognition();
    ~kxPatternRecognition();
    // Copies are deep: visible events, definitions, coalesced exits, the
    // current pattern event and the position of the search.
    kxPatternRecognition(const kxPatternRecognition& theOther);
    kxPatternRecognition& operator=(const kxPatternRecognition& theOther);

    // Analyses the offered events once.  0 when done or when there was
    // nothing to do (more than one thread shown, no memory for the tables, no
    // events: the stage then stays off), -1 when the definition table
    // overflowed.  The analysis stops before the first event numbered above
    // 0xFFFFF (definitions hold 20 bits), as it does when the token buffer is
    // full: the rest of the trace stays visible.  Once an analysis has run, a
    // further call is a state assertion.
    int initializePatterns(kxPatternEventSource& theSource, uint32_t theNumberOfEvents, int32_t theThreadsShown);

    // The stage applies.
    bool isActive() const { return _active; }
    void setActive(bool theState) { _active = theState; }
    bool hasAnalysed() const { return _analysed; }

    // The stage's answer for a call or return with that event number: shown
    // when visible or when it is a coalesced exit.  Everything is shown while
    // no analysis has run.
    bool accepts(uint32_t theEventNumber) const;

    // The first repetition that overlaps the visible events low ... high, or
    // null; the pattern event stays owned by the recognizer and is reused.
    // While the stage is off the current pattern event is returned unchanged.
    kxPatternEvent* patternSeekFor(unsigned long theLow, unsigned long theHigh);
    // The next repetition of the same search, or null.
    kxPatternEvent* nextPattern();
    kxPatternEvent* currentPatternEvent() const { return _patternEvent.get(); }

    uint32_t getMaxPatternNesting() const { return _maxRepDefNest; }
    uint32_t getMaxRepetitions() const { return _maxRepeats; }
    // Visible events, bit 0 included.
    int32_t numberOfVisibleEvents() const { return _nVEvents; }
    uint32_t numberOfDefinitions() const { return _nRepDefs; }
    Definition definition(uint32_t theIndex) const;
    // Whether the bit of the event number is on (numbers beyond the trace
    // count as visible).
    bool isVisible(uint32_t theEventNumber) const;
    // Returns merged into a preceding return, ascending.
    const std::vector<uint32_t>& coalescedExits() const { return _coalescedExitsStack; }

    // The event number of visible event v, extended over the coalesced exits
    // that follow it directly; -1 as unsigned when v is not a visible event.
    uint32_t calculateRealLastEvent(uint32_t theVisibleEvent) const;

private:
    struct SST {
        uint16_t seqID = 0;
        uint16_t seqLen = 0;
        uint32_t pos = 0;
        uint32_t n1st = 0;
        uint32_t nNth = 0;
    };
    struct NEST_LEVEL {
        int64_t sst1st = -1;
        int64_t sstNext = -1;
    };
    class Analysis;
    friend class Analysis;

    // Steps of the analysis and of the queries.
    void cleanRepTab();
    void fixRepTab();
    void CoalesceExits(kxPatternEventSource& theSource);
    bool defRepSeq(uint32_t n1st, uint32_t nNth);
    bool incRepSeq(uint32_t n1st, uint32_t nNth);
    struct TablePosition {
        uint32_t index;
        bool found;
    };
    TablePosition searchRepTab(uint32_t n1st, uint32_t nNth, bool stopAtEqual) const;
    uint32_t GERepTab(uint32_t n1st, uint32_t nNth) const;
    int64_t EQRepTab(uint32_t n1st, uint32_t nNth) const;
    uint32_t MaxRepNest(uint32_t theEndNum, uint32_t theFrom, uint32_t* theMaxReps) const;
    int64_t lstRepFor(uint32_t theFrom) const;
    bool getNextPatternRepetition(kxPatternEvent& thePattern);
    void freeTable();
    uint8_t* entry(uint32_t theIndex) { return _ptrRepDef.data() + size_t{theIndex} * kxRepDef::kSize; }
    const uint8_t* entry(uint32_t theIndex) const { return _ptrRepDef.data() + size_t{theIndex} * kxRepDef::kSize; }

    bool _active = false;
    bool _analysed = false;
    std::unique_ptr<kxPatternEvent> _patternEvent;
    std::unique_ptr<kxBitVec> _bv;
    int32_t _nVEvents = 0;
    // The definition table (64 KB); _nRepDefs entries are used.  Empty when
    // no definition is left.
    std::vector<uint8_t> _ptrRepDef;
    uint32_t _nRepDefs = 0;
    uint32_t _maxRepDefNest = 0;
    uint32_t _maxRepeats = 0;
    // Entry where the next search goes on; -1 when none.
    int64_t _csrRepNext = -1;
    uint32_t _minRepVEvent = 0;
    uint32_t _maxRepVEvent = 0;
    std::vector<uint32_t> _coalescedExitsStack;
};
