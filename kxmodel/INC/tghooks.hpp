// The instructions the generator reads and patches in the traced process,
// and the table of a module's hook symbols.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "tgaddr.hpp"

class tgMachineInstr {
public:
    using TOpcode = uint8_t;
    static constexpr TOpcode kCallNear = 0xE8;
    static constexpr TOpcode kNop = 0x90;
    static constexpr TOpcode kReturnNear = 0xC3;
    static constexpr uint32_t kMaxInstrLength = 8;
    static constexpr uint32_t kSizeOfCallInstr = 5;

    tgMachineInstr() = default;
    // Copies theLength (at most 8) bytes and decodes a near call: its
    // target is the address + 5 + the displacement, modulo 2^32.
    tgMachineInstr(const void* theBytes, uint32_t theLength, tgAddress theAddress);

    bool isCall() const { return _opcode == kCallNear; }
    bool isCallToAddress(tgAddress a) const { return isCall() && _targetAddress == a; }
    bool isReturn() const { return _opcode == kReturnNear; }
    uint32_t length() const { return _length; }
    TOpcode opcode() const { return _opcode; }
    tgAddress instrAddress() const { return _instrAddress; }
    tgAddress targetAddress() const { return _targetAddress; }
    const void* asConstVoidPtr() const { return _instrAsCharArray; }

    // Five NOPs at address 0: what replaces a hook call.
    static const tgMachineInstr& nopCallInstr();

    // Points the call at another (non-zero) target.
    void setTargetAddress(tgAddress theNewTargetAddress);

    // "0x" and each byte in hexadecimal without leading zeros.
    std::string asHexString() const;
    // The hex text, then the mnemonic and the target when known.
    std::string asString() const;

private:
    tgAddress _instrAddress;
    unsigned char _instrAsCharArray[kMaxInstrLength] = {};
    uint32_t _length = 0;
    TOpcode _opcode = 0;
    tgAddress _targetAddress;
};

// Names and addresses of a module's hook symbols; names are case-sensitive
// and the first entry for a name stays.
class tgSymbolTable {
public:
    void add(const std::string& name, tgAddress address) { _symbolTable.emplace(name, address); }
    // 0 when the name is absent.
    tgAddress address(const std::string& name) const;
    bool contains(const std::string& name) const { return _symbolTable.count(name) != 0; }
    uint32_t numberOfElements() const { return static_cast<uint32_t>(_symbolTable.size()); }
    void removeAll() { _symbolTable.clear(); }
    // The title as a box, then a table "Name" / "Address" in name order.
    void dump(const std::string& title) const;

private:
    std::map<std::string, tgAddress> _symbolTable;
};
