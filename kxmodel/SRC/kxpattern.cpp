// Pattern recognition of the event filter: one bounded pass that finds
// repeated sibling call sequences, hides all but their first copy and
// coalesces runs of returns, and the queries over the definitions it made.
#include "kxpattern.hpp"

#include "kxbitvec.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#include "platform/bytes.hpp"
#include "platform/exception.hpp"

// ---- definition packing --------------------------------------------------------

namespace {

using platform::bytes::loadU16;
using platform::bytes::loadU32;
using platform::bytes::storeU16;
using platform::bytes::storeU32;

// A marker entry has this seqID and n1st 0; it stands for the repeated unit of entries in front of
// it.
constexpr uint16_t kMarkerId = 0x8000;

}  // namespace

// Packs a definition into 8 bytes: the first word holds nNth (20 bits) over the top 12 bits of
// nReps, the second the low 12 bits of nReps over n1st (20 bits), so nReps has 24 bits. Example:
// n1st 5, nNth 9, nReps 2 give 0x00009000 and 0x00200005.
void kxRepDef::SetRepTab(uint8_t* p, uint32_t n1st, uint32_t nNth, uint32_t nReps) {
    storeU32(p, (nNth & kMaxEventNumber) << 12 | (nReps >> 12 & 0xFFF));
    storeU32(p + 4, (nReps & 0xFFF) << 20 | (n1st & kMaxEventNumber));
}

// Inverse of SetRepTab.
void kxRepDef::GetRepTab(const uint8_t* p, uint32_t* n1st, uint32_t* nNth, uint32_t* nReps) {
    uint32_t w0 = loadU32(p);
    uint32_t w1 = loadU32(p + 4);
    *nNth = w0 >> 12;
    *nReps = (w0 & 0xFFF) << 12 | w1 >> 20;
    *n1st = w1 & kMaxEventNumber;
}

// Adds one to nReps without unpacking. In SetRepTab's layout, read with the loaders' byte order,
// the half at p+6 holds nReps' low 12 bits above the top 4 bits of n1st, so adding 0x10 adds one;
// when those 12 bits are all ones the carry goes into the half at p, which holds nReps' top 12
// bits.
void kxRepDef::IncRepTab(uint8_t* p) {
    uint16_t low = loadU16(p + 6);
    if (low >= 0xFFF0) storeU16(p, uint16_t(loadU16(p) + 1));
    storeU16(p + 6, uint16_t(low + 0x10));
}

// ---- the analysis pass ------------------------------------------------------------

// State of one analysis: the sibling ring, the nesting levels and the token
// buffer live only while the pass runs.
class kxPatternRecognition::Analysis {
public:
    // Go lets the pass continue; Overflow ends it with result -1, Failed with result 0.
    enum class Outcome { Go, Overflow, Failed };

    // eSeg holds one 16-bit token per two bytes of kTokenBufferBytes. levels has one spare slot
    // because ret clears the level below the current one.
    explicit Analysis(kxPatternRecognition& theRecognizer)
        : r(theRecognizer), t(kRingEntries), eSeg(kTokenBufferBytes / 2, 0), levels(kAnalysedLevels + 1) {}

    int run(kxPatternEventSource& theSource);

private:
    using EventType = kxPatternEventType;

    static bool isMarker(const SST& e) { return e.seqID == kMarkerId && e.n1st == 0; }
    // Entry indexes grow without bound and share ring slots modulo kRingEntries, so entry k and
    // entry k + kRingEntries use the same slot.
    SST& E(int64_t k) { return t[size_t(uint64_t(k) % kRingEntries)]; }
    // An entry that still holds its own data: made, and not overwritten by a
    // later entry in the same slot of the ring.
    bool intact(int64_t k) const { return k >= 0 && k < sstNext && k + int64_t(kRingEntries) >= sstMax; }
    // eRing advances by 2 per analysed event, so eRing / 2 is that event's token index.
    void token(uint16_t theToken) { eSeg[eRing / 2] = theToken; }

