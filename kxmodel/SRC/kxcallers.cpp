// Caller/callee lists of the summary tables.
#include "kxcallers.hpp"

#include "kxintmath.hpp"
#include "kxmessage.hpp"
#include "kxtrcfil.hpp"
#include "platform/exception.hpp"

// A type other than CALLER or CALLEE adds nothing.
void kxCallerCalleeListNode::addCallerCallee(kxTraceUnitId theId, CCTableType theType) {
    if (theType == CALLER) {
        _callerList.insert(theId);
    } else if (theType == CALLEE) {
        _calleeList.insert(theId);
    }
}

// A null node is ignored. emplace keeps an entry that already exists for the key, so this call
// never overwrites; replaceNode does.
void kxCallerCalleeList::addToCCList(const kxCallerCalleeListNode* theNode) {
    if (theNode != nullptr) {
        _CCList.emplace(theNode->key(), *theNode);
    }
}

// When the id has no node, this throws a recoverable exception that names the id in decimal.
const kxCallerCalleeListNode& kxCallerCalleeList::getCCListNode(kxTraceUnitId theFunctionId) const {
    const auto found = _CCList.find(theFunctionId.traceUnitId());
    if (found == _CCList.end()) {
        KX_THROW(IInvalidParameter(kxMessage(kMessageIdNotInTraceFile, "function",
                                             kxIntegerMath::asDecimalString(uint32_t{theFunctionId.traceUnitId()}))
                                       .messageText(),
                                   kMessageIdNotInTraceFile, IException::recoverable));
    }
    return found->second;
}

// A missing node is created from the trace file's function record, with its class and module ids,
// so the caller always gets a node it can add to.
kxCallerCalleeListNode& kxCallerCalleeList::locateOrAddCCListNode(kxTraceUnitId theFunctionId,
                                                                  const kxTraceFile& theTraceFile) {
    const auto id = theFunctionId.traceUnitId();
    auto found = _CCList.find(id);
    if (found == _CCList.end()) {
        const kxFunction& function = theTraceFile.getFunction(id);
        found =
            _CCList.emplace(id, kxCallerCalleeListNode(theFunctionId, function.getClassId(), function.getModuleId()))
                .first;
    }
    return found->second;
}

// Inserts or overwrites. The address check skips assigning the stored node onto itself when the
// caller passes it back.
void kxCallerCalleeList::replaceNode(const kxCallerCalleeListNode& theNode) {
    auto found = _CCList.find(theNode.key());
    if (found == _CCList.end()) {
        _CCList.emplace(theNode.key(), theNode);
    } else if (&found->second != &theNode) {
        found->second = theNode;
    }
}
