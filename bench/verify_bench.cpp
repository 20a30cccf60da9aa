// Google Benchmark of the verification core, per token: what a verification
// run does between reading the token file and writing its answer.
//
//   bench_verify [benchmark flags] [TOKEN_FILE KEY_FILE REGION POOL_SUFFIX]
//
// With the four arguments it checks a genuine token: the access token of a
// token file written by cogauth -l (its second line), the PEM public key that
// signed it, and the region and pool suffix that make its issuer. Without them
// it makes an RSA-2048 key and signs a token of the same shape itself.
//
// The verifier and the tool write the times and their progress lines as they
// go; here those streams are sent to a sink, so their formatting is still
// measured but nothing is printed. The offset-corrected clock reads
// /tmp/GMTOffset on every call, as in the tool.
#include "verify/decode.h"
#include "verify/exceptions.h"
#include "verify/jwk.h"
#include "verify/rs256.h"
#include "base/openssl_owners.h"
#include "files/utc_clock.h"
#include "verify/access_token.h"
#include "verify/verifier.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>

namespace {

struct Input {
    std::string token;
    std::string publicKey;
    std::string region;
    std::string poolSuffix;
    std::string issuer() const { return jwt::issuerBaseFor(region) + region + "_" + poolSuffix; }
};

Input input;

std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw std::runtime_error("cannot read " + path);
    }
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The access token of a token file: the line after "accessToken:".
std::string accessTokenOf(const std::string& tokenFile) {
    std::istringstream lines(readFile(tokenFile));
    std::string line;
    while (std::getline(lines, line)) {
        if (line == "accessToken:" && std::getline(lines, line)) {
            return line;
        }
    }
    throw std::runtime_error("no access token in " + tokenFile);
}

std::string base64url(const std::string& bytes) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    unsigned value = 0;
    int bits = 0;
    for (unsigned char c : bytes) {
        value = (value << 8) | c;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out += alphabet[(value >> bits) & 0x3f];
        }
    }
    if (bits > 0) {
        out += alphabet[(value << (6 - bits)) & 0x3f];
    }
    return out;
}

// A fresh RSA-2048 key and a token signed with it, shaped as a user pool's
// access token, valid for a day.
Input madeUp() {
    base::EvpPkey key(EVP_RSA_gen(2048));
    base::Bio pem(BIO_new(BIO_s_mem()));
    if (!key || !pem || PEM_write_bio_PUBKEY(pem.get(), key.get()) != 1) {
        throw std::runtime_error("cannot make an RSA key");
    }
    char* data = nullptr;
    const long size = BIO_get_mem_data(pem.get(), &data);

    Input made;
    made.publicKey.assign(data, static_cast<std::size_t>(size));
    made.region = "local";
    made.poolSuffix = "Bench0001";
    const long long now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const std::string header = R"({"alg":"RS256","typ":"JWT","kid":"bench"})";
    const std::string payload =
        R"({"auth_time":)" + std::to_string(now) + R"(,"client_id":"4gqqhpe8m2pj2ux2bkvdvfhkxp","event_id":)"
        R"("2b7e4a84-7e2c-4f7b-9a59-0a1c3f0e8c11","exp":)" + std::to_string(now + 86400) +
        R"(,"iat":)" + std::to_string(now) + R"(,"iss":")" + made.issuer() +
        R"(","jti":"5d5c2a4e-3f55-4d2e-9f0a-2c6f4c7d8e90","scope":"aws.cognito.signin.user.admin",)"
        R"("sub":"a0236b2f-7ba9-4bb2-81fc-afd3564cdb36","token_use":"access","username":"device-0001"})";
    const std::string signingInput = base64url(header) + "." + base64url(payload);

    base::EvpMdCtx ctx(EVP_MD_CTX_new());
    std::size_t length = 0;
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(signingInput.data()),
                       signingInput.size()) != 1) {
        throw std::runtime_error("cannot sign the token");
    }
    std::string signature(length, '\0');
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(&signature[0]), &length,
                       reinterpret_cast<const unsigned char*>(signingInput.data()), signingInput.size()) != 1) {
        throw std::runtime_error("cannot sign the token");
    }
    signature.resize(length);
    made.token = signingInput + "." + base64url(signature);
    return made;
}