    Outcome call(uint32_t n, uint16_t theFunctionId);
    Outcome ret(uint32_t n);
    Outcome user(uint32_t n);
    Outcome match(uint32_t theLevel);
    bool ifMatch(int64_t x, int64_t y, int64_t n);
    bool ifSameSeq(uint32_t p1, uint32_t p2, uint32_t theLength) const;
    Outcome newRepetition(uint32_t theLevel, int64_t n);
    Outcome oneMoreCopy(uint32_t theLevel, int64_t n);
    int64_t lastNonMarker();

    kxPatternRecognition& r;
    kxPatternEventSource* source = nullptr;
    std::vector<SST> t;
    std::vector<uint16_t> eSeg;
    std::vector<NEST_LEVEL> levels;
    kxHoldEvent hold{kxHoldEvent::EventType::NoType};
    // Byte position of the current event's token in eSeg.
    uint32_t eRing = 0;
    // Index of the next entry; it falls back when a repetition collapses, while sstMax keeps the
    // highest ever reached.
    int64_t sstNext = 0;
    int64_t sstMax = 0;
    // Current call nesting depth; the entries of a depth are siblings.
    uint32_t v = 0;
};

// Each function call, return or user event is analysed in number order. Events of other types only
// update hold, so ret sees whether the event just before it, of any type, was a return. The result
// is -1 when the definitions overflowed and 0 otherwise.
int kxPatternRecognition::Analysis::run(kxPatternEventSource& theSource) {
    source = &theSource;
    int result = 0;
    uint32_t lastNumber = 0;
    kxPatternSourceEvent ev;
    for (bool ok = theSource.first(ev); ok; ok = theSource.next(ev)) {
        EventType type = ev._eventType;
        if (type == EventType::FunctionCall || type == EventType::FunctionReturn || type == EventType::UserEvent) {
            uint32_t n = ev._eventNumber;
            if (n == 0) continue;
            // Definitions hold 20-bit event numbers: the analysis ends here.
            if (n > kxRepDef::kMaxEventNumber) {
                r.cleanRepTab();
                break;
            }
            // Numbers the source skipped are hidden; example: after 5 comes 8, so 6 and 7 are
            // cleared.
            if (n > lastNumber + 1) r._bv->BVresetN(lastNumber + 1, n - 1);
            lastNumber = std::max(lastNumber, n);
            Outcome outcome = type == EventType::FunctionCall     ? call(n, ev._functionId)
                              : type == EventType::FunctionReturn ? ret(n)
                                                                  : user(n);
            if (outcome == Outcome::Overflow) {
                result = -1;
                break;
            }
            if (outcome == Outcome::Failed) break;
            eRing += 2;
            // Tokens past the buffer cannot be stored, so the pass stops and keeps only
            // definitions whose first event is still visible.
            if (eRing >= kTokenBufferBytes) {
                r.cleanRepTab();
                break;
            }
        }
        hold.setEventType(type);
        hold.setThreadNumber(ev._threadNumber);
    }
    return result;
}

// A call opens an entry with seqLen 0 and nNth 0, which its return completes. Depths at
// kAnalysedLevels and deeper still move v but get no entries.
kxPatternRecognition::Analysis::Outcome kxPatternRecognition::Analysis::call(uint32_t n, uint16_t theFunctionId) {
    token(theFunctionId);
    ++v;
    if (v < kAnalysedLevels) {
        E(sstNext) = SST{theFunctionId, 0, eRing, n, 0};
        NEST_LEVEL& level = levels[v];
        if (level.sst1st == -1) level.sst1st = level.sstNext = sstNext;
        ++sstNext;
        sstMax = std::max(sstMax, sstNext);
    }
    return Outcome::Go;
}

