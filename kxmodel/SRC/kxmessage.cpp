/*
 * Builds message texts from numbered strings of a resource library, replaces the &1 to &4
 * variables with inserts, and writes messages to the log. The library is opened on first use,
 * trying kxres, then the application, then an empty library. Each message fixes its text when it
 * is constructed.
 */
#include "kxmessage.hpp"

#include <clocale>
#include <memory>

#include "kxdebug.hpp"
#include "kxintmath.hpp"
#include "platform/system_error.hpp"

namespace {
std::unique_ptr<platform::ResourceLibrary>& loadedLibrary() {
    static std::unique_ptr<platform::ResourceLibrary> library;
    return library;
}

// A library that serves nothing: the last resort when neither kxres nor the
// application can be opened, so that the "Cannot get message" text appears.
class EmptyLibrary : public platform::ResourceLibrary {
public:
    std::optional<std::string> loadString(uint32_t) const override { return std::nullopt; }
    std::string name() const override { return "application"; }
};

// The search resumes after the inserted text, so a replacement that contains from is never
// replaced again.
void changeAll(std::string& text, const std::string& from, const std::string& to) {
    if (from.empty()) return;
    size_t position = 0;
    while ((position = text.find(from, position)) != std::string::npos) {
        text.replace(position, from.size(), to);
        position += to.size();
    }
}
}  // namespace

// The library is kept until resetResourceLibrary; the next call then opens it again and sets the
// locale again.
platform::ResourceLibrary& resourceLibrary() {
    auto& library = loadedLibrary();
    if (!library) {
        // The C library follows the user's settings from now on.  Numbers in
        // messages are formatted without the C locale (kxIntegerMath).
        std::setlocale(LC_ALL, "");
        library = platform::resourceLoader().open("kxres");
        if (!library) library = platform::resourceLoader().application();
        if (!library) library = std::make_unique<EmptyLibrary>();
    }
    return *library;
}

void resetResourceLibrary() { loadedLibrary().reset(); }

// ---------------------------------------------------------------------------
// kxMessage

kxMessage::kxMessage(IResourceId id, std::vector<std::string> inserts, int)
    : _resourceId(id), _messageInserts(std::move(inserts)) {
    // The text is fixed here, so later changes to the library do not alter it.
    _messageText = messageText();
}

kxMessage::kxMessage(IResourceId id) : kxMessage(id, std::vector<std::string>{}, 0) {}
kxMessage::kxMessage(IResourceId id, const std::string& i1) : kxMessage(id, std::vector<std::string>{i1}, 0) {}
kxMessage::kxMessage(IResourceId id, const std::string& i1, const std::string& i2)
    : kxMessage(id, std::vector<std::string>{i1, i2}, 0) {}
kxMessage::kxMessage(IResourceId id, const std::string& i1, const std::string& i2, const std::string& i3)
    : kxMessage(id, std::vector<std::string>{i1, i2, i3}, 0) {}
kxMessage::kxMessage(IResourceId id, const std::string& i1, const std::string& i2, const std::string& i3,
                     const std::string& i4)
    : kxMessage(id, std::vector<std::string>{i1, i2, i3, i4}, 0) {}

kxMessage::~kxMessage() = default;

std::string kxMessage::messageTextWithVariables() const {
    platform::ResourceLibrary& library = resourceLibrary();
    std::string number = kxIntegerMath::asDecimalString(_resourceId);
    // The lookup tries the message itself, then the missing-message text with &1 set to the id,
    // then a fixed English text naming the library.
    if (auto text = library.loadString(_resourceId)) return *text;
    if (auto fallback = library.loadString(kMessageMissingMessage)) {
        std::string text = *fallback;
        changeAll(text, "&1", number);
        return text;
    }
    return "Cannot get message '" + number + "' from resource library '" + library.name() + "'.";
}

std::string kxMessage::messageText() const {
    std::string text = messageTextWithVariables();
    // Sequential: text brought in by insert k is searched for later variables.
    for (size_t k = 1; k <= _messageInserts.size(); ++k) {
        std::string variable(1, '&');
        variable += kxIntegerMath::asDecimalString(static_cast<uint64_t>(k));
        changeAll(text, variable, _messageInserts[k - 1]);
    }
    return text;
}

void kxMessage::writeToLog() const { kxDebug::write(_messageText + "\n"); }

// ---------------------------------------------------------------------------
// kxMessageWithSystemMessage

kxMessageWithSystemMessage::kxMessageWithSystemMessage(IResourceId id, const std::string& theSystemMessage)
    : kxMessage(id) {
    // The system message goes on its own line after the message.
    _messageText += "\n" + theSystemMessage;
}

kxMessageWithSystemMessage::kxMessageWithSystemMessage(IResourceId id, const std::string& theSystemMessage,
                                                       const std::string& theMessageInsert1)
    : kxMessage(id, theMessageInsert1) {
    _messageText += "\n" + theSystemMessage;
}

kxMessageWithSystemMessage::~kxMessageWithSystemMessage() = default;

std::string kxMessageWithSystemMessage::systemMessageText(uint32_t theSystemErrorCode) {
    auto text = platform::systemErrorTexts().text(theSystemErrorCode);
    // A missing or empty system text is replaced by a message carrying the error code as its
    // insert.
    if (!text || text->empty())
        return kxMessage(kMessageNoSystemErrorText, kxIntegerMath::asDecimalString(theSystemErrorCode)).asString();
    std::string result = *text;
    while (!result.empty() && result.back() == '\n') result.pop_back();
    while (!result.empty() && result.back() == '\r') result.pop_back();
    // Trailing line breaks are stripped; "text\r\n" loses its "\n" and then its "\r".
    return result;
}