// Swallows what is written to it.
class Sink : public std::streambuf {
protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// Sends standard output and standard error (the C++ streams) to a sink while
// it lives.
class Silenced {
public:
    Silenced() : out_(std::cout.rdbuf(&sink_)), err_(std::cerr.rdbuf(&sink_)) {}
    ~Silenced() {
        std::cout.rdbuf(out_);
        std::cerr.rdbuf(err_);
    }

private:
    Sink sink_;
    std::streambuf* out_;
    std::streambuf* err_;
};

// Token text into header, payload and signature, claims parsed.
void BM_Decode(benchmark::State& state) {
    for (auto _ : state) {
        auto decoded = jwt::decode(input.token);
        benchmark::DoNotOptimize(decoded);
    }
}
BENCHMARK(BM_Decode);

// PEM text into an OpenSSL public key.
void BM_KeyLoad(benchmark::State& state) {
    for (auto _ : state) {
        jwt::algorithm::rs256 algorithm(input.publicKey);
        benchmark::DoNotOptimize(algorithm);
    }
}
BENCHMARK(BM_KeyLoad);

// RSASSA-PKCS1-v1_5 SHA-256 check of the signing input, key already loaded.
void BM_Signature(benchmark::State& state) {
    const auto decoded = jwt::decode(input.token);
    const std::string data = decoded.get_header_base64() + "." + decoded.get_payload_base64();
    const jwt::algorithm::rs256 algorithm(input.publicKey);
    for (auto _ : state) {
        algorithm.verify(data, decoded.get_signature());
    }
}
BENCHMARK(BM_Signature);

// The core per token: decode, key load, signature, then the clock and the
// claims (exp, iat, issuer), as the verifier does them.
void BM_DecodeSignatureClaims(benchmark::State& state) {
    const std::string issuer = input.issuer();
    Silenced quiet;
    for (auto _ : state) {
        try {
            const auto decoded = jwt::decode(input.token);
            const jwt::algorithm::rs256 algorithm(input.publicKey);
            jwt::verifier<files::aws_utc_clock> verifier{files::aws_utc_clock{}};
            verifier.allow_algorithm(algorithm).with_issuer(issuer);
            verifier.verify(decoded);
        } catch (const std::exception& e) {
            // The clock reads /tmp/GMTOffset, which other programs may change.
            state.SkipWithError(e.what());
            break;
        }
    }
}
BENCHMARK(BM_DecodeSignatureClaims);

// All of the tool's verification call, its progress lines included.
void BM_VerifyToken(benchmark::State& state) {
    Silenced quiet;
    for (auto _ : state) {
        const bool ok = jwt::verifyToken(input.token, input.region, input.poolSuffix, input.publicKey, "");
        if (!ok) {
            state.SkipWithError("the token does not verify (is /tmp/GMTOffset set?)");
            break;
        }
    }
}
BENCHMARK(BM_VerifyToken);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    try {
        if (argc == 5) {
            input.token = accessTokenOf(argv[1]);
            input.publicKey = readFile(argv[2]);
            input.region = argv[3];
            input.poolSuffix = argv[4];
        } else if (argc == 1) {
            input = madeUp();
        } else {
            std::fprintf(stderr, "usage: %s [benchmark flags] [TOKEN_FILE KEY_FILE REGION POOL_SUFFIX]\n", argv[0]);
            return 2;
        }
        Silenced quiet;
        if (!jwt::verifyToken(input.token, input.region, input.poolSuffix, input.publicKey, "")) {
            throw std::runtime_error("the token does not verify under the key and issuer given");
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_verify: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "bench_verify: %s token, %zu characters\n", argc == 5 ? "genuine" : "self-signed",
                 input.token.size());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