// A return right after another return is hidden and kept on the coalesced exits stack. Otherwise
// hold keeps its number as the end of the entry the return closes, so after a run of returns each
// closed entry ends at the first of them.
kxPatternRecognition::Analysis::Outcome kxPatternRecognition::Analysis::ret(uint32_t n) {
    if (hold.getEventType() == EventType::FunctionReturn) {
        r._bv->BVreset(n);
        r._coalescedExitsStack.push_back(n);
    } else {
        hold.setEventNumber(n);
    }
    token(0);
    // A return without an open call (its call was hidden by another stage)
    // leaves the levels alone.
    if (v == 0) return Outcome::Go;
    Outcome outcome = Outcome::Go;
    if (v < kAnalysedLevels) {
        // The child level is forgotten, so the next call at that depth starts a new sibling list.
        levels[v + 1].sst1st = -1;
        NEST_LEVEL& level = levels[v];
        // The level is dropped when its next slot is unset or the ring has already run past it.
        if (level.sstNext < 0 || sstMax >= level.sstNext + int64_t(kRingEntries)) {
            level.sst1st = -1;
        } else {
            int64_t x = level.sstNext++;
            SST& e = E(x);
            e.nNth = hold.getEventNumber();
            // seqLen counts tokens from the call through this return. Example: call at eRing 10,
            // return at 16 give (16 - 10 + 2) / 2 = 4 tokens.
            e.seqLen = uint16_t((eRing - e.pos + 2) / 2);
            // Drops the entries of the children, which are now covered by this entry's token run.
            sstNext = x + 1;
            // Moves the level start up to the oldest slot the ring still holds.
            if (level.sst1st >= 0 && sstMax > level.sst1st + int64_t(kRingEntries))
                level.sst1st = sstMax - kRingEntries;
            outcome = match(v);
        }
    }
    --v;
    return outcome;
}

kxPatternRecognition::Analysis::Outcome kxPatternRecognition::Analysis::user(uint32_t n) {
    // The token is the negated number modulo 2^16, e.g. 5 gives 0xFFFB, so it is never 0, the
    // return token. A user event is a complete one-token entry at once, so matching runs right
    // away.
    uint16_t theToken = uint16_t(0u - n);
    token(theToken);
    ++v;
    Outcome outcome = Outcome::Go;
    if (v < kAnalysedLevels) {
        int64_t x = sstNext;
        E(x) = SST{theToken, 1, eRing, n, n};
        NEST_LEVEL& level = levels[v];
        if (level.sst1st == -1) level.sst1st = x;
        level.sstNext = x + 1;
        ++sstNext;
        sstMax = std::max(sstMax, sstNext);
        outcome = match(v);
    }
    --v;
    return outcome;
}

// Looks for the newest entries of the level repeating the ones before them,
// again after every success.
kxPatternRecognition::Analysis::Outcome kxPatternRecognition::Analysis::match(uint32_t theLevel) {
    // For each length n from nMin to half the level's entries, the entry n back from the newest is
    // compared with the newest; on a hit ifMatch compares the two whole runs. A marker met on the
    // way is stepped over together with its unit. After a success the collapsed list is searched
    // again.
    for (;;) {
        const NEST_LEVEL& level = levels[theLevel];
        if (level.sst1st < 0) return Outcome::Go;
        int64_t nMax = (sstNext - level.sst1st) / 2;
        if (nMax <= 0) return Outcome::Go;
        const SST newest = E(sstNext - 1);
        bool newestIsMarker = isMarker(newest);
        // A newest marker only repeats together with its whole unit, so shorter lengths are
        // skipped.
        int64_t nMin = newestIsMarker ? int64_t(newest.seqLen) + 1 : 1;
        bool found = false;
        int64_t x = sstNext - 1 - nMin;
        for (int64_t n = nMin; n <= nMax && !found; ++n, --x) {
            if (!intact(x)) continue;
            const SST& ex = E(x);
            if (ex.seqID == newest.seqID && ex.seqLen == newest.seqLen && isMarker(ex) == newestIsMarker) {
                if (ifMatch(sstNext - n, sstNext - 2 * n, n)) {
                    Outcome outcome = newRepetition(theLevel, n);
                    if (outcome != Outcome::Go) return outcome;
                    found = true;
                } else if (newestIsMarker) {
                    x -= newest.seqLen;
                    n += newest.seqLen;
                }
            } else if (isMarker(ex)) {
                int64_t unit = ex.seqLen;
                if (unit == n && ifMatch(sstNext - n, sstNext - 2 * n - 1, n)) {
                    Outcome outcome = oneMoreCopy(theLevel, n);
                    if (outcome != Outcome::Go) return outcome;
                    found = true;
                } else {
                    x -= unit;
                    n += unit;
                }
            }
        }
        if (!found) return Outcome::Go;
    }
}

