// Numbered messages of the resource library kxres, with &1-style inserts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/resources.hpp"

using IResourceId = uint32_t;

// The number of every message of the catalogue, named after what the
// message says (kMessageThreadsNotTraced = 24203): one constant per row of
// kxres/messages/*.def.  Code names a message only by its constant.
#include "message_numbers.h"

class kxMessage {
public:
    enum TSeverity { kInformational = 0, kWarning = 1, kError = 2 };

    explicit kxMessage(IResourceId id);
    kxMessage(IResourceId id, const std::string& insert1);
    kxMessage(IResourceId id, const std::string& insert1, const std::string& insert2);
    kxMessage(IResourceId id, const std::string& insert1, const std::string& insert2, const std::string& insert3);
    kxMessage(IResourceId id, const std::string& insert1, const std::string& insert2, const std::string& insert3,
              const std::string& insert4);
    virtual ~kxMessage();

    std::string asString() const { return _messageText; }
    // The text with the inserts put in.
    std::string messageText() const;
    // The raw text with its &k variables, or a fallback text.
    std::string messageTextWithVariables() const;
    // Writes the text and one newline to the log.
    void writeToLog() const;

    IResourceId resourceId() const { return _resourceId; }

protected:
    kxMessage(IResourceId id, std::vector<std::string> inserts, int);
    std::string _messageText;

private:
    IResourceId _resourceId;
    std::vector<std::string> _messageInserts;
};

class kxMessageWithSystemMessage : public kxMessage {
public:
    // The text of id without inserts, a newline, then theSystemMessage.
    kxMessageWithSystemMessage(IResourceId id, const std::string& theSystemMessage);
    // The same with &1 = theMessageInsert1.
    kxMessageWithSystemMessage(IResourceId id, const std::string& theSystemMessage,
                               const std::string& theMessageInsert1);
    ~kxMessageWithSystemMessage() override;

    // The system's text for an error code, without trailing line ends;
    // message 31802 when the system has none.
    static std::string systemMessageText(uint32_t theSystemErrorCode);
};

// The resource library that serves message texts: kxres, or the running
// application's resources when kxres cannot be loaded.  Loaded by the first
// message of the process.
platform::ResourceLibrary& resourceLibrary();

// Test seam: forget the loaded library, so that the next message loads it
// again through the (possibly replaced) platform resource loader.
void resetResourceLibrary();
