// Texts of the trace in XML documents.  The traced programs' names are bytes
// of Windows-1252 (kxcodepage.hpp); a document is UTF-8.
#pragma once

#include <string>
#include <string_view>

class kxXmlText {
public:
    enum TPlace : unsigned char {
        kAttribute,      // a value between quotes
        kCharacterData,  // the text of an element
    };
    // The bytes as UTF-8 XML text: "&", "<", ">", '"' and "'" as entities; a
    // carriage return as "&#13;" (a parser would read a line feed); tab and
    // line feed as "&#9;" and "&#10;" in an attribute (whose normalisation
    // would make blanks of them) and as they are in character data; every
    // other control character, which XML 1.0 does not allow, as U+FFFD.
    static std::string escaped(std::string_view bytes, TPlace place);
};