// Compares the runs entry by entry: markers must agree in every field, including their copy count,
// and other entries must have equal token runs.
bool kxPatternRecognition::Analysis::ifMatch(int64_t x, int64_t y, int64_t n) {
    for (int64_t k = 1; k <= n; ++k) {
        int64_t a = x + k - 1, b = y + k - 1;
        if (!intact(a) || !intact(b)) return false;
        const SST& ea = E(a);
        const SST& eb = E(b);
        if (isMarker(ea)) {
            // A marker never comes before its unit.
            if (k <= ea.seqLen) return false;
            if (ea.seqID != eb.seqID || ea.seqLen != eb.seqLen || ea.pos != eb.pos || ea.n1st != eb.n1st ||
                ea.nNth != eb.nNth)
                return false;
        } else {
            if (isMarker(eb) || ea.seqLen != eb.seqLen || !ifSameSeq(ea.pos, eb.pos, ea.seqLen)) return false;
        }
    }
    return true;
}

// pos values are byte offsets in eSeg, hence halved; runs reaching past the buffer never match.
bool kxPatternRecognition::Analysis::ifSameSeq(uint32_t p1, uint32_t p2, uint32_t theLength) const {
    size_t i1 = p1 / 2, i2 = p2 / 2;
    if (i1 + theLength > eSeg.size() || i2 + theLength > eSeg.size()) return false;
    // Both runs lie within the segment (above), so the offsets fit.
    auto at = [this](size_t i) { return eSeg.begin() + static_cast<std::ptrdiff_t>(i); };
    return std::equal(at(i1), at(i1 + theLength), at(i2));
}

// The newest entry, or the last entry before it that is not a marker.
int64_t kxPatternRecognition::Analysis::lastNonMarker() {
    int64_t m = sstNext - 1;
    while (m > 0 && isMarker(E(m))) --m;
    return m;
}

// The last n entries repeat the n before them.
kxPatternRecognition::Analysis::Outcome kxPatternRecognition::Analysis::newRepetition(uint32_t theLevel, int64_t n) {
    if (r._nRepDefs >= kMaxDefinitions) {
        r.cleanRepTab();
        if (r._nRepDefs >= kMaxDefinitions) {
            r.CoalesceExits(*source);
            return Outcome::Overflow;
        }
    }
    // ifMatch found both runs equal, so the first copy's entries take the second copy's token
    // positions.
    for (int64_t y = sstNext - 2 * n; y < sstNext - n; ++y)
        if (!isMarker(E(y))) E(y).pos = E(y + n).pos;
    int64_t m = lastNonMarker();
    // Hides the second copy, from its first event through the end of its last entry that is not a
    // marker.
    if (E(sstNext - n).n1st <= E(m).nNth) r._bv->BVresetN(E(sstNext - n).n1st, E(m).nNth);
    // Entry m - n is m's counterpart in the first copy, so its end is where the definition ends.
    hold.setEventNumber(E(m - n).nNth);
    if (!r.defRepSeq(E(sstNext - 2 * n).n1st, hold.getEventNumber())) {
        r.CoalesceExits(*source);
        return Outcome::Failed;
    }
    // The second copy is replaced by a marker with seqLen n; n1st 0 is what makes it count as a
    // marker.
    sstNext -= n;
    E(sstNext) = SST{kMarkerId, uint16_t(n), 2, 0, 0};
    ++sstNext;
    levels[theLevel].sstNext = sstNext;
    return Outcome::Go;
}

