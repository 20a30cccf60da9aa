/*
 * Turns an HTTP answer into either a parsed JSON object or an Error, and builds JSON objects of
 * strings. parseBody() yields the root value, from which readString() and member() pick optional
 * members. errorFromAnswer() runs that same path over a failed answer and falls back to the header
 * and the status when the body gives nothing. No state is kept between calls; results come back
 * through out-parameters.
 */
#include "awsjson/wire.h"

#include <map>
#include <utility>

#include "awsjson/retry.h"
#include "base/json.h"
#include "base/text.h"

namespace awsjson {

using Object = picojson::object;

namespace {

// Service texts end up in one diagnostic line; keep them short.
constexpr std::size_t maxMessageLength = 512;
constexpr std::size_t maxNameLength = 128;

// At most `limit` bytes of `text`, not cutting a UTF-8 sequence, with "..."
// when something was cut.
std::string bounded(const std::string& text, std::size_t limit) {
    if (text.size() <= limit) {
        return text;
    }
    std::size_t cut = limit;
    // Bytes of the form 10xxxxxx continue a character, so the cut moves back to a lead byte. With
    // limit 512 and a two-byte character at 511 and 512, the cut becomes 511 and the whole
    // character goes. The dots come on top, so a result can be limit + 3 bytes long.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return text.substr(0, cut) + "...";
}

// An error name is a word: anything but printable ASCII is dropped.
std::string cleanName(const std::string& text) {
    return bounded(base::printableWordOnly(text), maxNameLength);
}

}  // namespace

bool is2xx(long status) {
    return status >= 200 && status < 300;
}

bool readString(const Object& object, const char* key, std::string& out, std::string& why) {
    const auto it = object.find(key);
    if (it == object.end() || it->second.is<picojson::null>()) {
        return true;
    }
    if (!it->second.is<std::string>()) {
        why = std::string(key) + " is not a string";
        return false;
    }
    out = it->second.get<std::string>();
    return true;
}

const picojson::value* member(const Object& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->second.is<picojson::null>()) {
        return nullptr;
    }
    // Points into `object`, so it is valid only while that object lives and keeps the member.
    return &it->second;
}

Error invalidAnswer(const char* operation, const HttpAnswer& answer, const std::string& why) {
    return Error("InvalidResponse",
                 std::string("the service's ") + operation + " answer (HTTP " + std::to_string(answer.status) +
                     ") is not usable: " + why,
                 false, answer.status);
}

picojson::value stringMap(const std::map<std::string, std::string>& values) {
    Object object;
    for (const auto& [name, value] : values) {
        object[name] = picojson::value(value);
    }
    return picojson::value(std::move(object));
}

bool parseBody(const HttpAnswer& answer, picojson::value& root, std::string& why) {
    if (answer.body.empty()) {
        why = "the body is empty";
        return false;
    }
    return base::parseJsonObject(answer.body, root, why);
}

Error errorFromAnswer(const HttpAnswer& answer) {
    std::string name;
    std::string message;
    picojson::value root;
    std::string why;
    const bool json = parseBody(answer, root, why);
    if (json) {
        const auto& object = root.get<Object>();
        std::string type;
        if (readString(object, "__type", type, why)) {
            // Without a '#', rfind() gives npos, and npos + 1 wraps to 0, which keeps the whole
            // text. "a.b#NotFound" gives "NotFound".
            name = cleanName(type.substr(type.rfind('#') + 1));
        }
        // Members of another type than string are passed over.
        std::string lower;
        std::string upper;
        (void)readString(object, "message", lower, why);
        (void)readString(object, "Message", upper, why);
        message = !lower.empty() ? lower : upper;
    }
    if (name.empty()) {
        name = cleanName(answer.errorTypeHeader.substr(0, answer.errorTypeHeader.find(':')));
    }
    // Decided before the "HttpError" fallback below, so the name tested is the one the service
    // sent, or empty; the status alone can still make the error transient.
    const bool transient = isTransientErrorName(name) || answer.status == 429 || answer.status >= 500;
    if (name.empty()) {
        name = "HttpError";
        if (message.empty()) {
            message = "the service answered HTTP " + std::to_string(answer.status) +
                      (json ? "" : " and its answer is not JSON");
        }
    }
    // Cut once it is one line: escaping may make it longer.
    return Error(std::move(name), bounded(base::oneLine(message), maxMessageLength), transient, answer.status);
}

}  // namespace awsjson
