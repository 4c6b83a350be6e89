// Instructions of the traced process and hook symbol tables.
#include "tghooks.hpp"

#include <cstring>

#include "kxdebug.hpp"
#include "kxintmath.hpp"
#include "kxtable.hpp"
#include "platform/bytes.hpp"
#include "platform/exception.hpp"

tgMachineInstr::tgMachineInstr(const void* theBytes, uint32_t theLength, tgAddress theAddress)
    : _instrAddress(theAddress), _length(theLength) {
    // A length above kMaxInstrLength would not fit the fixed instruction buffer.
    KX_ASSERT_PARAMETER(theLength <= kMaxInstrLength);
    if (theLength != 0) std::memcpy(_instrAsCharArray, theBytes, theLength);
    _opcode = _instrAsCharArray[0];
    // For a near call, the four bytes after the opcode hold a displacement counted from the end of
    // the call, so target = address + kSizeOfCallInstr + displacement. The length is then set to
    // kSizeOfCallInstr, whatever length was passed.
    if (_opcode == kCallNear) {
        const uint32_t displacement = platform::bytes::loadU32(_instrAsCharArray + 1);
        _targetAddress = theAddress + (kSizeOfCallInstr + displacement);
        _length = kSizeOfCallInstr;
    }
}

// One shared instance, built on first use: a call-sized run of nops at the null address, written
// over a hook call to switch it off.
const tgMachineInstr& tgMachineInstr::nopCallInstr() {
    static const unsigned char kNopCallInstrBytes[kSizeOfCallInstr] = {kNop, kNop, kNop, kNop, kNop};
    static const tgMachineInstr kNopCallInstr(kNopCallInstrBytes, kSizeOfCallInstr, tgAddress());
    return kNopCallInstr;
}

void tgMachineInstr::setTargetAddress(tgAddress theNewTargetAddress) {
    if (!(isCall() && theNewTargetAddress != tgAddress()))
        KX_THROW(IInvalidRequest(IException::assertionText("this->isCall() && (theNewTargetAddress != NULL)"), 0,
                                 IException::recoverable));
    // Reverses the constructor's computation by storing the displacement relative to the end of
    // the call, so the instruction address must already be the final one.
    uint32_t displacement = theNewTargetAddress - (_instrAddress + kSizeOfCallInstr);
    platform::bytes::storeU32(_instrAsCharArray + 1, displacement);
    _targetAddress = theNewTargetAddress;
}

std::string tgMachineInstr::asHexString() const {
    std::string text = "0x";
    static const char kDigits[] = "0123456789ABCDEF";
    for (uint32_t k = 0; k < _length; ++k) {
        unsigned char byte = _instrAsCharArray[k];
        if (byte >= 16) text += kDigits[byte >> 4];
        text += kDigits[byte & 0xF];
    }
    return text;
}

std::string tgMachineInstr::asString() const {
    std::string text = asHexString();
    const char* mnemonic = _opcode == kCallNear     ? "call [near]"
                           : _opcode == kNop        ? "nop"
                           : _opcode == kReturnNear ? "ret [near]"
                                                    : nullptr;
    if (mnemonic != nullptr) {
        text += " (";
        text += mnemonic;
        // The arrow and target are added only for a non-null target.
        if (_targetAddress != tgAddress()) text += " --> " + _targetAddress.asString();
        text += ")";
    }
    return text;
}

tgAddress tgSymbolTable::address(const std::string& name) const {
    auto it = _symbolTable.find(name);
    // An unknown name gives the null address, so callers that must tell this apart from a real
    // entry check contains first.
    return it == _symbolTable.end() ? tgAddress() : it->second;
}

// Writes a boxed title and then one Name/Address row per entry.
void tgSymbolTable::dump(const std::string& title) const {
    kxDebug::writeBox(title.c_str());
    kxTableFormat format(1);
    format.add(kxColumnFormat("Name", 42));
    format.add(kxColumnFormat("Address", 10));
    kxTableWriter writer(format);
    writer.writeHeading();
    for (const auto& entry : _symbolTable) {
        writer.setNextColumn(entry.first).setNextColumn(entry.second.asString());
        writer.writeRow();
    }
}