// The last n entries repeat the unit in front of the marker before them.
kxPatternRecognition::Analysis::Outcome kxPatternRecognition::Analysis::oneMoreCopy(uint32_t theLevel, int64_t n) {
    E(sstNext - n - 1).pos += 1;
    for (int64_t y = sstNext - 2 * n - 1; y < sstNext - n - 1; ++y)
        if (!isMarker(E(y))) E(y).pos = E(y + n + 1).pos;
    int64_t m = lastNonMarker();
    if (E(sstNext - n).n1st <= E(m).nNth) r._bv->BVresetN(E(sstNext - n).n1st, E(m).nNth);
    hold.setEventNumber(E(m - n - 1).nNth);
    // The definition is found by the first copy's start and end, which are unchanged since it was
    // made.
    if (!r.incRepSeq(E(sstNext - 2 * n - 1).n1st, hold.getEventNumber())) {
        r.CoalesceExits(*source);
        return Outcome::Failed;
    }
    // Drops the new copy and keeps the marker as the newest entry.
    sstNext -= n;
    levels[theLevel].sstNext = sstNext;
    return Outcome::Go;
}

// ---- the recognizer -------------------------------------------------------------------

kxPatternRecognition::kxPatternRecognition() = default;
kxPatternRecognition::~kxPatternRecognition() = default;

// Owned objects are deep-copied, so the two recognizers never share the bit vector or the pattern
// event.
kxPatternRecognition::kxPatternRecognition(const kxPatternRecognition& theOther)
    : _active(theOther._active),
      _analysed(theOther._analysed),
      _patternEvent(theOther._patternEvent ? std::make_unique<kxPatternEvent>(*theOther._patternEvent) : nullptr),
      _bv(theOther._bv ? std::make_unique<kxBitVec>(*theOther._bv) : nullptr),
      _nVEvents(theOther._nVEvents),
      _ptrRepDef(theOther._ptrRepDef),
      _nRepDefs(theOther._nRepDefs),
      _maxRepDefNest(theOther._maxRepDefNest),
      _maxRepeats(theOther._maxRepeats),
      _csrRepNext(theOther._csrRepNext),
      _minRepVEvent(theOther._minRepVEvent),
      _maxRepVEvent(theOther._maxRepVEvent),
      _coalescedExitsStack(theOther._coalescedExitsStack) {}

// Copy and swap: when the copy throws, this object is unchanged.
kxPatternRecognition& kxPatternRecognition::operator=(const kxPatternRecognition& theOther) {
    if (this != &theOther) {
        kxPatternRecognition copy(theOther);
        std::swap(_active, copy._active);
        std::swap(_analysed, copy._analysed);
        std::swap(_patternEvent, copy._patternEvent);
        std::swap(_bv, copy._bv);
        std::swap(_nVEvents, copy._nVEvents);
        std::swap(_ptrRepDef, copy._ptrRepDef);
        std::swap(_nRepDefs, copy._nRepDefs);
        std::swap(_maxRepDefNest, copy._maxRepDefNest);
        std::swap(_maxRepeats, copy._maxRepeats);
        std::swap(_csrRepNext, copy._csrRepNext);
        std::swap(_minRepVEvent, copy._minRepVEvent);
        std::swap(_maxRepVEvent, copy._maxRepVEvent);
        std::swap(_coalescedExitsStack, copy._coalescedExitsStack);
    }
    return *this;
}

// Runs once per object. It returns 0 without analysing when more than one thread is shown, there
// are no events or an allocation fails. Afterwards the table holds visible numbers, and _nVEvents,
// the deepest nesting and the most repetitions are known.
int kxPatternRecognition::initializePatterns(kxPatternEventSource& theSource, uint32_t theNumberOfEvents,
                                             int32_t theThreadsShown) {
    KX_ASSERT_STATE(!_analysed);
    if (theThreadsShown > 1 || theNumberOfEvents == 0) return 0;
    std::unique_ptr<Analysis> analysis;
    try {
        _ptrRepDef.assign(kTokenBufferBytes, 0);
        // The bit vector has one bit per event number including 0; the cap keeps the + 1 from
        // wrapping.
        _bv = std::make_unique<kxBitVec>(std::min(theNumberOfEvents, 0xFFFFFFFEu) + 1);
        analysis = std::make_unique<Analysis>(*this);
    } catch (const std::bad_alloc&) {
        _ptrRepDef.clear();
        _ptrRepDef.shrink_to_fit();
        _bv.reset();
        return 0;
    }
    _analysed = true;
    _nRepDefs = 0;
    // Every event starts visible; the pass then clears the hidden ones.
    _bv->BVsetN(0, _bv->getNBits() - 1);
    int result = analysis->run(theSource);
    analysis.reset();

    fixRepTab();
    _nVEvents = int32_t(_bv->BVcount(0, _bv->getNBits() - 1));
    _maxRepDefNest = MaxRepNest(uint32_t(_nVEvents - 1), 0, &_maxRepeats);
    _active = true;
    if (_nRepDefs == 0) freeTable();
    return result;
}

