/*
 * Writes a picojson value as compact JSON text into one growing string. append() picks the form by
 * the value's type and calls itself for members and elements, while appendString() quotes and
 * escapes both strings and member names. Object members come out in the order of picojson's map,
 * sorted by name, so equal values give equal text.
 */
#include "base/json.h"

#include <cstdio>

namespace base {

namespace {

// A string as picojson writes it: quotes, the escapes it uses (the solidus
// included), and \u00XX for the other control characters and DEL.
void appendString(const std::string& text, std::string& out) {
    out += '"';
    for (char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '/': out += "\\/"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative
            // and count as control characters. As unsigned they pass through unchanged.
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c & 0xff));
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

// Recurses once per nesting level without a limit of its own, so the depth of the value bounds the
// stack used.
void append(const picojson::value& value, std::string& out) {
    if (value.is<std::string>()) {
        appendString(value.get<std::string>(), out);
    } else if (value.is<picojson::object>()) {
        out += '{';
        const char* separator = "";
        for (const auto& [name, member] : value.get<picojson::object>()) {
            out += separator;
            appendString(name, out);
            out += ':';
            append(member, out);
            separator = ",";
        }
        out += '}';
    } else if (value.is<picojson::array>()) {
        out += '[';
        const char* separator = "";
        for (const auto& element : value.get<picojson::array>()) {
            out += separator;
            append(element, out);
            separator = ",";
        }
        out += ']';
    } else if (value.is<bool>()) {
        out += value.get<bool>() ? "true" : "false";
    } else if (value.is<std::int64_t>()) {
        out += std::to_string(value.get<std::int64_t>());
    } else if (value.is<double>()) {
        // Finite: picojson refuses the others. Enough digits to read back the same double.
        char number[32];
        std::snprintf(number, sizeof number, "%.17g", value.get<double>());
        out += number;
    } else {
        out += "null";
    }
}

}  // namespace

std::string jsonText(const picojson::value& value) {
    std::string out;
    append(value, out);
    return out;
}

}  // namespace base
