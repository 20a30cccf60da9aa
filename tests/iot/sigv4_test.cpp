// SigV4 against AWS's published examples. Each expected value below is the
// one AWS publishes, and botocore 1.29 (Debian 12) computes the same from the
// same inputs.
#include <gtest/gtest.h>

#include "iot/sigv4.h"

#include <string>

namespace {

using iot::Header;
using iot::QueryParameter;
using iot::Request;

// The signature-test suite's credentials and time (aws-sig-v4-test-suite).
const std::string suiteSecret = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
const std::string suiteDate = "20150830T123600Z";

std::string headerSignature(const Request& request, const std::string& region, const std::string& service) {
    const auto scope = iot::credentialScope(suiteDate.substr(0, 8), region, service);
    const auto key = iot::signingKey(suiteSecret, suiteDate.substr(0, 8), region, service);
    return iot::signature(key, iot::stringToSign(suiteDate, scope, iot::canonicalRequest(request)));
}

TEST(SigV4, SigningKeyOfTheDerivationExample) {
    // "Examples of how to derive a signing key for Signature Version 4".
    EXPECT_EQ(iot::hexText(iot::signingKey(suiteSecret, "20120215", "us-east-1", "iam")),
              "f4780e2d9f65fa895f9c67b32ce1baf0b0d8a43505a000a1a9e090d414db404d");
}

TEST(SigV4, TestSuiteGetRequests) {
    struct Case {
        const char* name;
        Request request;
        const char* signature;
    };
    const std::vector<Header> headers{{"Host", "example.amazonaws.com"}, {"X-Amz-Date", suiteDate}};
    const Case cases[] = {
        {"get-vanilla", {"GET", "/", {}, headers, iot::emptyPayloadHash()},
         "5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31"},
        // The parameters out of order: the canonical query sorts them.
        {"get-vanilla-query-order-key-case",
         {"GET", "/", {{"Param2", "value2"}, {"Param1", "value1"}}, headers, iot::emptyPayloadHash()},
         "b97d918cfa904a5beff61c982a1b6f458b799221646efd99d3219ec94cdf2500"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(headerSignature(c.request, "us-east-1", "service"), c.signature) << c.name;
    }
}

TEST(SigV4, IamListUsersExample) {
    // "Create a canonical request for Signature Version 4" and the steps after it.
    const Request request{"GET",
                          "/",
                          {{"Version", "2010-05-08"}, {"Action", "ListUsers"}},
                          {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"},
                           {"Host", "iam.amazonaws.com"},
                           {"X-Amz-Date", suiteDate}},
                          iot::emptyPayloadHash()};
    const auto canonical = iot::canonicalRequest(request);
    EXPECT_EQ(canonical,
              "GET\n/\nAction=ListUsers&Version=2010-05-08\n"
              "content-type:application/x-www-form-urlencoded; charset=utf-8\nhost:iam.amazonaws.com\n"
              "x-amz-date:20150830T123600Z\n\ncontent-type;host;x-amz-date\n"
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(iot::stringToSign(suiteDate, "20150830/us-east-1/iam/aws4_request", canonical),
              "AWS4-HMAC-SHA256\n20150830T123600Z\n20150830/us-east-1/iam/aws4_request\n"
              "f536975d06c0309214f805bb90ccff089219ecd68b2577efef23edd43b7e1a59");
    EXPECT_EQ(headerSignature(request, "us-east-1", "iam"),
              "5d672d79c15b13162d9279b0855cfba6789a8edb4c82c400e06b5924a6f2b5d7");
}

TEST(SigV4, PresignedUrlExampleOfS3) {
    // "Authenticating Requests: Using Query Parameters (AWS Signature Version 4)":
    // GET examplebucket/test.txt, valid for a day from 2013-05-24 00:00:00 UTC.
    const Request request{"GET", "/test.txt", {}, {{"host", "examplebucket.s3.amazonaws.com"}}, "UNSIGNED-PAYLOAD"};
    const std::string keyId = "AKIAIOSFODNN7EXAMPLE";
    const std::string secret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
    EXPECT_EQ(iot::presignedQuery(request, {keyId, secret}, {"us-east-1", "s3", 1369353600, 86400}),
              "X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=AKIAIOSFODNN7EXAMPLE%2F20130524%2Fus-east-1%2Fs3%2F"
              "aws4_request&X-Amz-Date=20130524T000000Z&X-Amz-Expires=86400&X-Amz-SignedHeaders=host"
              "&X-Amz-Signature=aeeed9bbccd4d02ee5c0109b86d86835f995330da4c265957d157751f604d404");
}

TEST(SigV4, PercentEncodingKeepsOnlyTheUnreserved) {
    struct Case {
        std::string in;
        bool keepSlash;
        const char* out;
    };
    const Case cases[] = {
        {"AZaz09-_.~", false, "AZaz09-_.~"},
        {"a+b/c=d", false, "a%2Bb%2Fc%3Dd"},
        {"/a b/", true, "/a%20b/"},
        {"%*!'()", false, "%25%2A%21%27%28%29"},
        {std::string("\xc3\xa9\x00\xff", 4), false, "%C3%A9%00%FF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(iot::uriEncode(c.in, c.keepSlash), c.out) << c.in;
    }
}

TEST(SigV4, CanonicalQuerySortsEncodedNamesThenValues) {
    // Sorted after encoding: "%2B" (0x25) before "A" and "a"; equal names by value.
    EXPECT_EQ(iot::canonicalQueryString({{"b", "2"}, {"a", "z"}, {"+", ""}, {"a", "y"}, {"B", "~"}}),
              "%2B=&B=~&a=y&a=z&b=2");
}

TEST(SigV4, HeaderValuesTrimmedAndNamesLowered) {
    const Request request{"GET", "/", {}, {{"X-B", "  one   two  "}, {"Host", "h"}}, "p"};
    EXPECT_EQ(iot::canonicalRequest(request), "GET\n/\n\nhost:h\nx-b:one two\n\nhost;x-b\np");
}

TEST(SigV4, AmzDate) {
    EXPECT_EQ(iot::amzDate(0), "19700101T000000Z");
    EXPECT_EQ(iot::amzDate(1440938160), "20150830T123600Z");
    // Past 2038 on every platform.
    EXPECT_EQ(iot::amzDate(4102444799), "20991231T235959Z");
}

}  // namespace