void kxPatternRecognition::freeTable() {
    _ptrRepDef.clear();
    _ptrRepDef.shrink_to_fit();
    _nRepDefs = 0;
    _csrRepNext = -1;
}

// The early break needs the exits ascending, the order in which the pass pushes them.
bool kxPatternRecognition::accepts(uint32_t theEventNumber) const {
    if (!_bv || _bv->BVbit(theEventNumber)) return true;
    for (uint32_t exit : _coalescedExitsStack) {
        if (exit == theEventNumber) return true;
        if (exit > theEventNumber) break;
    }
    return false;
}

// Unlike accepts, numbers beyond the bit vector count as visible.
bool kxPatternRecognition::isVisible(uint32_t theEventNumber) const {
    return !_bv || theEventNumber >= _bv->getNBits() || _bv->BVbit(theEventNumber);
}

kxPatternRecognition::Definition kxPatternRecognition::definition(uint32_t theIndex) const {
    KX_ASSERT_PARAMETER(theIndex < _nRepDefs);
    Definition d;
    kxRepDef::GetRepTab(entry(theIndex), &d.n1st, &d.nNth, &d.nReps);
    return d;
}

// Bisects the table (n1st ascending, nNth descending) for a key.  With
// stopAtEqual it stops at the first entry it meets with the key; otherwise
// equal keys count as before the key, so it ends at the insertion point
// after them.
kxPatternRecognition::TablePosition kxPatternRecognition::searchRepTab(uint32_t n1st, uint32_t nNth,
                                                                       bool stopAtEqual) const {
    // Example: keys (3,9), (3,4), (7,7) and a search for (3,4) without stopAtEqual ends at 2,
    // after the equal key.
    uint32_t low = 0, high = _nRepDefs;
    while (low < high) {
        uint32_t mid = low + (high - low) / 2;
        Definition d = definition(mid);
        const bool equal = d.n1st == n1st && d.nNth == nNth;
        if (equal && stopAtEqual) return {mid, true};
        const bool before = d.n1st < n1st || (d.n1st == n1st && d.nNth > nNth) || equal;
        if (before)
            low = mid + 1;
        else
            high = mid;
    }
    return {low, false};
}

// Insertion point in table order; equal keys go after.
uint32_t kxPatternRecognition::GERepTab(uint32_t n1st, uint32_t nNth) const {
    return searchRepTab(n1st, nNth, false).index;
}

// An entry with the key, or -1.
int64_t kxPatternRecognition::EQRepTab(uint32_t n1st, uint32_t nNth) const {
    const TablePosition at = searchRepTab(n1st, nNth, true);
    return at.found ? int64_t{at.index} : -1;
}

bool kxPatternRecognition::defRepSeq(uint32_t n1st, uint32_t nNth) {
    if (_nRepDefs >= kMaxDefinitions) return false;
    uint32_t at = GERepTab(n1st, nNth);
    uint8_t* p = entry(at);
    // Entries from the insertion point on move up one slot to keep the table sorted.
    std::memmove(p + kxRepDef::kSize, p, size_t(_nRepDefs - at) * kxRepDef::kSize);
    kxRepDef::SetRepTab(p, n1st, nNth, 2);
    ++_nRepDefs;
    return true;
}

bool kxPatternRecognition::incRepSeq(uint32_t n1st, uint32_t nNth) {
    int64_t at = EQRepTab(n1st, nNth);
    // A missing definition counts as success only when the table is full; otherwise the pass
    // fails.
    if (at < 0) return _nRepDefs >= kMaxDefinitions;
    // The count stays at kMaxRepetitions and the pass ends instead of growing it.
    if (definition(uint32_t(at)).nReps >= kxRepDef::kMaxRepetitions) return false;
    kxRepDef::IncRepTab(entry(uint32_t(at)));
    return true;
}

