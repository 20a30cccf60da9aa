// Parsing of JSON text that comes from outside (service answers, token parts).
//
// picojson parses recursively, so a text nested deep enough would exhaust the
// stack. parseJsonObject() first measures the nesting depth of the text,
// refuses anything deeper than maxJsonDepth, then parses and requires a JSON
// object at the top. It never throws: it returns false and leaves a short
// reason in `why`.
//
// jsonText() writes a value as compact JSON text, as picojson's serialize()
// would, but without its formatting of numbers, which would bring the C math
// library into the program for one function (modf); the JSON the tool sends
// holds strings, objects and, at most, integers.
#pragma once

// picojson includes <iostream> for stream operators this program never uses.
// With libstdc++ that include leaves a static std::ios_base::Init in every
// file, which builds the standard streams and their locale at each start and,
// where the C++ runtime is linked in, brings all of iostreams into the binary.
// Its operators need only the declarations of <istream> and <ostream>, so
// <iostream> is kept out here (its guard is defined around picojson.h alone).
#include <istream>
#include <ostream>
#ifndef _GLIBCXX_IOSTREAM
#define _GLIBCXX_IOSTREAM
#define BASE_JSON_KEPT_IOSTREAM_OUT
#endif
#include <picojson.h>
#ifdef BASE_JSON_KEPT_IOSTREAM_OUT
#undef _GLIBCXX_IOSTREAM
#undef BASE_JSON_KEPT_IOSTREAM_OUT
#endif

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace base {

constexpr std::size_t maxJsonDepth = 64;

std::string jsonText(const picojson::value& value);

// Deepest nesting of arrays and objects in `text`, brackets inside strings not
// counted. Stops counting once `limit` is exceeded.
inline std::size_t jsonDepth(const std::string& text, std::size_t limit = maxJsonDepth) {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > deepest) {
                deepest = depth;
                if (deepest > limit) {
                    break;
                }
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

inline bool parseJsonObject(const std::string& text, picojson::value& out, std::string& why) {
    if (jsonDepth(text) > maxJsonDepth) {
        why = "JSON nested too deeply";
        return false;
    }
    picojson::value value;
    std::string err;
    std::string::const_iterator end;
    try {
        end = picojson::parse(value, text.begin(), text.end(), &err);
    } catch (const std::overflow_error&) {
        // picojson refuses a number beyond the range of a double (1e999) by
        // throwing from the value it builds.
        why = "a number in it is out of range";
        return false;
    }
    if (!err.empty()) {
        why = "not valid JSON";
        return false;
    }
    // Only whitespace may follow the value.
    for (; end != text.end(); ++end) {
        if (*end != ' ' && *end != '\t' && *end != '\n' && *end != '\r') {
            why = "not valid JSON";
            return false;
        }
    }
    if (!value.is<picojson::object>()) {
        why = "not a JSON object";
        return false;
    }
    out = std::move(value);
    return true;
}

}  // namespace base
