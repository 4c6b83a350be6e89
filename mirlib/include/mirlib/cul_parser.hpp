// Splitting a text into blank-delimited words.
#pragma once

#include <string>

#include "mirlib/list.hpp"

class CUL_Parser {
public:
    virtual void parse(std::string& first, std::string& rest, const std::string& text) = 0;
    virtual void parse(List<std::string*>& words, const std::string& text) = 0;
    virtual ~CUL_Parser();
};

class CUL_Simple_Parser : public CUL_Parser {
public:
    // Appends the first word to first and the words after it, spaced as in
    // text, to rest.  Nothing is cleared first.
    void parse(std::string& first, std::string& rest, const std::string& text) override;
    // Appends a new string for each word, from the last word to the first;
    // the caller owns the strings.
    void parse(List<std::string*>& words, const std::string& text) override;
};