// Compacts in place and keeps the order, so the table stays sorted.
void kxPatternRecognition::cleanRepTab() {
    uint32_t kept = 0;
    for (uint32_t i = 0; i < _nRepDefs; ++i) {
        if (_bv->BVbit(definition(i).n1st)) {
            if (kept != i) std::memcpy(entry(kept), entry(i), kxRepDef::kSize);
            ++kept;
        }
    }
    _nRepDefs = kept;
}

// Rewrites each definition with visible numbers, the count of set bits up to the event minus one,
// and drops those whose first event is hidden. Example: 100 bits give 25 segments of 4; with bits
// 0, 1 and 3 set in the first segment, event 3 becomes visible number 2.
void kxPatternRecognition::fixRepTab() {
    // Running totals of on bits before each of 32 segments, so that each
    // conversion counts within one segment only.
    const uint64_t nBits = _bv->getNBits();
    uint64_t nPer = (nBits + 31) / 32;
    std::vector<uint64_t> before;
    if (nPer <= 1) {
        nPer = nBits;
        before.push_back(0);
    } else {
        uint64_t total = 0;
        for (uint64_t start = 0; start < nBits; start += nPer) {
            before.push_back(total);
            total += _bv->BVcount(start, std::min(start + nPer, nBits) - 1);
        }
    }
    auto visibleNumber = [&](uint32_t e) -> uint32_t {
        uint64_t segment = e / nPer;
        return uint32_t(before[segment] + _bv->BVcount(segment * nPer, e) - 1);
    };
    uint32_t kept = 0;
    for (uint32_t i = 0; i < _nRepDefs; ++i) {
        Definition d = definition(i);
        if (!_bv->BVbit(d.n1st)) continue;
        // An end past the last bit is counted up to the last bit.
        kxRepDef::SetRepTab(entry(kept), visibleNumber(d.n1st), visibleNumber(std::min<uint64_t>(d.nNth, nBits - 1)),
                            d.nReps);
        ++kept;
    }
    _nRepDefs = kept;
}

// Scans the whole source again, hiding skipped numbers and each return directly after a return of
// the same thread. Unlike ret it checks the thread but does not record the exits on the stack.
void kxPatternRecognition::CoalesceExits(kxPatternEventSource& theSource) {
    kxHoldEvent remembered(kxHoldEvent::EventType::NoType);
    uint32_t lastNumber = 0;
    kxPatternSourceEvent ev;
    for (bool ok = theSource.first(ev); ok; ok = theSource.next(ev)) {
        kxPatternEventType type = ev._eventType;
        if (type != kxPatternEventType::FunctionCall && type != kxPatternEventType::FunctionReturn &&
            type != kxPatternEventType::UserEvent)
            continue;
        uint32_t n = ev._eventNumber;
        if (n == 0) continue;
        if (n > lastNumber + 1) _bv->BVresetN(lastNumber + 1, n - 1);
        lastNumber = std::max(lastNumber, n);
        if (type == kxPatternEventType::FunctionReturn &&
            remembered.getEventType() == kxPatternEventType::FunctionReturn &&
            remembered.getThreadNumber() == ev._threadNumber) {
            _bv->BVreset(n);
            continue;
        }
        remembered.setEventType(type);
        remembered.setEventNumber(n);
        remembered.setThreadNumber(ev._threadNumber);
    }
}

// Keeps a stack of open definition ends, starting with theEndNum; a definition pops the ends it
// starts at or after. The scan stops at the first definition at or past theEndNum with nothing
// open. It returns the deepest stack above the base and, through theMaxReps, the most repetitions
// seen.
uint32_t kxPatternRecognition::MaxRepNest(uint32_t theEndNum, uint32_t theFrom, uint32_t* theMaxReps) const {
    std::vector<uint32_t> open{theEndNum};
    uint32_t deepest = 0;
    uint32_t maxReps = 0;
    for (uint32_t i = theFrom; i < _nRepDefs; ++i) {
        Definition d = definition(i);
        while (open.size() > 1 && open.back() <= d.n1st) open.pop_back();
        if (open.size() == 1 && theEndNum <= d.n1st) break;
        open.push_back(d.nNth);
        deepest = std::max(deepest, uint32_t(open.size() - 1));
        maxReps = std::max(maxReps, d.nReps);
    }
    if (theMaxReps) *theMaxReps = maxReps;
    return deepest;
}

