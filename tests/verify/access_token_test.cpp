// verifyToken with keys that cannot be used: the line that says why comes
// between the "PUBLIC KEY: " line and the usual failure lines, and nothing
// blocks on a key file that is no regular file. Every case fails before the
// clock is read, so /tmp/GMTOffset plays no part.
#include "verify/access_token.h"

#include "stream_capture.h"
#include "token_maker.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

namespace {

const std::string region = "eu-west-1";
const std::string pool = "Pool1";

// A directory of the test's own holding a key file, a FIFO, a directory and a
// file just over the size limit.
class KeyFiles : public testing::Test {
protected:
    const std::string dir = testing::TempDir() + "cogauth_key_files_" + std::to_string(::getpid());
    const std::string set = dir + "/jwks.json";
    const std::string fifo = dir + "/fifo";
    const std::string folder = dir + "/folder";
    const std::string huge = dir + "/huge.json";

    void SetUp() override {
        ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0) << dir;
        write(set, R"({"keys":[{"kid":"k2",)" + token_maker::jwk_members("jwt_test_rsa_public.pem") + "}]}");
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        write(huge, std::string(1024 * 1024 + 1, ' '));
    }

    void TearDown() override {
        for (const auto& path : {set, fifo, huge}) {
            std::remove(path.c_str());
        }
        ::rmdir(folder.c_str());
        ::rmdir(dir.c_str());
    }

    static void write(const std::string& path, const std::string& text) {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file << text;
        file.close();
        ASSERT_TRUE(file) << path;
    }
};

TEST_F(KeyFiles, SaysWhyTheKeyCannotBeUsed) {
    const std::string token = token_maker::token(
        R"({"alg":"RS256","kid":"k1"})",
        R"({"iss":"https://cognito-idp.eu-west-1.amazonaws.com/eu-west-1_Pool1","exp":4102444800})");
    const struct {
        const char* name;
        std::string key;
        std::string why;
    } cases[] = {
        {"missing file", "@" + dir + "/missing", "cannot read key file " + dir + "/missing: No such file or directory"},
        {"FIFO", "@" + fifo, "cannot read key file " + fifo + ": not a regular file"},
        {"directory", "@" + folder, "cannot read key file " + folder + ": not a regular file"},
        {"over 1 MiB", "@" + huge, "cannot read key file " + huge + ": larger than 1048576 bytes"},
        {"set without the token's kid", "@" + set,
         R"(no key in the JWK set has the token's kid "k1" (the set's kids: "k2"))"},
        {"no key given", "", "public key is empty"},
    };
    for (const auto& c : cases) {
        stream_capture err(2);
        stream_capture out(1);
        EXPECT_FALSE(jwt::verifyToken(token, region, pool, c.key, "")) << c.name;
        EXPECT_EQ(err.text(), "ISSUER: https://cognito-idp.eu-west-1.amazonaws.com/eu-west-1_Pool1\nPUBLIC KEY: " +
                                  c.key + "\n" + c.why + "\nJWT verification failed\nerror: unspecified error\n")
            << c.name;
        EXPECT_EQ(out.text(), "") << c.name;
    }
}

// The header's kid picks a key from a JWK set and from nothing else: a PEM key
// or a single JWK is the key, whatever the kid is (here not even a string).
TEST_F(KeyFiles, TheKidMattersOnlyForAJwkSet) {
    const std::string token = token_maker::token(
        R"({"alg":"RS256","kid":5})",
        R"({"iss":"https://cognito-idp.eu-west-1.amazonaws.com/eu-west-1_Pool1","exp":4102444800,"iat":1})");
    const std::string pem = token_maker::fixture("jwt_test_rsa_public.pem");
    const std::string jwk = "{" + token_maker::jwk_members("jwt_test_rsa_public.pem") + "}";
    const struct {
        const char* name;
        std::string key;
        bool valid;
    } cases[] = {
        {"PEM", pem, true},
        {"JWK", jwk, true},
        {"JWK set", "@" + set, false},
    };
    for (const auto& c : cases) {
        stream_capture err(2);
        EXPECT_EQ(jwt::verifyToken(token, region, pool, c.key, ""), c.valid) << c.name << ": " << err.text();
    }
}

}  // namespace
