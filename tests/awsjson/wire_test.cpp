// The error of an answer of the AWS JSON 1.1 protocol, without a network.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "awsjson/wire.h"

namespace {

using awsjson::HttpAnswer;

// 100000 nested arrays: more than picojson's recursion can take.
const std::string deeplyNested = std::string(100000, '[') + std::string(100000, ']');

// An answer (status, header, body) and the error it must become (name, message, retry). The header
// is the second source of the name, and the body is a std::string so that a row can hold the
// generated nested text.
struct ErrorCase {
    const char* label;
    long status;
    const char* header;
    std::string body;
    const char* name;
    const char* message;
    bool retry;
};

// The name comes from __type after its last '#', else from the header before its colon, else it is
// HttpError. A field of the wrong type counts as absent. A named error without a message keeps an
// empty one, while an unnamed one gets a text built from the status. Retrying follows from the
// status (429, 500, 502) or from the name, as with ThrottlingException under 400. Line breaks are
// dropped from names but escaped in messages. The rows copy deeplyNested, which must therefore be
// defined above them to be initialized first.
const std::vector<ErrorCase> errorCases = {
    {"type without prefix", 400, "", R"({"__type":"NotAuthorizedException","message":"Incorrect username or password."})",
     "NotAuthorizedException", "Incorrect username or password.", false},
    {"type with namespace", 400, "", R"({"__type":"com.amazonaws.cognito#TooManyRequestsException","message":"Slow down"})",
     "TooManyRequestsException", "Slow down", true},
    {"type with several '#'", 500, "", R"({"__type":"a#b#InternalErrorException","Message":"Oops"})",
     "InternalErrorException", "Oops", true},
    {"message wins over Message", 400, "", R"({"__type":"X","message":"lower","Message":"upper"})", "X", "lower", false},
    {"no message at all", 400, "", R"({"__type":"InvalidParameterException"})", "InvalidParameterException", "", false},
    {"name from the header only", 400, "UserNotFoundException:http://internal.example/doc", R"({"message":"no such user"})",
     "UserNotFoundException", "no such user", false},
    {"type wins over the header", 400, "Other:x", R"({"__type":"ResourceNotFoundException"})",
     "ResourceNotFoundException", "", false},
    {"header with a body that is not JSON", 400, "ThrottlingException", "<html>busy</html>", "ThrottlingException", "",
     true},
    {"500 not JSON", 500, "", "<html>Internal error</html>", "HttpError",
     "the service answered HTTP 500 and its answer is not JSON", true},
    {"403 not JSON", 403, "", "Forbidden", "HttpError", "the service answered HTTP 403 and its answer is not JSON",
     false},
    {"429 empty", 429, "", "", "HttpError", "the service answered HTTP 429 and its answer is not JSON", true},
    {"JSON without a name", 400, "", R"({"message":"something"})", "HttpError", "something", false},
    {"wrong-typed fields", 400, "", R"({"__type":5,"message":{"a":1},"Message":["b"]})", "HttpError",
     "the service answered HTTP 400", false},
    {"line breaks in the texts", 400, "", R"({"__type":"Bad\nName","message":"two\r\nlines"})", "BadName",
     "two\\x0D\\x0Alines", false},
    {"deeply nested", 502, "", deeplyNested, "HttpError", "the service answered HTTP 502 and its answer is not JSON",
     true},
};

TEST(ErrorFromAnswer, Table) {
    for (const auto& c : errorCases) {
        // The label identifies the row in a failure's output, where the checks below print only
        // the compared values.
        SCOPED_TRACE(c.label);
        const awsjson::Error error = awsjson::errorFromAnswer(HttpAnswer{c.status, c.header, c.body});
        EXPECT_EQ(error.name(), c.name);
        EXPECT_EQ(error.message(), c.message);
        EXPECT_EQ(error.retryable(), c.retry);
        EXPECT_EQ(error.responseCode(), c.status);
    }
}

TEST(ErrorFromAnswer, LongMessagesAreCut) {
    // Plain text, and bytes that each become four once escaped.
    for (const std::string& text : {std::string(100000, 'm'), std::string(100000, '\xe1')}) {
        // The limit must hold after escaping: 100000 bytes of 0xE1 would grow to 400000
        // characters, so a cut made only before escaping could still exceed 600.
        const awsjson::Error error =
            awsjson::errorFromAnswer({400, "", R"({"__type":"X","message":")" + text + "\"}"});
        EXPECT_LT(error.message().size(), 600u);
        // The ending shows that text was left out. A message shorter than three characters would
        // make the subtraction wrap and substr throw, which also fails the test.
        EXPECT_EQ(error.message().substr(error.message().size() - 3), "...");
    }
}

}  // namespace