int64_t kxPatternRecognition::lstRepFor(uint32_t theFrom) const {
    for (uint32_t i = theFrom; i < _nRepDefs; ++i) {
        Definition d = definition(i);
        // The table is sorted by n1st, so no later definition can start inside the range.
        if (d.n1st > _maxRepVEvent) return -1;
        if (d.nNth >= _minRepVEvent) return i;
    }
    return -1;
}

// Maps a visible number back to the real event through the bit vector, then extends it over
// coalesced exits that follow directly. Example: real 40 with exits 41 and 42 gives 42. It returns
// 0xFFFFFFFF when there is no mapping.
uint32_t kxPatternRecognition::calculateRealLastEvent(uint32_t theVisibleEvent) const {
    if (!_bv) return 0xFFFFFFFFu;
    int64_t e = _bv->BVnextNth(0, theVisibleEvent);
    if (e < 0) return 0xFFFFFFFFu;
    for (uint32_t exit : _coalescedExitsStack) {
        if (exit == e + 1)
            e = exit;
        else if (exit > e + 1)
            break;
    }
    return uint32_t(e);
}

// Fills the pattern from the next definition that overlaps the search range and moves the cursor
// past it. Its nesting is measured over the definitions after it that start before its end.
bool kxPatternRecognition::getNextPatternRepetition(kxPatternEvent& thePattern) {
    if (_csrRepNext < 0) return false;
    int64_t at = lstRepFor(uint32_t(_csrRepNext));
    if (at < 0) {
        _csrRepNext = -1;
        return false;
    }
    Definition d = definition(uint32_t(at));
    thePattern.setVirtualFirstEvent(d.n1st);
    thePattern.setVirtualLastEvent(d.nNth);
    thePattern.setNumOfRepetitions(d.nReps);
    _csrRepNext = at + 1;
    uint32_t maxReps = 0;
    thePattern.setMaxNumOfRepeatNesting(uint16_t(MaxRepNest(d.nNth, uint32_t(at + 1), &maxReps)));
    thePattern.setMaxNumOfRepetitions(maxReps);
    thePattern.setRealFirstEvent(uint32_t(_bv->BVnextNth(0, d.n1st)));
    thePattern.setRealLastEvent(calculateRealLastEvent(d.nNth));
    return true;
}

namespace {
// Larger values are cut to the 32-bit maximum.
uint32_t clampTo32(unsigned long theValue) { return theValue > 0xFFFFFFFFul ? 0xFFFFFFFFu : uint32_t(theValue); }
}  // namespace

// When the recognizer is not active the current pattern event is returned unchanged and may be
// null. Otherwise the search restarts from the first definition, and the event is freed when
// nothing overlaps.
kxPatternEvent* kxPatternRecognition::patternSeekFor(unsigned long theLow, unsigned long theHigh) {
    if (!_active) return _patternEvent.get();
    if (!_patternEvent) _patternEvent = std::make_unique<kxPatternEvent>();
    _minRepVEvent = clampTo32(theLow);
    _maxRepVEvent = clampTo32(theHigh);
    _csrRepNext = _nRepDefs > 0 ? 0 : -1;
    if (!getNextPatternRepetition(*_patternEvent)) {
        _patternEvent.reset();
        return nullptr;
    }
    return _patternEvent.get();
}

// Returns null and frees the event once the definitions are used up or before any seek.
kxPatternEvent* kxPatternRecognition::nextPattern() {
    if (!_patternEvent) return nullptr;
    if (!getNextPatternRepetition(*_patternEvent)) {
        _patternEvent.reset();
        return nullptr;
    }
    return _patternEvent.get();
}
